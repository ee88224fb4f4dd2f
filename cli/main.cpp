// kalvex-cli: runs the kalvex kernel on cases read from a file or standard
// input, without a host, and prints one output block per case.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "cases.h"
#include "count.h"
#include "kalvex.h"
#include "threads.h"

namespace {

const char* const usage_text =
    "Usage: kalvex-cli [--direct] [--threads N|auto] [FILE]\n"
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
    "  --direct  evaluate the pair passes directly instead of from tables\n"
    "            (the same doubles, much slower; the reference evaluation)\n"
    "  --threads N|auto\n"
    "            let each case use up to N threads (auto: the CPUs this process\n"
    "            may run on); the outputs are the same for every N. Without it\n"
    "            the environment variable KALVEX_THREADS gives the limit, read\n"
    "            for every case (unset, invalid or 1: one thread)\n"
    "  --help    print this text\n"
    "\n"
    "Exit status: 0 on success, 2 on bad input (a message on standard error names\n"
    "the line; blocks of earlier cases stay printed).\n";

// threads: the limit --threads gave, 0 when it was not given.
int run(std::istream& in, const char* name, kalvex::PairEvaluation how, int threads)
{
    kalvex::CaseReader reader(in);
    kalvex::Case c;
    while (reader.next(c)) {
        kalvex::CaseOutputs o;
        const std::int32_t N = kalvex::convert_count(c.count);
        kalvex::CallControl control;
        control.max_threads = threads > 0 ? threads : kalvex::thread_limit_from_environment();
        kalvex::run_moment_kernel(c.P1, c.P2, c.P3, c.P4, c.P5, N, c.P7,
                                  c.A.data(), c.B.data(), c.C.data(),
                                  o.out0, o.out1, o.out2, o.out3, how, control);
        std::cout << kalvex::format_outputs(o);
    }
    std::cout.flush();
    if (!reader.error().empty()) {
        std::cerr << "kalvex-cli: " << name << ": " << reader.error() << '\n';
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    kalvex::PairEvaluation how = kalvex::PairEvaluation::fast;
    const char* file = nullptr;
    int threads = 0;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
            std::cout << usage_text;
            return 0;
        }
        if (std::strcmp(argv[k], "--direct") == 0) {
            how = kalvex::PairEvaluation::direct;
        } else if (std::strcmp(argv[k], "--threads") == 0) {
            threads = k + 1 < argc ? kalvex::parse_thread_limit(argv[++k]) : 0;
            if (threads == 0) {
                std::cerr << "kalvex-cli: --threads takes a count of 1 or more or 'auto'\n" << usage_text;
                return 2;
            }
        } else if (argv[k][0] == '-' && argv[k][1] != '\0') {
            std::cerr << "kalvex-cli: unknown option '" << argv[k] << "'\n" << usage_text;
            return 2;
        } else if (file) {
            std::cerr << "kalvex-cli: more than one input file given\n" << usage_text;
            return 2;
        } else {
            file = argv[k];
        }
    }
    if (!file || std::strcmp(file, "-") == 0)
        return run(std::cin, "<stdin>", how, threads);
    std::ifstream in(file);
    if (!in) {
        std::cerr << "kalvex-cli: cannot open '" << file << "': " << std::strerror(errno) << '\n';
        return 2;
    }
    return run(in, file, how, threads);
}
