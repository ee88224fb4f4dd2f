// kalvex-cli: runs the kalvex kernel on cases read from a file or standard
// input, without a host, and prints one output block per case.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "about.h"
#include "case_file.h"
#include "case_output.h"
#include "count.h"
#include "driver_io.h"
#include "jacobian.h"
#include "kalvex.h"
#include "threads_env.h"

namespace {

const char* const program = "kalvex-cli";

const char* const usage_text =
    "Usage: kalvex-cli [--direct] [--jacobian] [--threads N|auto] [FILE]\n"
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
    "  --jacobian also print each output's partial derivatives with respect\n"
    "             to P1, P2, P3, P4 and P7: after the four 'outK' lines of a\n"
    "             block, 'd0 = ...' (5 numbers), 'd1 = ...' (65), 'd2 = ...'\n"
    "             (35) and 'd3 = ...' (20), element by element, each element's\n"
    "             five partials in that order (d1's first five numbers are\n"
    "             out1[1]'s); the same bytes for every thread count\n"
    "  --threads N|auto\n"
    "             use up to N threads (auto: the CPUs this process may run on):\n"
    "             cases are read in windows and run side by side, large ones\n"
    "             also with threads inside, and their blocks printed in input\n"
    "             order; the output is byte for byte that of one thread. Without\n"
    "             it the environment variable KALVEX_THREADS gives the limit\n"
    "             (unset, invalid or 1: one thread, case by case). Input from a\n"
    "             pipe or terminal gets the blocks of what has arrived whenever\n"
    "             more input is not there yet. With --direct, cases run one by\n"
    "             one, each with up to N threads\n"
    "  --version  print the version and the facts of this build, one\n"
    "             'key: value' per line: version, host_api, compiler,\n"
    "             vector_unit, power_function, max_threads (the limit the\n"
    "             cases would run with) and entries\n"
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
    bool help = false, version = false, jacobian = false;
    int threads = 0;  // the limit --threads gave; 0 when it was not given
    const char* file = nullptr;

    // The limit the cases run with: --threads, or else KALVEX_THREADS.
    int thread_limit() const { return threads > 0 ? threads : kalvex::thread_limit_from_environment(); }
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
        } else if (a == "--jacobian") {
            o.jacobian = true;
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

// The build facts, "key: value" a line; the thread limit is the one the
// cases would run with.
std::string version_text(const Options& o)
{
    std::string s;
    const kalvex::FactList list(kalvex::build_facts("none (driver)", program, o.thread_limit()));
    for (const kalvex::Fact& f : list)
        s += std::string(f.key) + ": " + f.text + "\n";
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

// Cases waiting to run side by side: read in order, run as one batch when
// the window is full, at the end of the input, before bad input is reported
// and whenever the input stalls, and printed in input order. Each case's
// doubles are those of its own call, so the bytes are those of one thread.
class Window {
public:
    Window(kalvex::Output& out, int threads, bool jacobian)
        : out_(out), threads_(threads), jacobian_(jacobian) {}

    bool empty() const { return cases_.empty(); }
    bool full() const { return cases_.size() >= max_cases() || elements_ >= max_elements; }

    void add(kalvex::Case&& c)
    {
        elements_ += c.A.size() + c.B.size() + c.C.size();
        cases_.push_back(std::move(c));
    }

    // Runs and prints every waiting case; false when the output failed.
    bool run()
    {
        const std::size_t K = cases_.size();
        calls_.clear();
        for (const kalvex::Case& c : cases_)
            calls_.push_back({c.P1, c.P2, c.P3, c.P4, c.P5, kalvex::convert_count(c.count), c.P7, c.A.data(),
                              c.B.data(), c.C.data()});
        out0_.resize(K * kalvex::OUT0_LEN);
        out1_.resize(K * kalvex::OUT1_LEN);
        out2_.resize(K * kalvex::OUT2_LEN);
        out3_.resize(K * kalvex::OUT3_LEN);
        kalvex::CallControl control;
        control.max_threads = threads_;
        constexpr int W = kalvex::JACOBIAN_WRT;
        if (jacobian_) {
            d0_.resize(K * kalvex::OUT0_LEN * W);
            d1_.resize(K * kalvex::OUT1_LEN * W);
            d2_.resize(K * kalvex::OUT2_LEN * W);
            d3_.resize(K * kalvex::OUT3_LEN * W);
            kalvex::run_moment_jacobian_batch(calls_.data(), static_cast<std::int64_t>(K), out0_.data(),
                                              out1_.data(), out2_.data(), out3_.data(),
                                              {d0_.data(), d1_.data(), d2_.data(), d3_.data()}, control);
        } else {
            kalvex::run_moment_kernel_batch(calls_.data(), static_cast<std::int64_t>(K), out0_.data(),
                                            out1_.data(), out2_.data(), out3_.data(), control);
        }
        cases_.clear();
        elements_ = 0;
        kalvex::CaseOutputs o;
        kalvex::CaseJacobian d;
        for (std::size_t k = 0; k < K; ++k) {
            std::copy_n(&out0_[k * kalvex::OUT0_LEN], kalvex::OUT0_LEN, o.out0);
            std::copy_n(&out1_[k * kalvex::OUT1_LEN], kalvex::OUT1_LEN, o.out1);
            std::copy_n(&out2_[k * kalvex::OUT2_LEN], kalvex::OUT2_LEN, o.out2);
            std::copy_n(&out3_[k * kalvex::OUT3_LEN], kalvex::OUT3_LEN, o.out3);
            if (jacobian_) {
                std::copy_n(&d0_[k * kalvex::OUT0_LEN * W], kalvex::OUT0_LEN * W, d.d0);
                std::copy_n(&d1_[k * kalvex::OUT1_LEN * W], kalvex::OUT1_LEN * W, d.d1);
                std::copy_n(&d2_[k * kalvex::OUT2_LEN * W], kalvex::OUT2_LEN * W, d.d2);
                std::copy_n(&d3_[k * kalvex::OUT3_LEN * W], kalvex::OUT3_LEN * W, d.d3);
            }
            if (!out_.write(jacobian_ ? kalvex::format_outputs(o, d) : kalvex::format_outputs(o)))
                return false;
        }
        return out_.end_block();
    }

private:
    // Enough rows to keep every thread busy with small cases; a few large
    // ones fill the window by their size instead.
    std::size_t max_cases() const { return std::clamp<std::size_t>(4 * static_cast<std::size_t>(threads_), 16, 256); }
    static constexpr std::size_t max_elements = std::size_t(1) << 21;

    kalvex::Output& out_;
    int threads_;
    bool jacobian_;
    std::vector<kalvex::Case> cases_;
    std::size_t elements_ = 0;
    std::vector<kalvex::MomentCall> calls_;
    std::vector<double> out0_, out1_, out2_, out3_;
    std::vector<double> d0_, d1_, d2_, d3_;  // with --jacobian
};

// One case at a time, each call with its own thread limit.
int run_single(kalvex::InputFile& in, const Options& opt, kalvex::Output& out, kalvex::CaseReader& reader,
               kalvex::Case& c)
{
    kalvex::CaseOutputs o;
    kalvex::CaseJacobian d;
    while (reader.next(c)) {
        const std::int32_t N = kalvex::convert_count(c.count);
        kalvex::CallControl control;
        control.max_threads = opt.threads > 0 ? opt.threads : kalvex::thread_limit_from_environment();
        if (opt.jacobian)
            kalvex::run_moment_jacobian(c.P1, c.P2, c.P3, c.P4, c.P5, N, c.P7, c.A.data(), c.B.data(),
                                        c.C.data(), o.out0, o.out1, o.out2, o.out3,
                                        {d.d0, d.d1, d.d2, d.d3}, opt.how, control);
        else
            kalvex::run_moment_kernel(c.P1, c.P2, c.P3, c.P4, c.P5, N, c.P7,
                                      c.A.data(), c.B.data(), c.C.data(),
                                      o.out0, o.out1, o.out2, o.out3, opt.how, control);
        const std::string block = opt.jacobian ? kalvex::format_outputs(o, d) : kalvex::format_outputs(o);
        if (!out.write(block) || !out.end_block())
            break;
    }
    return kalvex::finish_run(program, reader, in, out, kalvex::EXIT_OK);
}

// Windows of cases through the batch entry.
int run_windows(kalvex::InputFile& in, int threads, bool jacobian, kalvex::Output& out,
                kalvex::CaseReader& reader, kalvex::Case& c)
{
    Window window(out, threads, jacobian);
    // A writer that waits for the blocks of what it has written gets them.
    // The hook goes with the window, also when a failed allocation leaves.
    struct Unhook {
        kalvex::InputFile& in;
        ~Unhook() { in.on_stall(nullptr); }
    } unhook{in};
    in.on_stall([&window, &out] {
        if (!window.empty() && window.run())
            out.flush();
    });
    bool written = true;
    while (written && !out.failed() && reader.next(c)) {
        window.add(std::move(c));
        c = kalvex::Case();
        if (window.full())
            written = window.run();
    }
    if (written && !out.failed() && !window.empty())
        window.run();
    return kalvex::finish_run(program, reader, in, out, kalvex::EXIT_OK);
}

int run(kalvex::InputFile& in, const Options& opt)
{
    kalvex::Output out;
    kalvex::CaseReader reader(in.stream());
    kalvex::Case c;
    // With more than one thread the cases run side by side; the tables'
    // evaluation only (the batch has no direct one).
    const int threads = opt.threads > 0 ? opt.threads : kalvex::thread_limit_from_environment();
    const bool windows = threads > 1 && opt.how == kalvex::PairEvaluation::fast;
    // The reader reports numbers that do not fit itself; this catches what
    // is left (the blocks' text and the window's lists).
    try {
        return windows ? run_windows(in, threads, opt.jacobian, out, reader, c) : run_single(in, opt, out, reader, c);
    } catch (const std::bad_alloc&) {
        const std::int64_t line = c.first_line;
        c = kalvex::Case();
        return kalvex::memory_failure(program, in, out,
                                      line > 0 ? "case at line " + std::to_string(line) + ": out of memory running it"
                                               : std::string("out of memory running the cases read"));
    }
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
        return print(version_text(o));
    kalvex::InputFile in(o.file);
    if (!in.is_open())
        return kalvex::io_failure(program, "open " + in.name(), in.error());
    return run(in, o);
}
