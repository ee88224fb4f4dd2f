// kalvex-host: a Windows stand-in host for kalvex.dll.
//
// It is the executable that the module imports its host functions from (the
// stand-in host's arrays and mx functions, exported under this program's
// module name). It loads the module with LoadLibrary, finds mexFunction with
// GetProcAddress and runs every case of a case file through it, printing the
// outputs exactly as kalvex-cli does, so that the two compare line for line.
//
// A host error raised in the module (mexErrMsgIdAndTxt) jumps back to the
// host's call site with longjmp, as an R11 host does: the module and the
// host carry separate C++ runtimes, so no exception may cross between them.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cases.h"
#include "standin.h"
#include "x87.h"

namespace {

const char* const usage_text =
    "Usage: kalvex-host [--dll PATH] [--fpu [--fpu-cw HEX] [--fpu-flags HEX]]\n"
    "                   [--fpu-call-cw HEX] [--fpu-call-flags HEX]\n"
    "                   [--fpu-call-mxcsr HEX] [--fpu-calls] [--contract] [CASEFILE]\n"
    "       kalvex-host [--dll PATH] --version\n"
    "\n"
    "Loads kalvex.dll (from this program's folder, or PATH) and runs every case\n"
    "of CASEFILE (standard input when no CASEFILE, --fpu or --contract is given)\n"
    "through its mexFunction, printing one output block per case in kalvex-cli's\n"
    "format.\n"
    "\n"
    "Options:\n"
    "  --dll PATH       load the module from PATH\n"
    "  --fpu            report the x87 control word, x87 status word and MXCSR\n"
    "                   before loading, after loading, after the calls and after\n"
    "                   unloading, one line each ('fpu STAGE: cw=... sw=...\n"
    "                   mxcsr=...'), before any output block\n"
    "  --fpu-cw HEX     with --fpu: load this x87 control word before loading\n"
    "  --fpu-flags HEX  with --fpu: raise these x87 exception flags (low six bits,\n"
    "                   masked exceptions only) before loading\n"
    "  --fpu-call-cw HEX  call the module with this x87 control word (the host\n"
    "                   reads and prints numbers in its own state; the module's\n"
    "                   results must not depend on it)\n"
    "  --fpu-call-flags HEX  call the module with these x87 exception flags raised\n"
    "                   (low six bits, masked exceptions only)\n"
    "  --fpu-call-mxcsr HEX  call the module with this MXCSR (SSE control, status)\n"
    "  --fpu-calls      report the x87 control word, x87 status word and MXCSR of\n"
    "                   every call of the module ('fpu-call K: in ... out ...'):\n"
    "                   on entering it, on coming back, and ('error ...') when it\n"
    "                   raises a host error, as the error function is entered\n"
    "  --contract       make a fixed set of calls that break the call contract and\n"
    "                   print the host error each raises ('contract NAME: ID:\n"
    "                   MESSAGE'), then one valid call and its output block\n"
    "  --version        call the module once as kalvex_version('verbose'), which\n"
    "                   prints its build facts (by default the module is\n"
    "                   kalvex_version.dll from this program's folder)\n"
    "  --help           print this text\n"
    "\n"
    "Exit status: 0 on success, 2 on bad input or usage, 3 when the module cannot\n"
    "be loaded, a case raises a host error or host arrays are left over.\n";

// ---- Calling the module -------------------------------------------------

using MexEntry = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
MexEntry module_entry = nullptr;

// ---- Floating-point state -------------------------------------------------

struct FpState {
    std::uint16_t cw, sw;
    std::uint32_t mxcsr;
};

FpState fp_state()
{
    return {kalvex_x87::control_word(), kalvex_x87::status_word(), kalvex_x87::mxcsr()};
}

std::string fp_fields(const FpState& s)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "cw=0x%04x sw=0x%04x mxcsr=0x%08lx", unsigned(s.cw), unsigned(s.sw),
                  static_cast<unsigned long>(s.mxcsr));
    return buf;
}

std::string format_fp(const char* stage, const FpState& s)
{
    return std::string("fpu ") + stage + ": " + fp_fields(s) + "\n";
}

// The floating-point state that the module is called with, where the host
// is to call it in a state other than its own (--fpu-call-cw, -flags,
// -mxcsr). The host's own reading and printing of numbers stays in the
// host's state.
bool call_cw_set = false;
std::uint16_t call_cw = 0;
std::uint16_t call_flags = 0;
bool call_mxcsr_set = false;
std::uint32_t call_mxcsr = 0;

// --fpu-calls: one line per call of the module.
bool trace_calls = false;
std::string call_trace;
int call_count = 0;
FpState error_state{};

// The call site that a host error returns to, and the error it brings back.
std::jmp_buf* error_return = nullptr;
std::string error_id;
std::string error_message;

[[noreturn]] void jump_to_call_site(const char* id, const char* message)
{
    error_state = fp_state();
    error_id = id;
    error_message = message;
    std::longjmp(*error_return, 1);
}

}  // namespace

// The stand-in host's call logic (standin::call) calls this. It enters the
// module and, when the module raises a host error, lands here again by
// longjmp, leaving the module's frames behind, and only then reports the
// error as the stand-in host does, within this executable.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const FpState host = fp_state();
    const bool other_state = call_cw_set || call_flags || call_mxcsr_set;
    if (other_state) {
        kalvex_x87::clear_exception_flags();
        kalvex_x87::set_control_word(call_cw_set ? call_cw : host.cw);
        if (call_flags)
            kalvex_x87::raise_exception_flags(call_flags);
        if (call_mxcsr_set)
            kalvex_x87::set_mxcsr(call_mxcsr);
    }
    std::jmp_buf call_site;
    error_return = &call_site;
    bool raised = false;
    const FpState in = fp_state();
    if (setjmp(call_site) == 0)
        module_entry(nlhs, plhs, nrhs, prhs);
    else
        raised = true;
    const FpState out = fp_state();
    error_return = nullptr;
    if (other_state) {
        kalvex_x87::set_mxcsr(host.mxcsr);
        kalvex_x87::clear_exception_flags();
        kalvex_x87::set_control_word(host.cw);
    }
    if (trace_calls) {
        call_trace += "fpu-call " + std::to_string(++call_count) + ": in " + fp_fields(in) + " out " + fp_fields(out);
        if (raised)
            call_trace += " error " + fp_fields(error_state);
        call_trace += "\n";
    }
    if (raised)
        throw standin::HostError(error_id, error_message);
}

namespace {

// ---- Cases ----------------------------------------------------------------

// Host arrays of one call; destroyed with the object.
struct Inputs {
    std::vector<mxArray*> arrays;
    Inputs() = default;
    Inputs(const Inputs&) = delete;
    Inputs& operator=(const Inputs&) = delete;
    ~Inputs()
    {
        for (mxArray* a : arrays)
            if (a)
                mxDestroyArray(a);
    }
    std::vector<const mxArray*> list() const { return {arrays.begin(), arrays.end()}; }
    void replace(std::size_t k, mxArray* a)
    {
        mxDestroyArray(arrays[k]);
        arrays[k] = a;
    }
};

void make_inputs(const kalvex::Case& c, Inputs& in)
{
    for (double v : {c.P1, c.P2, c.P3, c.P4, c.P5, c.count, c.P7})
        in.arrays.push_back(standin::scalar(v));
    for (const std::vector<double>* v : {&c.A, &c.B, &c.C})
        in.arrays.push_back(standin::column(*v));
}

// The four output blocks of a successful call, in kalvex-cli's format.
std::string format_result(const standin::CallResult& r)
{
    kalvex::CaseOutputs o;
    double* const dst[] = {o.out0, o.out1, o.out2, o.out3};
    const std::size_t bytes[] = {sizeof o.out0, sizeof o.out1, sizeof o.out2, sizeof o.out3};
    for (int k = 0; k < 4; ++k)
        std::memcpy(dst[k], mxGetPr(r.outputs[k]), bytes[k]);
    return kalvex::format_outputs(o);
}

// Runs every case; returns the exit status. Output blocks go to out, in
// order, also for the cases before a failure.
int run_cases(std::istream& in, const char* name, std::string& out)
{
    kalvex::CaseReader reader(in);
    kalvex::Case c;
    while (reader.next(c)) {
        Inputs inputs;
        make_inputs(c, inputs);
        standin::CallResult r = standin::call(4, inputs.list());
        if (!r.ok) {
            std::fprintf(stderr, "kalvex-host: %s: case at line %s raised %s: %s\n", name,
                         std::to_string(c.first_line).c_str(),
                         r.id.c_str(), r.message.c_str());
            standin::release(r);
            return 3;
        }
        out += format_result(r);
        standin::release(r);
    }
    if (!reader.error().empty()) {
        std::fprintf(stderr, "kalvex-host: %s: %s\n", name, reader.error().c_str());
        return 2;
    }
    return 0;
}

// Calls that break the contract, each a change to one valid call. Every one
// must come back as a host error and leave nothing behind.
int run_contract(std::string& out)
{
    kalvex::Case base;
    base.P1 = 0.3;
    base.P2 = 0.6;
    base.P3 = 0.05;
    base.P4 = 0.5;
    base.P5 = 123;
    base.count = 5;
    base.P7 = 0.01;
    base.A = {0.8, 1.3, 0.6, 1.1, 0.9};
    base.B = {0.9, 2.0, 0.5, 1.5, 1.0};
    base.C = {0.2, -0.4, 0.7, 0.1, 0.3};

    enum { P1 = 0, P2, P3, P4, P5, N, P7, A, B, C };
    struct Breach {
        const char* name;
        int nlhs;
        void (*apply)(Inputs&);
    };
    const Breach breaches[] = {
        {"nineInputs", 4, [](Inputs& in) { mxDestroyArray(in.arrays.back()); in.arrays.pop_back(); }},
        {"elevenInputs", 4, [](Inputs& in) { in.arrays.push_back(standin::scalar(1)); }},
        {"fiveOutputs", 5, [](Inputs&) {}},
        {"complexA", 4, [](Inputs& in) { in.replace(A, standin::create(mxDOUBLE_CLASS, 5, 1, true)); }},
        {"int32P2", 4, [](Inputs& in) { in.replace(P2, standin::create(mxINT32_CLASS, 1, 1)); }},
        {"sparseC", 4, [](Inputs& in) { in.replace(C, standin::create(mxDOUBLE_CLASS, 5, 1, false, true, 5)); }},
        {"emptyP7", 4, [](Inputs& in) { in.replace(P7, standin::create(mxDOUBLE_CLASS, 0, 0)); }},
        {"shortB", 4, [](Inputs& in) { in.replace(B, standin::column({0.9, 2.0, 0.5})); }},
    };
    int status = 0;
    for (const Breach& b : breaches) {
        Inputs inputs;
        make_inputs(base, inputs);
        b.apply(inputs);
        standin::CallResult r = standin::call(b.nlhs, inputs.list());
        if (r.ok) {
            out += std::string("contract ") + b.name + ": accepted\n";
            status = 3;
        } else {
            out += std::string("contract ") + b.name + ": " + r.id + ": " + r.message + "\n";
        }
        standin::release(r);
    }
    Inputs inputs;
    make_inputs(base, inputs);
    standin::CallResult r = standin::call(4, inputs.list());
    if (r.ok) {
        out += "contract valid: ok\n";
        out += format_result(r);
    } else {
        out += "contract valid: " + r.id + ": " + r.message + "\n";
        status = 3;
    }
    standin::release(r);
    return status;
}

// ---- Options ----------------------------------------------------------------

bool parse_hex32(const char* s, std::uint32_t& v)
{
    char* end = nullptr;
    const unsigned long x = std::strtoul(s, &end, 16);
    if (*s == '\0' || *end != '\0' || x > 0xffffffffUL)
        return false;
    v = static_cast<std::uint32_t>(x);
    return true;
}

bool parse_hex16(const char* s, std::uint16_t& v)
{
    char* end = nullptr;
    const unsigned long x = std::strtoul(s, &end, 16);
    if (*s == '\0' || *end != '\0' || x > 0xffff)
        return false;
    v = static_cast<std::uint16_t>(x);
    return true;
}

// The module next to this executable.
std::string default_dll_path(const char* name)
{
    char exe[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string path(exe, n < MAX_PATH ? n : 0);
    const auto slash = path.find_last_of("\\/");
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return path + name;
}

// kalvex_version('verbose') without an output: the module prints through
// mexPrintf. Returns the exit status.
int run_version()
{
    mxArray* arg = mxCreateString("verbose");
    standin::CallResult r = standin::call(0, {arg});
    mxDestroyArray(arg);
    const bool ok = r.ok;
    if (!ok)
        std::fprintf(stderr, "kalvex-host: the version call raised %s: %s\n", r.id.c_str(), r.message.c_str());
    standin::release(r);
    return ok ? 0 : 3;
}

int usage_error(const std::string& what)
{
    std::fprintf(stderr, "kalvex-host: %s\n%s", what.c_str(), usage_text);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // Byte-for-byte the same output as kalvex-cli: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);

    std::string dll;
    const char* file = nullptr;
    bool fpu = false, contract = false, set_cw = false, version = false;
    std::uint16_t cw = 0, flags = 0;
    for (int k = 1; k < argc; ++k) {
        const char* a = argv[k];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(usage_text, stdout);
            return 0;
        }
        const bool takes_value = std::strcmp(a, "--dll") == 0 || std::strcmp(a, "--fpu-cw") == 0 ||
                                 std::strcmp(a, "--fpu-flags") == 0 || std::strcmp(a, "--fpu-call-cw") == 0 ||
                                 std::strcmp(a, "--fpu-call-flags") == 0 || std::strcmp(a, "--fpu-call-mxcsr") == 0;
        if (takes_value && k + 1 >= argc)
            return usage_error(std::string(a) + " needs a value");
        if (std::strcmp(a, "--dll") == 0) {
            dll = argv[++k];
        } else if (std::strcmp(a, "--fpu") == 0) {
            fpu = true;
        } else if (std::strcmp(a, "--fpu-cw") == 0) {
            if (!parse_hex16(argv[++k], cw))
                return usage_error(std::string("--fpu-cw takes a hexadecimal control word; got '") + argv[k] + "'");
            set_cw = true;
        } else if (std::strcmp(a, "--fpu-call-cw") == 0) {
            if (!parse_hex16(argv[++k], call_cw))
                return usage_error(std::string("--fpu-call-cw takes a hexadecimal control word; got '") + argv[k] +
                                   "'");
            call_cw_set = true;
        } else if (std::strcmp(a, "--fpu-call-flags") == 0) {
            if (!parse_hex16(argv[++k], call_flags) || (call_flags & ~kalvex_x87::SW_FLAGS) != 0)
                return usage_error(std::string("--fpu-call-flags takes exception flags in 0x00..0x3f; got '") +
                                   argv[k] + "'");
        } else if (std::strcmp(a, "--fpu-call-mxcsr") == 0) {
            if (!parse_hex32(argv[++k], call_mxcsr) || call_mxcsr > 0xffff)
                return usage_error(std::string("--fpu-call-mxcsr takes a hexadecimal MXCSR in 0..0xffff; got '") +
                                   argv[k] + "'");
            call_mxcsr_set = true;
        } else if (std::strcmp(a, "--fpu-calls") == 0) {
            trace_calls = true;
        } else if (std::strcmp(a, "--fpu-flags") == 0) {
            if (!parse_hex16(argv[++k], flags) || (flags & ~kalvex_x87::SW_FLAGS) != 0)
                return usage_error(std::string("--fpu-flags takes exception flags in 0x00..0x3f; got '") + argv[k] +
                                   "'");
        } else if (std::strcmp(a, "--contract") == 0) {
            contract = true;
        } else if (std::strcmp(a, "--version") == 0) {
            version = true;
        } else if (a[0] == '-' && a[1] != '\0') {
            return usage_error(std::string("unknown option '") + a + "'");
        } else if (file) {
            return usage_error("more than one case file given");
        } else {
            file = a;
        }
    }
    if ((set_cw || flags) && !fpu)
        return usage_error("--fpu-cw and --fpu-flags need --fpu");
    if (flags & ~(set_cw ? cw : kalvex_x87::control_word()) & kalvex_x87::CW_MASKS)
        return usage_error("--fpu-flags may raise only flags whose exceptions are masked");
    if (call_flags & ~(call_cw_set ? call_cw : kalvex_x87::control_word()) & kalvex_x87::CW_MASKS)
        return usage_error("--fpu-call-flags may raise only flags whose exceptions are masked");
    if (version && (fpu || contract || file))
        return usage_error("--version takes no case file, --fpu or --contract");
    if (dll.empty())
        dll = default_dll_path(version ? "kalvex_version.dll" : "kalvex.dll");

    // Nothing else touches the x87 between the first and the last reading
    // around each step: the report is printed only at the end.
    std::string report;
    if (set_cw)
        kalvex_x87::set_control_word(cw);
    if (flags)
        kalvex_x87::raise_exception_flags(flags);
    const FpState before_load = fp_state();
    HMODULE module = LoadLibraryA(dll.c_str());
    const FpState after_load = fp_state();
    if (!module) {
        std::fprintf(stderr, "kalvex-host: cannot load '%s' (Windows error %lu)\n", dll.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 3;
    }
    if (fpu)
        report += format_fp("before-load", before_load) + format_fp("after-load", after_load);

    module_entry = reinterpret_cast<MexEntry>(reinterpret_cast<void*>(GetProcAddress(module, "mexFunction")));
    if (!module_entry) {
        std::fprintf(stderr, "kalvex-host: '%s' has no export mexFunction\n", dll.c_str());
        return 3;
    }
    standin::set_error_sink(jump_to_call_site);

    std::string out;
    int status = 0;
    if (version)
        status = run_version();
    if (contract)
        status = run_contract(out);
    if (status == 0 && !version && (file || (!fpu && !contract))) {
        if (!file || std::strcmp(file, "-") == 0) {
            status = run_cases(std::cin, "<stdin>", out);
        } else {
            std::ifstream in(file);
            if (!in) {
                std::fprintf(stderr, "kalvex-host: cannot open '%s'\n", file);
                return 2;
            }
            status = run_cases(in, file, out);
        }
    }
    const FpState after_calls = fp_state();
    FreeLibrary(module);
    const FpState after_unload = fp_state();
    if (fpu)
        report += format_fp("after-calls", after_calls) + format_fp("after-unload", after_unload);
    report += call_trace;

    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (standin::live_arrays() != 0) {
        std::fprintf(stderr, "kalvex-host: %lu host arrays were not destroyed\n",
                     static_cast<unsigned long>(standin::live_arrays()));
        return 3;
    }
    return status;
}
