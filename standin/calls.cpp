/*
 * Turns the text of host calls into arrays, runs each call and writes down what came back.
 * CallReader checks a line and gathers array descriptions in a CallSpec, so an entry that fails
 * its checks makes no host array. run_call then has make_array build the described arrays, passes
 * them to the module and appends the outcome to a string. Its result tells whether the host's
 * rules were kept, not whether the call was accepted: a rejection can be sound. Between lines the
 * CallSpec and seen_nlhs_ carry the state, and begin must reset both before a call's first line.
 */
#include "calls.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "case_output.h"
#include "kalvex.h"
#include "standin.h"
#include "text_input.h"

namespace standin {

using kalvex::echo;
using kalvex::parse_number;
using kalvex::trim;

namespace {

struct ClassName {
    const char* name;
    mxClassID cls;
};
// read_entry finds a class by exact, case-sensitive name here, while its error messages quote
// class_list, so a class added to one must be added to the other.
const ClassName class_names[] = {
    {"double", mxDOUBLE_CLASS}, {"single", mxSINGLE_CLASS}, {"int8", mxINT8_CLASS},
    {"uint8", mxUINT8_CLASS},   {"int16", mxINT16_CLASS},   {"uint16", mxUINT16_CLASS},
    {"int32", mxINT32_CLASS},   {"uint32", mxUINT32_CLASS}, {"int64", mxINT64_CLASS},
    {"uint64", mxUINT64_CLASS}, {"logical", mxLOGICAL_CLASS}, {"char", mxCHAR_CLASS},
    {"cell", mxCELL_CLASS},     {"struct", mxSTRUCT_CLASS},
};
const char* const class_list = "double single int8 uint8 int16 uint16 int32 uint32 int64 uint64 logical char cell struct";

// Sizes above this are refused: the stand-in host allocates what a call
// file asks for.
const std::size_t max_elements = std::size_t(1) << 24;

// "ROWSxCOLS" with decimal sizes.
bool parse_shape(const std::string& tok, std::size_t& rows, std::size_t& cols)
{
    // The first 'x' splits the token and both sides must be non-empty: "3x" and "x3" fail, and
    // "2x3x4" fails below because "3x4" is not all digits. The sizes are written only on success,
    // so a failed try leaves the caller's 0 by 0 as it was.
    const auto x = tok.find('x');
    if (x == std::string::npos || x == 0 || x + 1 == tok.size())
        return false;
    const std::string r = tok.substr(0, x), c = tok.substr(x + 1);
    // Digits only, since strtoul would also take signs and stop quietly at other characters. Nine
    // digits give at most 999999999, which fits even a 32-bit unsigned long.
    if (r.find_first_not_of("0123456789") != std::string::npos ||
        c.find_first_not_of("0123456789") != std::string::npos || r.size() > 9 || c.size() > 9)
        return false;
    rows = std::strtoul(r.c_str(), nullptr, 10);
    cols = std::strtoul(c.c_str(), nullptr, 10);
    return true;
}

template <class T>
void store_int(void* dst, std::size_t k, double v)
{
    T t = 0;
    // NaN fails both comparisons below and would reach the cast, which is undefined for it, so it
    // keeps the 0 set above.
    if (!std::isnan(v)) {
        const double lo = static_cast<double>(std::numeric_limits<T>::min());
        const double hi = static_cast<double>(std::numeric_limits<T>::max());
        // The limits are tested with <= and >= because the largest 64-bit integers round up as
        // doubles: for int64 hi is 2^63, one more than the type holds, so casting a v equal to hi
        // would overflow. Values in between lose their fraction: for int8, 300 gives 127 and -2.7
        // gives -2.
        t = v <= lo ? std::numeric_limits<T>::min() : v >= hi ? std::numeric_limits<T>::max() : static_cast<T>(v);
    }
    std::memcpy(static_cast<unsigned char*>(dst) + k * sizeof(T), &t, sizeof t);
}

void store(mxClassID cls, void* dst, std::size_t k, double v)
{
    switch (cls) {
    case mxDOUBLE_CLASS: std::memcpy(static_cast<double*>(dst) + k, &v, sizeof v); break;
    case mxSINGLE_CLASS: {
        const float f = static_cast<float>(v);
        std::memcpy(static_cast<float*>(dst) + k, &f, sizeof f);
        break;
    }
    case mxINT8_CLASS: store_int<std::int8_t>(dst, k, v); break;
    // Logical elements are kept as bytes and not reduced to 0 or 1: a value of 5 is stored as 5.
    case mxUINT8_CLASS: case mxLOGICAL_CLASS: store_int<std::uint8_t>(dst, k, v); break;
    case mxINT16_CLASS: store_int<std::int16_t>(dst, k, v); break;
    case mxUINT16_CLASS: case mxCHAR_CLASS: store_int<std::uint16_t>(dst, k, v); break;
    case mxINT32_CLASS: store_int<std::int32_t>(dst, k, v); break;
    case mxUINT32_CLASS: store_int<std::uint32_t>(dst, k, v); break;
    case mxINT64_CLASS: store_int<std::int64_t>(dst, k, v); break;
    case mxUINT64_CLASS: store_int<std::uint64_t>(dst, k, v); break;
    // Cell and struct arrays have no numeric elements, so their values are dropped.
    default: break;
    }
}

}  // namespace

void CallReader::begin(CallSpec& c)
{
    c = CallSpec();
    seen_nlhs_ = false;
}

bool CallReader::entry(std::int64_t at, std::string_view line, CallSpec& c)
{
    // Values that do not fit in memory end the reading with a message that
    // names the line and the key.
    try {
        return read_entry(at, line, c);
    } catch (const std::bad_alloc&) {
        // The half-read call is released first, so that building the message has memory to work
        // with.
        drop(c);
        return no_memory(at, "storing its values");
    }
}

bool CallReader::read_entry(std::int64_t at, std::string_view line, CallSpec& c)
{
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return fail(at, "expected 'nlhs = K' or 'in = CLASS[:complex][:sparse] [ROWSxCOLS] values'");
    const std::string key(trim(line.substr(0, eq)));
    std::vector<std::string> toks;
    std::string_view rest = line.substr(eq + 1), tok;
    while (kalvex::next_token(rest, tok))
        toks.emplace_back(tok);
    if (key == "nlhs") {
        double v;
        // A separate flag is needed because nlhs already holds 4 by default, so its value cannot
        // show whether a line set it.
        if (seen_nlhs_)
            return fail(at, "nlhs given twice in one call");
        // The floor comparison also turns NaN away, as NaN differs from itself; the range test
        // stops infinities before the cast to int.
        if (toks.size() != 1 || !parse_number(toks[0], v) || v != std::floor(v) || v < 0 || v > 64)
            return fail(at, "nlhs takes one whole number from 0 to 64");
        c.nlhs = static_cast<int>(v);
        seen_nlhs_ = true;
        return true;
    }
    if (key != "in")
        return fail(at, "unknown key '" + echo(key) + "'; expected nlhs or in");
    if (c.inputs.size() >= 64)
        return fail(at, "at most 64 inputs a call");
    if (toks.empty())
        return fail(at, std::string("an input needs a class: one of ") + class_list);

    ArraySpec a;
    std::string cls = toks[0];
    // Flags are peeled off from the right, so their order is free and repeats do no harm:
    // "double:complex:sparse" loses ":sparse", then ":complex", and leaves "double" for the
    // lookup.
    for (auto colon = cls.rfind(':'); colon != std::string::npos; colon = cls.rfind(':')) {
        const std::string flag = cls.substr(colon + 1);
        if (flag == "complex")
            a.complex = true;
        else if (flag == "sparse")
            a.sparse = true;
        else
            return fail(at, "unknown flag ':" + echo(flag) + "'; expected :complex or :sparse");
        cls.erase(colon);
    }
    bool known = false;
    for (const ClassName& n : class_names)
        if (cls == n.name) {
            a.cls = n.cls;
            known = true;
        }
    if (!known)
        return fail(at, "unknown class '" + echo(cls) + "'; expected one of " + class_list);
    std::size_t first_value = 1;
    bool shaped = false;
    // Only the token right after the class can be a shape, and it is tried as one before it is
    // tried as a number: "0x10" there means 0 rows and 10 columns.
    if (toks.size() > 1 && parse_shape(toks[1], a.rows, a.cols)) {
        shaped = true;
        first_value = 2;
        // Dividing avoids overflow in the product, and the test for 0 columns avoids dividing by
        // zero. 4096x4096 is exactly the limit and passes; 4097x4096 is refused.
        if (a.cols != 0 && a.rows > max_elements / a.cols)
            return fail(at, "array of " + toks[1] + " is too large for the stand-in host");
    }
    for (std::size_t k = first_value; k < toks.size(); ++k) {
        double v;
        if (!parse_number(toks[k], v))
            return fail(at, "'" + echo(toks[k]) + "' is neither ROWSxCOLS nor a number");
        a.values.push_back(v);
    }
    if (!shaped) {
        a.rows = a.values.empty() ? 0 : a.values.size();
        a.cols = a.values.empty() ? 0 : 1;
    } else if (!a.sparse && a.values.size() > a.rows * a.cols) {
        // make_array writes every value without a bounds check of its own, so a dense array must
        // have room for all of them. Fewer are fine: "2x3 1 2 3" fills the first three of six
        // elements.
        return fail(at, "more values than a " + toks[1] + " array holds");
    }
    c.inputs.push_back(std::move(a));
    return true;
}

mxArray* make_array(const ArraySpec& s)
{
    const std::size_t n = s.values.size();
    mxArray* a = create(s.cls, s.rows, s.cols, s.complex, s.sparse, s.sparse ? n : 0);
    // Elements are written in storage order from the first, and a null data pointer means there is
    // nothing to fill.
    if (void* d = data(a))
        for (std::size_t k = 0; k < n; ++k)
            store(s.cls, d, k, s.values[k]);
    return a;
}

bool run_call(const CallSpec& c, std::string& out)
{
    static const std::size_t rows[] = {kalvex::OUT0_LEN, kalvex::OUT1_LEN, kalvex::OUT2_LEN, kalvex::OUT3_LEN};
    // Counted before the inputs are made, so that after the clean-up the count must be back at
    // this number.
    const std::size_t live_before = live_arrays();
    std::vector<mxArray*> arrays;
    for (const ArraySpec& s : c.inputs)
        arrays.push_back(make_array(s));
    // Two guard entries behind the output list show a write past it in any
    // build, not only under AddressSanitizer.
    CallResult r = call(c.nlhs, std::vector<const mxArray*>(arrays.begin(), arrays.end()), 2);

    bool sound = !r.overran;
    const std::string where = "call at line " + std::to_string(c.first_line) + ": ";
    if (r.ok) {
        out += where + "ok\n";
        static const char* const names[] = {"out0", "out1", "out2", "out3"};
        for (std::size_t k = 0; k < r.outputs.size(); ++k) {
            const mxArray* o = r.outputs[k];
            // The test k >= 4 must come first, as it keeps rows[k] and names[k] within their four
            // entries. The local rows hides the function of that name, hence the standin:: prefix.
            if (k >= 4 || !o || !mxIsDouble(o) || mxIsComplex(o) || mxIsSparse(o) || standin::rows(o) != rows[k] ||
                standin::cols(o) != 1) {
                out += "output " + std::to_string(k + 1) + " is not a real " + std::to_string(k < 4 ? rows[k] : 0) +
                       "x1 double column\n";
                sound = false;
                continue;
            }
            out += names[k];
            out += " =";
            const double* v = mxGetPr(o);
            for (std::size_t e = 0; e < rows[k]; ++e)
                out += " " + kalvex::format_double(v[e]);
            out += "\n";
        }
    } else {
        out += where + "error " + r.id + ": " + r.message + "\n";
        // rfind with position 0 looks only at the start, so the identifier must begin with
        // "kalvex:", not merely contain it.
        if (r.id.rfind("kalvex:", 0) != 0)
            sound = false;
        for (mxArray* o : r.outputs)
            if (o)
                sound = false;  // a rejected call must create nothing
    }
    if (r.overran)
        out += "the module wrote past the host's output list\n";
    out += "\n";
    // Outputs and inputs both have to go before the count below, or the host's own arrays would be
    // taken for ones left behind.
    release(r);
    for (mxArray* a : arrays)
        mxDestroyArray(a);
    if (live_arrays() != live_before) {
        out += "host arrays were left behind\n\n";
        sound = false;
    }
    return sound;
}

}  // namespace standin
