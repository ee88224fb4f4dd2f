// Fuzz target for the host entry through the stand-in host: fuzzer-chosen
// argument lists (0 to 12 inputs of any class, complexity, sparsity and size,
// scalars and counts of any value) and 0 to 6 outputs requested, under any
// rounding mode and with or without floating-point traps enabled.
//
// Every call must either complete with correctly shaped outputs holding what
// the kernel computes from the same values, or raise a kalvex:* error that
// names a rule the call really breaks, having created nothing. The stand-in
// host stores exactly the elements each array has, so a read or write
// outside them is caught by AddressSanitizer.
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "count.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "kalvex.h"
#include "standin.h"

namespace {

constexpr int max_inputs = 12;
constexpr int max_outputs = 6;
constexpr int contract_inputs = 10;
constexpr int contract_outputs = 4;
constexpr int first_array = 7;  // inputs 8, 9, 10 (A, B, C), counted from 0
constexpr int count_input = 5;  // input 6
// Elements per array at most, so that calls stay fast.
constexpr std::size_t max_elements = 4096;

const std::size_t output_rows[contract_outputs] = {kalvex::OUT0_LEN, kalvex::OUT1_LEN, kalvex::OUT2_LEN,
                                                   kalvex::OUT3_LEN};
const int rounding_modes[4] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
constexpr int traps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

std::size_t dimension(kxfuzz::Input& in)
{
    static const std::size_t sizes[] = {0, 1, 1, 1, 2, 3, 4, 5, 7, 13, 64, 100, 299, 300, 301, 512};
    const std::uint8_t d = in.u8();
    if (d < 16 * 8)
        return sizes[d % 16];
    return in.u16() % (max_elements + 1);
}

// Any array at all: class, complexity, sparsity, shape, stored elements.
mxArray* any_array(kxfuzz::Input& in)
{
    const auto cls = static_cast<mxClassID>(in.u8() % (mxFUNCTION_CLASS + 1));
    const std::uint8_t flags = in.u8();
    const bool complex = flags & 1, sparse = flags & 2;
    std::size_t rows = dimension(in), cols = dimension(in);
    if (rows != 0 && rows * cols > max_elements)
        cols = max_elements / rows;
    // An empty array may still claim a huge extent in its other dimension.
    if (flags & 4) {
        if (rows == 0)
            cols = std::size_t(1) << 40;
        else if (cols == 0)
            rows = std::size_t(1) << 40;
    }
    const std::size_t nzmax = sparse ? in.u8() : 0;
    mxArray* a = standin::create(cls, rows, cols, complex, sparse, nzmax);
    const std::size_t stored = sparse ? nzmax : rows * cols;
    const std::size_t es = standin::element_size(cls);
    if (es == 0 || stored == 0)
        return a;
    if (cls == mxDOUBLE_CLASS)
        kxfuzz::observations(in, static_cast<double*>(standin::data(a)), stored);
    else
        in.fill(standin::data(a), stored * es);
    if (complex)
        in.fill(standin::imag(a), stored * es);
    return a;
}

// A call that keeps the contract, as a starting point for small changes: ten
// real double inputs, scalars from edge values, a count mostly within reach
// of the arrays, arrays of about that length.
std::vector<mxArray*> good_call(kxfuzz::Input& in)
{
    std::vector<mxArray*> v;
    for (int k = 0; k < first_array; ++k)
        v.push_back(standin::scalar(in.number()));
    double count;
    const std::uint8_t how = in.u8();
    if (how < 200)
        count = static_cast<double>(in.u16() % 301) + (how % 4) * 0.25;
    else
        count = in.number();
    static_cast<double*>(standin::data(v[count_input]))[0] = count;
    const std::int32_t N = kalvex::convert_count(count);
    std::size_t len = N > 0 ? static_cast<std::size_t>(N) : 0;
    if (len > max_elements)
        len = max_elements;
    for (int k = first_array; k < contract_inputs; ++k) {
        const std::uint8_t extra = in.u8();
        std::size_t n = len + extra % 4;
        if (extra >= 0xf0 && len > 0)
            n = len - 1;  // one element short
        mxArray* a = standin::create(mxDOUBLE_CLASS, n, 1);
        kxfuzz::observations(in, static_cast<double*>(standin::data(a)), n);
        v.push_back(a);
    }
    return v;
}

// The identifiers a call may be rejected with, given what it breaks.
std::set<std::string> broken_rules(int nlhs, const std::vector<mxArray*>& inputs)
{
    std::set<std::string> broken;
    const int nrhs = static_cast<int>(inputs.size());
    if (nrhs != contract_inputs)
        broken.insert("kalvex:wrongInputCount");
    if (nlhs > contract_outputs)
        broken.insert("kalvex:tooManyOutputs");
    const int n = nrhs < contract_inputs ? nrhs : contract_inputs;
    bool all_real_double = true;
    for (int k = 0; k < n; ++k) {
        if (!mxIsDouble(inputs[k]) || mxIsComplex(inputs[k]) || mxIsSparse(inputs[k])) {
            broken.insert("kalvex:notRealDouble");
            all_real_double = false;
        }
        if (k < first_array && mxGetNumberOfElements(inputs[k]) == 0)
            broken.insert("kalvex:emptyScalar");
    }
    if (nrhs == contract_inputs && all_real_double) {
        const std::int32_t N = kalvex::convert_count(mxGetScalar(inputs[count_input]));
        for (int k = first_array; k < contract_inputs; ++k)
            if (N > 0 && mxGetNumberOfElements(inputs[k]) < static_cast<std::size_t>(N))
                broken.insert("kalvex:arrayTooShort");
    }
    return broken;
}

// A successful call: each returned output has its fixed shape and holds what
// the kernel gives for the values the entry was handed.
void check_outputs(const standin::CallResult& r, int nlhs, const std::vector<mxArray*>& inputs, int rounding)
{
    const std::size_t room = nlhs < 1 ? 1 : static_cast<std::size_t>(nlhs);
    KXFUZZ_CHECK(r.outputs.size() == room, "%zu outputs for nlhs = %d", r.outputs.size(), nlhs);
    for (std::size_t k = 0; k < room; ++k) {
        const mxArray* o = r.outputs[k];
        KXFUZZ_CHECK(o && standin::is_valid(o), "output %zu missing or not a live array", k + 1);
        KXFUZZ_CHECK(mxIsDouble(o) && !mxIsComplex(o) && !mxIsSparse(o), "output %zu is not real double",
                     k + 1);
        KXFUZZ_CHECK(standin::rows(o) == output_rows[k] && standin::cols(o) == 1,
                     "output %zu is %zu x %zu, expected %zu x 1", k + 1, standin::rows(o), standin::cols(o),
                     output_rows[k]);
    }

    double s[first_array];
    for (int k = 0; k < first_array; ++k)
        s[k] = mxGetScalar(inputs[k]);
    double expected[25];
    std::fesetround(rounding);
    kalvex::run_moment_kernel(s[0], s[1], s[2], s[3], s[4], kalvex::convert_count(s[count_input]), s[6],
                              mxGetPr(inputs[7]), mxGetPr(inputs[8]), mxGetPr(inputs[9]), &expected[0],
                              &expected[1], &expected[14], &expected[21], kalvex::PairEvaluation::direct);
    std::fesetround(FE_TONEAREST);
    const int offset[contract_outputs] = {0, 1, 14, 21};
    for (std::size_t k = 0; k < room; ++k) {
        const double* got = mxGetPr(r.outputs[k]);
        for (std::size_t e = 0; e < output_rows[k]; ++e)
            KXFUZZ_CHECK(kxfuzz::same(got[e], expected[offset[k] + e]), "output %zu element %zu: %a, kernel gives %a",
                         k + 1, e + 1, got[e], expected[offset[k] + e]);
    }
}

bool is_identifier(const std::string& id)
{
    if (id.compare(0, 7, "kalvex:") != 0 || id.size() == 7 || !(id[7] >= 'a' && id[7] <= 'z'))
        return false;
    for (std::size_t k = 8; k < id.size(); ++k)
        if (!((id[k] >= 'a' && id[k] <= 'z') || (id[k] >= 'A' && id[k] <= 'Z') || (id[k] >= '0' && id[k] <= '9')))
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kxfuzz::Input in(data, size);
    const std::uint8_t mode = in.u8();
    const int nlhs = in.u8() % (max_outputs + 1);
    const std::uint8_t fp = in.u8();
    const int rounding = rounding_modes[fp & 3];
    const bool trapping = fp & 4;

    const std::size_t live_before = standin::live_arrays();
    std::vector<mxArray*> inputs;
    if (mode & 1) {
        // A good call with up to three inputs replaced, and maybe a wrong count.
        inputs = good_call(in);
        const int changes = (mode >> 1) % 4;
        for (int k = 0; k < changes; ++k) {
            const std::size_t at = in.u8() % inputs.size();
            mxDestroyArray(inputs[at]);
            inputs[at] = any_array(in);
        }
        if (mode & 0x80) {
            const std::size_t n = in.u8() % (max_inputs + 1);
            while (inputs.size() > n) {
                mxDestroyArray(inputs.back());
                inputs.pop_back();
            }
            while (inputs.size() < n)
                inputs.push_back(any_array(in));
        }
    } else {
        const int nrhs = (mode >> 1) % (max_inputs + 1);
        for (int k = 0; k < nrhs; ++k)
            inputs.push_back(any_array(in));
    }

    const std::set<std::string> broken = broken_rules(nlhs, inputs);
    const std::vector<const mxArray*> args(inputs.begin(), inputs.end());
    const std::size_t live_inputs = standin::live_arrays();

    std::fesetround(rounding);
    if (trapping)
        feenableexcept(traps);
    standin::CallResult r = standin::call(nlhs, args);
    const int rounding_after = std::fegetround();
    const int traps_after = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    std::fesetround(FE_TONEAREST);

    KXFUZZ_CHECK(rounding_after == rounding, "rounding mode %d became %d", rounding, rounding_after);
    KXFUZZ_CHECK(traps_after == (trapping ? traps : 0), "enabled traps %#x became %#x", trapping ? traps : 0,
                 traps_after);
    if (r.ok) {
        KXFUZZ_CHECK(broken.empty(), "a call breaking %s (first listed) completed", broken.begin()->c_str());
        check_outputs(r, nlhs, inputs, rounding);
    } else {
        KXFUZZ_CHECK(is_identifier(r.id), "error identifier '%s' is not kalvex:reason", r.id.c_str());
        KXFUZZ_CHECK(broken.count(r.id) == 1, "rejected with %s, which the call does not break", r.id.c_str());
        KXFUZZ_CHECK(!r.message.empty(), "error %s without a message", r.id.c_str());
        for (const mxArray* o : r.outputs)
            KXFUZZ_CHECK(o == nullptr, "a rejected call left an output behind");
        KXFUZZ_CHECK(standin::live_arrays() == live_inputs, "a rejected call created arrays");
    }

    standin::release(r);
    for (mxArray* a : inputs)
        mxDestroyArray(a);
    KXFUZZ_CHECK(standin::live_arrays() == live_before, "%zu arrays outlive the call",
                 standin::live_arrays() - live_before);
    return 0;
}
