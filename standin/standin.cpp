// The stand-in host's arrays and host functions.
#include "standin.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

// Plays the host side of a module call in memory: it builds arrays, passes them to mexFunction and
// answers the host functions that the module calls back. Arrays made here go through
// standin::create, which enters them in a global registry until mxDestroyArray takes them out.
// During standin::call, call_scope also lists what the module creates on that thread, so a call
// that ends in a host error can free it. Errors leave through error_sink, which by default throws
// the HostError that call catches.
struct mxArray_tag {
    mxClassID cls;
    std::size_t rows, cols;  // cols: the product of the dimensions after the first
    bool complex, sparse;
    std::size_t count;  // number of stored elements
    // Raw bytes of element_size(cls) each. Both stay null for an empty array or a class without
    // numeric storage, and im also for real data.
    std::unique_ptr<unsigned char[]> re, im;
    // A struct's field names, and its values element by element (null until
    // set); the struct owns the values.
    std::vector<std::string> names;
    // Element i's value for names[k] sits at i * names.size() + k. With names a and b, field b of
    // element 1 is entry 3.
    std::vector<mxArray*> fields;
    std::vector<mwSize> dims;  // at least two
};

namespace {

std::mutex registry_lock;
// Hold registry_lock for as long as the returned set is used. Being a function-local static, the
// set is built on first use, so no initialization order between files matters.
std::unordered_set<const mxArray*>& registry()
{
    static std::unordered_set<const mxArray*> live;
    return live;
}

[[noreturn]] void throw_error(const char* id, const char* message)
{
    throw standin::HostError(id, message);
}

standin::ErrorSink error_sink = throw_error;

// Arrays the module created during the current call of this thread, which a
// host frees when the call ends in an error.
thread_local std::vector<mxArray*>* call_scope = nullptr;
// Creations still to succeed before one fails; 0 makes the next one fail, and a negative value
// turns the countdown off.
thread_local int creates_before_failure = -1;

// The stop hook: polls counted, the poll from which a stop is pending, and
// whether one is pending now.
std::atomic<long> interrupt_poll_count{0};
// Poll number from which a stop becomes pending; 0 means disarmed.
std::atomic<long> interrupt_from{0};
std::atomic<bool> interrupt_pending_now{false};

const char* class_name(mxClassID cls)
{
    switch (cls) {
    case mxCELL_CLASS: return "cell";
    case mxSTRUCT_CLASS: return "struct";
    case mxLOGICAL_CLASS: return "logical";
    case mxCHAR_CLASS: return "char";
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxUINT8_CLASS: return "uint8";
    case mxINT16_CLASS: return "int16";
    case mxUINT16_CLASS: return "uint16";
    case mxINT32_CLASS: return "int32";
    case mxUINT32_CLASS: return "uint32";
    case mxINT64_CLASS: return "int64";
    case mxUINT64_CLASS: return "uint64";
    case mxFUNCTION_CLASS: return "function_handle";
    default: return "unknown";
    }
}

// Copies the bytes out instead of casting the pointer, since the storage is untyped. Integers of
// 64 bits may round: 2^53 + 1 comes back as 2^53.
template <class T>
double first_as_double(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<double>(v);
}

}  // namespace

namespace standin {

std::size_t element_size(mxClassID cls)
{
    switch (cls) {
    case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS: case mxUINT16_CLASS: case mxCHAR_CLASS: return 2;
    case mxINT8_CLASS: case mxUINT8_CLASS: case mxLOGICAL_CLASS: return 1;
    default: return 0;  // cell, struct, function: no numeric storage
    }
}

// Null puts the throwing default back, so error_sink is never null.
void set_error_sink(ErrorSink sink) { error_sink = sink ? sink : throw_error; }

// The result is registered but not put in call_scope, so arrays that the host makes for itself
// survive a failing call; the mxCreate functions add theirs afterwards.
mxArray* create(mxClassID cls, std::size_t rows, std::size_t cols, bool complex, bool sparse,
                std::size_t nzmax)
{
    auto* a = new mxArray_tag{cls, rows, cols, complex, sparse, 0, nullptr, nullptr, {}, {}, {rows, cols}};
    const std::size_t es = element_size(cls);
    // For sparse arrays the storage follows nzmax and not the shape: 1000 by 1000 with nzmax 3
    // stores 3 values, while mxGetNumberOfElements still reports 1000000.
    a->count = sparse ? nzmax : rows * cols;
    if (es != 0 && a->count != 0) {
        // The trailing parentheses zero the bytes.
        a->re.reset(new unsigned char[a->count * es]());
        if (complex)
            a->im.reset(new unsigned char[a->count * es]());
    }
    std::lock_guard<std::mutex> g(registry_lock);
    registry().insert(a);
    return a;
}

mxArray* create_array(mxClassID cls, const std::vector<std::size_t>& dims)
{
    std::vector<mwSize> d(dims.begin(), dims.end());
    // Pads with ones up to two dimensions, so {5} becomes {5, 1}.
    d.resize(std::max<std::size_t>(d.size(), 2), 1);
    // Drops trailing ones past the second: {2, 3, 4, 1} is kept as {2, 3, 4}, with 2 rows and 3 *
    // 4 = 12 columns.
    while (d.size() > 2 && d.back() == 1)
        d.pop_back();
    std::size_t cols = 1;
    for (std::size_t k = 1; k < d.size(); ++k)
        cols *= d[k];
    mxArray* a = create(cls, d[0], cols);
    // Replaces the two-entry {rows, cols} that create stored, here {2, 12}, with the real
    // dimensions.
    a->dims = d;
    return a;
}

mxArray* scalar(double v)
{
    mxArray* a = create(mxDOUBLE_CLASS, 1, 1);
    static_cast<double*>(data(a))[0] = v;
    return a;
}

mxArray* column(const std::vector<double>& v)
{
    mxArray* a = create(mxDOUBLE_CLASS, v.size(), 1);
    // An empty vector gives a 0 by 1 array whose data is null, so there is nothing to copy to.
    if (!v.empty())
        std::memcpy(data(a), v.data(), v.size() * sizeof(double));
    return a;
}

// Null when the array has no storage; the array keeps ownership.
void* data(mxArray* a) { return a->re.get(); }
double* imag(mxArray* a) { return reinterpret_cast<double*>(a->im.get()); }
std::size_t rows(const mxArray* a) { return a->rows; }
std::size_t cols(const mxArray* a) { return a->cols; }

// Compares the pointer with the registry without following it, so it may be asked about an array
// already destroyed.
bool is_valid(const mxArray* a)
{
    std::lock_guard<std::mutex> g(registry_lock);
    return registry().count(a) != 0;
}

std::string text(const mxArray* a)
{
    std::string t;
    if (a->cls != mxCHAR_CLASS)
        return t;
    for (std::size_t k = 0; k < a->count; ++k) {
        std::uint16_t c;
        std::memcpy(&c, a->re.get() + 2 * k, sizeof c);
        t += static_cast<char>(c);
    }
    return t;
}

// The index i is not checked; it must be below the struct's number of elements.
const mxArray* field(const mxArray* s, std::size_t i, const std::string& name)
{
    for (std::size_t k = 0; k < s->names.size(); ++k)
        if (s->names[k] == name)
            return s->fields[i * s->names.size() + k];
    return nullptr;
}

std::vector<std::string> field_names(const mxArray* s) { return s->names; }

// Values held in struct fields count too, since each is registered on its own.
std::size_t live_arrays()
{
    std::lock_guard<std::mutex> g(registry_lock);
    return registry().size();
}

CallResult call(int nlhs, const std::vector<const mxArray*>& inputs)
{
    return call(nlhs, inputs, 0);
}

CallResult call(int nlhs, const std::vector<const mxArray*>& inputs, std::size_t guard_slots)
{
    CallResult r;
    // Even with nlhs 0 there is one entry, so the module can still return a first output.
    const std::size_t room = nlhs < 1 ? 1 : static_cast<std::size_t>(nlhs);
    // Without guards exactly as many entries as a host allocates, so a write
    // past them is caught by AddressSanitizer.
    static unsigned char marker_target;
    // Only the address matters: it equals no array's handle and is never followed.
    mxArray* const marker = reinterpret_cast<mxArray*>(&marker_target);
    std::unique_ptr<mxArray*[]> plhs(new mxArray*[room + guard_slots]());
    for (std::size_t k = room; k < room + guard_slots; ++k)
        plhs[k] = marker;
    std::unique_ptr<const mxArray*[]> prhs(new const mxArray*[inputs.size() + 1]);
    for (std::size_t k = 0; k < inputs.size(); ++k)
        prhs[k] = inputs[k];
    std::vector<mxArray*> created;
    call_scope = &created;
    try {
        mexFunction(nlhs, plhs.get(), static_cast<int>(inputs.size()), prhs.get());
        r.ok = true;
    } catch (const HostError& e) {
        r.id = e.id;
        r.message = e.what();
    }
    // Must come before the cleanup below: with the scope still set, mxDestroyArray would erase
    // from created while the loop walks over it.
    call_scope = nullptr;
    if (!r.ok) {
        for (mxArray* a : created) {
            // Clears output entries that point to the array about to be freed, so that release
            // does not destroy it a second time.
            for (std::size_t k = 0; k < room; ++k)
                if (plhs[k] == a)
                    plhs[k] = nullptr;
            mxDestroyArray(a);
        }
    }
    // After a successful call nothing is freed here, so a temporary that the module forgot still
    // shows in live_arrays.
    r.outputs.assign(plhs.get(), plhs.get() + room);
    for (std::size_t k = room; k < room + guard_slots; ++k)
        if (plhs[k] != marker)
            r.overran = true;
    return r;
}

void fail_create_after(int after) { creates_before_failure = after; }

// With at = 3, polls 1 and 2 return 0 and poll 3 returns 1, as do later ones until the stop is
// consumed.
void interrupt_at_poll(long at)
{
    interrupt_pending_now = false;
    interrupt_poll_count = 0;
    interrupt_from = at > 0 ? at : 0;
}

long interrupt_polls() { return interrupt_poll_count; }

void release(CallResult& r)
{
    for (mxArray* a : r.outputs)
        if (a)
            mxDestroyArray(a);
    r.outputs.clear();
}

}  // namespace standin

extern "C" {

// Reads the first stored real value and converts it by class. Empty arrays and classes without
// numeric storage give 0.
double mxGetScalar(const mxArray* a)
{
    if (a->count == 0 || !a->re)
        return 0.0;
    const unsigned char* p = a->re.get();
    switch (a->cls) {
    case mxDOUBLE_CLASS: return first_as_double<double>(p);
    case mxSINGLE_CLASS: return first_as_double<float>(p);
    case mxINT8_CLASS: return first_as_double<std::int8_t>(p);
    case mxUINT8_CLASS: case mxLOGICAL_CLASS: return first_as_double<std::uint8_t>(p);
    case mxINT16_CLASS: return first_as_double<std::int16_t>(p);
    case mxUINT16_CLASS: case mxCHAR_CLASS: return first_as_double<std::uint16_t>(p);
    case mxINT32_CLASS: return first_as_double<std::int32_t>(p);
    case mxUINT32_CLASS: return first_as_double<std::uint32_t>(p);
    case mxINT64_CLASS: return first_as_double<std::int64_t>(p);
    case mxUINT64_CLASS: return first_as_double<std::uint64_t>(p);
    default: return 0.0;
    }
}

// Casts whatever the class is, so the values mean something only for double arrays; null when
// there is no storage.
double* mxGetPr(const mxArray* a) { return reinterpret_cast<double*>(a->re.get()); }

// Every creation of a numeric array by the module counts towards
// fail_create_after.
static void count_create()
{
    if (creates_before_failure == 0) {
        // Turned off before raising because the sink does not return; later creations then succeed
        // again. After fail_create_after(2), two creations pass and the third fails.
        creates_before_failure = -1;
        error_sink("standin:outOfMemory", "Out of memory: cannot create the array.");
        std::abort();
    }
    if (creates_before_failure > 0)
        --creates_before_failure;
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag)
{
    count_create();
    mxArray* a = standin::create(mxDOUBLE_CLASS, m, n, flag == mxCOMPLEX);
    if (call_scope)
        call_scope->push_back(a);
    return a;
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls, mxComplexity flag)
{
    // Counted before anything is allocated, so a simulated failure leaves no array behind.
    count_create();
    mxArray* a = standin::create_array(cls, std::vector<std::size_t>(dims, dims + ndim));
    // create_array makes real arrays, so the zeroed imaginary part is added here.
    if (flag == mxCOMPLEX) {
        a->complex = true;
        a->im.reset(new unsigned char[a->count * standin::element_size(cls) + 1]());
    }
    if (call_scope)
        call_scope->push_back(a);
    return a;
}

// Destroys the array and, recursively, the values in its fields. The handle must not be null;
// release and the loop over the fields check for that first.
void mxDestroyArray(mxArray* a)
{
    // Forgets the array, or a later error in the same call would free it again.
    if (call_scope) {
        for (auto it = call_scope->begin(); it != call_scope->end(); ++it)
            if (*it == a) {
                call_scope->erase(it);
                break;
            }
    }
    {
        // The lock is held only for this block: the recursion below takes it again, and std::mutex
        // cannot be locked twice by one thread.
        std::lock_guard<std::mutex> g(registry_lock);
        registry().erase(a);
    }
    for (mxArray* f : a->fields)
        if (f)
            mxDestroyArray(f);
    delete a;
}

int standin_interrupt_pending(void)
{
    // The atomic increment gives each poll its own number, also when several threads poll at once.
    const long n = ++interrupt_poll_count;
    const long from = interrupt_from;
    if (from > 0 && n >= from)
        interrupt_pending_now = true;
    return interrupt_pending_now ? 1 : 0;
}

void standin_consume_interrupt(void)
{
    interrupt_pending_now = false;
    // Disarms as well; otherwise the next poll, already past the threshold, would make a stop
    // pending again.
    interrupt_from = 0;
}

int mxIsDouble(const mxArray* a) { return a->cls == mxDOUBLE_CLASS; }
int mxIsComplex(const mxArray* a) { return a->complex; }
int mxIsSparse(const mxArray* a) { return a->sparse; }
// Counts by shape, not by stored values, which differ for sparse arrays.
size_t mxGetNumberOfElements(const mxArray* a) { return a->rows * a->cols; }
const char* mxGetClassName(const mxArray* a) { return class_name(a->cls); }
int mxIsEmpty(const mxArray* a) { return a->rows == 0 || a->cols == 0; }

void mexErrMsgIdAndTxt(const char* id, const char* fmt, ...)
{
    // Longer messages are cut to 1023 characters. The buffer is local, so a sink has to copy the
    // text before it leaves.
    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    // Has to precede the sink, which leaves by a throw or a jump and never comes back here.
    va_end(ap);
    error_sink(id, message);
    std::abort();  // a sink must not return
}

// The message is passed on as it stands, not as a format, so a percent sign in it stays literal.
void mexErrMsgTxt(const char* message)
{
    error_sink("", message);
    std::abort();
}

int mxIsChar(const mxArray* a) { return a->cls == mxCHAR_CLASS; }
size_t mxGetM(const mxArray* a) { return a->rows; }
size_t mxGetN(const mxArray* a) { return a->cols; }
mwSize mxGetNumberOfDimensions(const mxArray* a) { return a->dims.size(); }
const mwSize* mxGetDimensions(const mxArray* a) { return a->dims.data(); }

int mxGetString(const mxArray* a, char* buf, mwSize buflen)
{
    // Without this check buflen - 1 below would wrap around to a huge size.
    if (buflen == 0)
        return 1;
    // Emptied first, so the caller finds a terminated string even when the array is not text.
    buf[0] = '\0';
    if (a->cls != mxCHAR_CLASS)
        return 1;
    // Leaves room for the terminator. For "hello" and buflen 4, n is 3: buf gets "hel" and the
    // result is 1; buflen 6 fits it all and gives 0.
    const std::size_t n = a->count < buflen - 1 ? a->count : buflen - 1;
    for (std::size_t k = 0; k < n; ++k) {
        std::uint16_t c;
        std::memcpy(&c, a->re.get() + 2 * k, sizeof c);
        buf[k] = static_cast<char>(c);
    }
    buf[n] = '\0';
    return n < a->count ? 1 : 0;
}

mxArray* mxCreateString(const char* text)
{
    const std::size_t n = std::strlen(text);
    // Empty text becomes a 0 by 0 array, other text a single row.
    mxArray* a = standin::create(mxCHAR_CLASS, n == 0 ? 0 : 1, n);
    for (std::size_t k = 0; k < n; ++k) {
        // Going through unsigned char prevents sign extension: byte 0xE9 is stored as 0x00E9, not
        // 0xFFE9.
        const std::uint16_t c = static_cast<unsigned char>(text[k]);
        std::memcpy(a->re.get() + 2 * k, &c, sizeof c);
    }
    if (call_scope)
        call_scope->push_back(a);
    return a;
}

// Does not count towards fail_create_after, unlike the matrix and numeric array functions.
mxArray* mxCreateDoubleScalar(double value)
{
    mxArray* a = standin::scalar(value);
    if (call_scope)
        call_scope->push_back(a);
    return a;
}

mxArray* mxCreateScalarDouble(double value) { return mxCreateDoubleScalar(value); }

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** names)
{
    mxArray* a = standin::create(mxSTRUCT_CLASS, m, n);
    for (int k = 0; k < nfields; ++k)
        a->names.emplace_back(names[k]);
    // Needs the names in place, as their number sets the size: 1 by 1 with 3 names gives 3 null
    // slots.
    a->fields.assign(m * n * a->names.size(), nullptr);
    if (call_scope)
        call_scope->push_back(a);
    return a;
}

// The name must be among those given at creation; an unknown one raises a host error and value
// stays with its previous owner.
void mxSetField(mxArray* s, mwSize i, const char* name, mxArray* value)
{
    for (std::size_t k = 0; k < s->names.size(); ++k) {
        if (s->names[k] == name) {
            mxArray*& slot = s->fields[i * s->names.size() + k];
            // The old value is destroyed, except when the same array is stored again, which would
            // leave the slot dangling.
            if (slot && slot != value)
                mxDestroyArray(slot);
            slot = value;
            // Owned by the struct now, not by the call.
            if (call_scope)
                for (auto it = call_scope->begin(); it != call_scope->end(); ++it)
                    if (*it == value) {
                        // Left in the list, the value would be freed twice after an error: once
                        // with the struct and once on its own.
                        call_scope->erase(it);
                        break;
                    }
            return;
        }
    }
    error_sink("standin:noSuchField", "mxSetField: the struct has no field of that name.");
    std::abort();
}

int mexPrintf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vprintf(fmt, ap);
    va_end(ap);
    return n;
}

}  // extern "C"
