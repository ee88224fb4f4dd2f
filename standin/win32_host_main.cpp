// kalvex-host: a Windows stand-in host for kalvex.dll.
//
// It is the executable that the module imports its host functions from (the
// stand-in host's arrays and mx functions, exported under this program's
// module name). It loads the module with LoadLibrary, finds mexFunction with
// GetProcAddress and runs every case of a case file through it, printing the
// outputs exactly as kalvex-cli does, so that the two compare line for line.
//
// It is an R11 host: it exports the functions of win32/r11_host_functions.txt
// and no others, so errors come without identifiers (mexErrMsgTxt), the
// module's with the reason in front of the message. A host error raised in
// the module jumps back to the host's call site with longjmp, as an R11 host
// does: the module and the host carry separate C++ runtimes, so no exception
// may cross between them.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>
#include <vector>

#include "case_file.h"
#include "case_output.h"
#include "standin.h"
#include "x87.h"

namespace {

const char* const usage_text =
    "Usage: kalvex-host [--dll PATH] [--fpu [--fpu-cw HEX] [--fpu-flags HEX]]\n"
    "                   [--fpu-call-cw HEX] [--fpu-call-flags HEX]\n"
    "                   [--fpu-call-mxcsr HEX] [--fpu-calls] [--contract] [CASEFILE]\n"
    "       kalvex-host [--dll PATH] --batch [--fpu-call-... HEX] [--fpu-calls] [CASEFILE]\n"
    "       kalvex-host [--dll PATH] --version\n"
    "\n"
    "Loads kalvex.dll (from this program's folder, or PATH) and runs every case\n"
    "of CASEFILE (standard input when no CASEFILE, --fpu or --contract is given)\n"
    "through its mexFunction, printing one output block per case in kalvex-cli's\n"
    "format.\n"
    "\n"
    "Options:\n"
    "  --dll PATH       load the module from PATH\n"
    "  --batch          load kalvex_batch.dll instead (by default from this\n"
    "                   program's folder) and make one call of it for all cases\n"
    "                   of CASEFILE: P with one row per case, A, B and C with one\n"
    "                   column per case (zeros after each case's own values);\n"
    "                   the blocks are printed per column, as for single calls.\n"
    "                   On bad input the cases before it run, then status 2\n"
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
    "                   print the host error each raises ('contract NAME:\n"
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
// -mxcsr), and whether each call is traced (--fpu-calls). The host's own
// reading and printing of numbers stays in the host's state.
struct CallSettings {
    bool cw_set = false;
    std::uint16_t cw = 0;
    std::uint16_t flags = 0;
    bool mxcsr_set = false;
    std::uint32_t mxcsr = 0;
    bool trace = false;
};

// What the calls leave for the report: --fpu-calls lines, one per call.
struct CallLog {
    std::string trace;
    int count = 0;
    FpState error_state{};
};

// The call site that a host error returns to, and the error it brings back.
struct ErrorReturn {
    std::jmp_buf* site = nullptr;
    std::string id, message;
};

// The exported mexFunction below is reached from the stand-in host's call
// logic without a context argument, so these three live at file scope.
CallSettings call_settings;
CallLog call_log;
ErrorReturn error_return;

[[noreturn]] void jump_to_call_site(const char* id, const char* message)
{
    call_log.error_state = fp_state();
    error_return.id = id;
    error_return.message = message;
    std::longjmp(*error_return.site, 1);
}

}  // namespace

// The stand-in host's call logic (standin::call) calls this. It enters the
// module and, when the module raises a host error, lands here again by
// longjmp, leaving the module's frames behind, and only then reports the
// error as the stand-in host does, within this executable.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    const CallSettings& cs = call_settings;
    const FpState host = fp_state();
    const bool other_state = cs.cw_set || cs.flags || cs.mxcsr_set;
    if (other_state) {
        kalvex_x87::clear_exception_flags();
        kalvex_x87::set_control_word(cs.cw_set ? cs.cw : host.cw);
        if (cs.flags)
            kalvex_x87::raise_exception_flags(cs.flags);
        if (cs.mxcsr_set)
            kalvex_x87::set_mxcsr(cs.mxcsr);
    }
    std::jmp_buf call_site;
    error_return.site = &call_site;
    bool raised = false;
    const FpState in = fp_state();
    if (setjmp(call_site) == 0)
        module_entry(nlhs, plhs, nrhs, prhs);
    else
        raised = true;
    const FpState out = fp_state();
    error_return.site = nullptr;
    if (other_state) {
        kalvex_x87::set_mxcsr(host.mxcsr);
        kalvex_x87::clear_exception_flags();
        kalvex_x87::set_control_word(host.cw);
    }
    if (cs.trace) {
        call_log.trace += "fpu-call " + std::to_string(++call_log.count) + ": in " + fp_fields(in) + " out " +
                          fp_fields(out);
        if (raised)
            call_log.trace += " error " + fp_fields(call_log.error_state);
        call_log.trace += "\n";
    }
    if (raised)
        throw standin::HostError(error_return.id, error_return.message);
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

// A host error as the host reports it: the message, after the identifier
// when the error has one (the stand-in's own errors, such as a failed
// allocation).
std::string error_text(const standin::CallResult& r)
{
    return r.id.empty() ? r.message : r.id + ": " + r.message;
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
            std::fprintf(stderr, "kalvex-host: %s: case at line %s raised %s\n", name,
                         std::to_string(c.first_line).c_str(), error_text(r).c_str());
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

// --batch: every case of the file in one call of kalvex_batch, P with a row
// per case and A, B, C with a column per case; then the blocks column by
// column. Cases before bad input still run; returns the exit status.
int run_batch(std::istream& in, const char* name, std::string& out)
{
    kalvex::CaseReader reader(in);
    std::vector<kalvex::Case> cases;
    for (kalvex::Case c; reader.next(c);)
        cases.push_back(c);
    const std::size_t K = cases.size();
    std::size_t rows = 0;
    for (const kalvex::Case& c : cases)
        rows = std::max({rows, c.A.size(), c.B.size(), c.C.size()});

    Inputs inputs;
    inputs.arrays.push_back(standin::create(mxDOUBLE_CLASS, K, 7));
    double* P = mxGetPr(inputs.arrays[0]);
    for (std::size_t k = 0; k < K; ++k) {
        const kalvex::Case& c = cases[k];
        const double row[] = {c.P1, c.P2, c.P3, c.P4, c.P5, c.count, c.P7};
        for (int col = 0; col < 7; ++col)
            P[col * K + k] = row[col];
    }
    for (const std::vector<double> kalvex::Case::*series : {&kalvex::Case::A, &kalvex::Case::B, &kalvex::Case::C}) {
        mxArray* a = standin::create(mxDOUBLE_CLASS, rows, K);
        double* d = mxGetPr(a);
        for (std::size_t k = 0; k < K; ++k) {
            const std::vector<double>& v = cases[k].*series;
            for (std::size_t e = 0; e < rows; ++e)
                d[k * rows + e] = e < v.size() ? v[e] : 0.0;
        }
        inputs.arrays.push_back(a);
    }
    standin::CallResult r = standin::call(4, inputs.list());
    if (!r.ok) {
        std::fprintf(stderr, "kalvex-host: %s: the batch of %lu cases raised %s\n", name,
                     static_cast<unsigned long>(K), error_text(r).c_str());
        standin::release(r);
        return 3;
    }
    const kalvex::CaseOutputs shape{};
    const std::size_t lens[] = {std::size(shape.out0), std::size(shape.out1), std::size(shape.out2),
                                std::size(shape.out3)};
    bool shapes = r.outputs.size() == 4;
    for (std::size_t o = 0; shapes && o < 4; ++o)
        shapes = standin::rows(r.outputs[o]) == lens[o] && standin::cols(r.outputs[o]) == K;
    if (!shapes) {
        std::fprintf(stderr, "kalvex-host: %s: the batch's outputs are not 1xK, 13xK, 7xK and 4xK\n", name);
        standin::release(r);
        return 3;
    }
    for (std::size_t k = 0; k < K; ++k) {
        kalvex::CaseOutputs o;
        double* const dst[] = {o.out0, o.out1, o.out2, o.out3};
        for (int q = 0; q < 4; ++q)
            std::memcpy(dst[q], mxGetPr(r.outputs[q]) + k * lens[q], lens[q] * sizeof(double));
        out += kalvex::format_outputs(o);
    }
    standin::release(r);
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
            out += std::string("contract ") + b.name + ": " + error_text(r) + "\n";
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
        out += "contract valid: " + error_text(r) + "\n";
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
        std::fprintf(stderr, "kalvex-host: the version call raised %s\n", error_text(r).c_str());
    standin::release(r);
    return ok ? 0 : 3;
}

int usage_error(const std::string& what)
{
    std::fprintf(stderr, "kalvex-host: %s\n%s", what.c_str(), usage_text);
    return 2;
}

// What the command line asks for.
struct Options {
    std::string dll;
    const char* file = nullptr;
    bool fpu = false, contract = false, version = false, batch = false;
    bool set_cw = false;     // --fpu-cw given
    std::uint16_t cw = 0;    // x87 control word to load before loading
    std::uint16_t flags = 0;  // x87 flags to raise before loading
    CallSettings call;       // the state of each call of the module
};

bool flags_in_range(std::uint16_t f) { return (f & ~kalvex_x87::SW_FLAGS) == 0; }

// One option: its name, whether it takes a value, and what it does with it;
// apply returns false for a bad value, which bad_value then describes.
struct HostOption {
    const char* name;
    bool takes_value;
    bool (*apply)(Options& o, const char* value);
    const char* bad_value;
};

const HostOption option_table[] = {
    {"--dll", true, [](Options& o, const char* v) { o.dll = v; return true; }, nullptr},
    {"--fpu", false, [](Options& o, const char*) { return o.fpu = true; }, nullptr},
    {"--fpu-cw", true, [](Options& o, const char* v) { return o.set_cw = parse_hex16(v, o.cw); },
     "--fpu-cw takes a hexadecimal control word"},
    {"--fpu-flags", true, [](Options& o, const char* v) { return parse_hex16(v, o.flags) && flags_in_range(o.flags); },
     "--fpu-flags takes exception flags in 0x00..0x3f"},
    {"--fpu-call-cw", true, [](Options& o, const char* v) { return o.call.cw_set = parse_hex16(v, o.call.cw); },
     "--fpu-call-cw takes a hexadecimal control word"},
    {"--fpu-call-flags", true,
     [](Options& o, const char* v) { return parse_hex16(v, o.call.flags) && flags_in_range(o.call.flags); },
     "--fpu-call-flags takes exception flags in 0x00..0x3f"},
    {"--fpu-call-mxcsr", true,
     [](Options& o, const char* v) {
         return o.call.mxcsr_set = parse_hex32(v, o.call.mxcsr) && o.call.mxcsr <= 0xffff;
     },
     "--fpu-call-mxcsr takes a hexadecimal MXCSR in 0..0xffff"},
    {"--fpu-calls", false, [](Options& o, const char*) { return o.call.trace = true; }, nullptr},
    {"--contract", false, [](Options& o, const char*) { return o.contract = true; }, nullptr},
    {"--version", false, [](Options& o, const char*) { return o.version = true; }, nullptr},
    {"--batch", false, [](Options& o, const char*) { return o.batch = true; }, nullptr},
};

// Fills o from the arguments; returns -1 to go on, otherwise the status to
// exit with (0 after --help).
int parse_options(int argc, char** argv, Options& o)
{
    for (int k = 1; k < argc; ++k) {
        const char* a = argv[k];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(usage_text, stdout);
            return 0;
        }
        const HostOption* option = nullptr;
        for (const HostOption& candidate : option_table)
            if (std::strcmp(a, candidate.name) == 0)
                option = &candidate;
        if (option) {
            if (option->takes_value && k + 1 >= argc)
                return usage_error(std::string(a) + " needs a value");
            const char* value = option->takes_value ? argv[++k] : nullptr;
            if (!option->apply(o, value))
                return usage_error(std::string(option->bad_value) + "; got '" + value + "'");
        } else if (a[0] == '-' && a[1] != '\0') {
            return usage_error(std::string("unknown option '") + a + "'");
        } else if (o.file) {
            return usage_error("more than one case file given");
        } else {
            o.file = a;
        }
    }
    if ((o.set_cw || o.flags) && !o.fpu)
        return usage_error("--fpu-cw and --fpu-flags need --fpu");
    if (o.flags & ~(o.set_cw ? o.cw : kalvex_x87::control_word()) & kalvex_x87::CW_MASKS)
        return usage_error("--fpu-flags may raise only flags whose exceptions are masked");
    if (o.call.flags & ~(o.call.cw_set ? o.call.cw : kalvex_x87::control_word()) & kalvex_x87::CW_MASKS)
        return usage_error("--fpu-call-flags may raise only flags whose exceptions are masked");
    if (o.version && (o.fpu || o.contract || o.file || o.batch))
        return usage_error("--version takes no case file, --fpu, --contract or --batch");
    if (o.batch && (o.fpu || o.contract))
        return usage_error("--batch takes no --fpu or --contract");
    if (o.dll.empty())
        o.dll = default_dll_path(o.version ? "kalvex_version.dll" : o.batch ? "kalvex_batch.dll" : "kalvex.dll");
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    // Byte-for-byte the same output as kalvex-cli: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);

    Options o;
    const int parsed = parse_options(argc, argv, o);
    if (parsed >= 0)
        return parsed;
    call_settings = o.call;
    const std::string& dll = o.dll;
    const char* const file = o.file;
    const bool fpu = o.fpu, contract = o.contract, version = o.version;

    // Nothing else touches the x87 between the first and the last reading
    // around each step: the report is printed only at the end.
    std::string report;
    if (o.set_cw)
        kalvex_x87::set_control_word(o.cw);
    if (o.flags)
        kalvex_x87::raise_exception_flags(o.flags);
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
        const auto run = o.batch ? run_batch : run_cases;
        if (!file || std::strcmp(file, "-") == 0) {
            status = run(std::cin, "<stdin>", out);
        } else {
            std::ifstream in(file);
            if (!in) {
                std::fprintf(stderr, "kalvex-host: cannot open '%s'\n", file);
                return 2;
            }
            status = run(in, file, out);
        }
    }
    const FpState after_calls = fp_state();
    FreeLibrary(module);
    const FpState after_unload = fp_state();
    if (fpu)
        report += format_fp("after-calls", after_calls) + format_fp("after-unload", after_unload);
    report += call_log.trace;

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
