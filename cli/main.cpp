// kalvex-cli: runs the kalvex kernel on cases read from a file or standard
// input, without a host, and prints one output block per case.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "about.h"
#include "cases.h"
#include "count.h"
#include "driver_io.h"
#include "kalvex.h"
#include "threads.h"

namespace {

const char* const program = "kalvex-cli";

const char* const usage_text =
    "Usage: kalvex-cli [--direct] [--threads N|auto] [FILE]\n"
    "       kalvex-cli --version | --help\n"
    "\n"
    "Runs the kalvex moment kernel on every case in FILE (or standard input when\n"
    "FILE is absent or '-') and prints one output block per case.\n"
    "\n"
    "Input: one line per input, 'KEY = values', with the keys\n"
    "  P1 P2 P3 P4 P5 count P7 A B C\n"
    "in any order, each exactly once per case. Scalars take one number; A, B and\n"
    "C take zero or more numbers separated by spaces. Numbers are anything C's\n"
    "strtod reads in full (decimal, nan, inf, -inf, hex floats). count is\n"
    "truncated toward zero to a 32-bit count. Cases are separated by blank lines;\n"
    "a line starting with '#' is a comment.\n"
    "\n"
    "Output, per case: 'out0 = ...', 'out1 = ...' (13 numbers), 'out2 = ...' (7),\n"
    "'out3 = ...' (4), each number printed with %.17g, then a blank line.\n"
    "\n"
    "Options:\n"
    "  --direct   evaluate the pair passes directly instead of from tables\n"
    "             (the same doubles, much slower; the reference evaluation)\n"
    "  --threads N|auto\n"
    "             let each case use up to N threads (auto: the CPUs this process\n"
    "             may run on); the outputs are the same for every N. Without it\n"
    "             the environment variable KALVEX_THREADS gives the limit, read\n"
    "             for every case (unset, invalid or 1: one thread)\n"
    "  --version  print the version and the facts of this build, one\n"
    "             'key: value' per line: version, host_api, compiler,\n"
    "             vector_unit, power_function, max_threads\n"
    "  --help     print this text\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  a file or standard input cannot be opened or read, or standard output\n"
    "     cannot be written (a message names it and gives the system's reason)\n"
    "  2  bad input (a message on standard error names the line and what was\n"
    "     expected) or bad arguments\n"
    "  4  out of memory: a line or its numbers do not fit (the message names the\n"
    "     line and the key)\n"
    "In every case, blocks of earlier cases stay printed. When standard output is\n"
    "a pipe whose reader has gone (kalvex-cli FILE | head), the program ends by\n"
    "SIGPIPE, as Unix filters do: no message, and a shell shows status 141.\n";

struct Options {
    kalvex::PairEvaluation how = kalvex::PairEvaluation::fast;
    bool help = false, version = false;
    int threads = 0;  // the limit --threads gave; 0 when it was not given
    const char* file = nullptr;
};

// Fills o from the arguments; false, with a message, on a bad one.
bool parse_options(int argc, char** argv, Options& o, std::string& error)
{
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--help" || a == "-h") {
            o.help = true;  // whatever else is given
            return true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--direct") {
            o.how = kalvex::PairEvaluation::direct;
        } else if (a == "--threads") {
            o.threads = k + 1 < argc ? kalvex::parse_thread_limit(argv[++k]) : 0;
            if (o.threads == 0) {
                error = "--threads takes a count of 1 or more or 'auto'";
                return false;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option '" + a + "'";
            return false;
        } else if (o.file) {
            error = "more than one input file given";
            return false;
        } else {
            o.file = argv[k];
        }
    }
    return true;
}

std::string version_text()
{
    std::string s;
    auto fact = [&s](const char* key, const std::string& value) { s += std::string(key) + ": " + value + "\n"; };
    fact("version", kalvex::version_string());
    fact("host_api", "none (driver)");
    fact("compiler", kalvex::compiler_string());
    fact("vector_unit", kalvex::vector_unit_string());
    fact("power_function", kalvex::power_function_string());
    fact("max_threads", std::to_string(kalvex::max_thread_count()));
    return s;
}

// Prints a fixed text; the status says whether it reached standard output.
int print(const std::string& text)
{
    kalvex::Output out;
    if (!out.write(text) || !out.flush())
        return kalvex::io_failure(program, "write standard output", out.error());
    return kalvex::EXIT_OK;
}

int run(kalvex::InputFile& in, const Options& opt)
{
    kalvex::Output out;
    kalvex::CaseReader reader(in.stream());
    kalvex::Case c;
    kalvex::CaseOutputs o;
    // The reader reports numbers that do not fit itself; this catches what
    // is left (the block's text).
    try {
        while (reader.next(c)) {
            const std::int32_t N = kalvex::convert_count(c.count);
            kalvex::CallControl control;
            control.max_threads = opt.threads > 0 ? opt.threads : kalvex::thread_limit_from_environment();
            kalvex::run_moment_kernel(c.P1, c.P2, c.P3, c.P4, c.P5, N, c.P7,
                                      c.A.data(), c.B.data(), c.C.data(),
                                      o.out0, o.out1, o.out2, o.out3, opt.how, control);
            if (!out.write(kalvex::format_outputs(o)) || !out.end_block())
                break;
        }
    } catch (const std::bad_alloc&) {
        for (std::vector<double>* a : {&c.A, &c.B, &c.C})
            std::vector<double>().swap(*a);
        return kalvex::memory_failure(program, in, out, "case at line " + std::to_string(c.first_line) +
                                                            ": out of memory writing its block");
    }
    return kalvex::finish_run(program, reader, in, out, kalvex::EXIT_OK);
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that has gone ends the program, even when the parent left
    // SIGPIPE ignored: one behaviour, the filters' one.
    std::signal(SIGPIPE, SIG_DFL);
    Options o;
    std::string error;
    if (!parse_options(argc, argv, o, error)) {
        std::fprintf(stderr, "%s: %s\n%s", program, error.c_str(), usage_text);
        return kalvex::EXIT_BAD_INPUT;
    }
    if (o.help)
        return print(usage_text);
    if (o.version)
        return print(version_text());
    kalvex::InputFile in(o.file);
    if (!in.is_open())
        return kalvex::io_failure(program, "open " + in.name(), in.error());
    return run(in, o);
}
