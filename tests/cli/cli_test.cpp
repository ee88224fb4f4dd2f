// Tests of kalvex-cli as a program: the case files kept in tests/cases, good
// and bad, standard input, the usage text and the version, --jacobian's
// blocks; and of what it shares with kalvex-standin: failures to read or
// write seen and reported with status 1, running out of memory with status
// 4, a reader that goes away, the byte-order mark, short messages for huge
// tokens.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "version.h"

namespace {

struct CliRun {
    int status;
    std::string out, err;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file name for this process: ctest runs the tests side by side.
std::string temp_path(const std::string& what)
{
    return ::testing::TempDir() + "kalvex_cli_" + std::to_string(::getpid()) + "_" + what;
}

// Runs a program through the shell, capturing both streams; with
// stdout_redirect (e.g. ">/dev/full", ">&-"), standard output goes there.
// prefix runs in the shell before the program.
CliRun run_program(const std::string& program, const std::string& args, const std::string& stdout_redirect = "",
                   const std::string& prefix = "")
{
    const std::string out = temp_path("out.txt"), err = temp_path("err.txt");
    const std::string cmd = prefix + "'" + program + "' " + args + " " +
                            (stdout_redirect.empty() ? ">'" + out + "'" : stdout_redirect) + " 2>'" + err + "'";
    std::remove(out.c_str());
    const int raw = std::system(cmd.c_str());
    CliRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

CliRun run_cli(const std::string& args) { return run_program(KALVEX_CLI, args); }

// The two programs that read case files.
const char* const programs[] = {KALVEX_CLI, KALVEX_STANDIN};

std::string write_temp(const std::string& what, const std::string& text)
{
    const std::string path = temp_path(what);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string cases(const std::string& name) { return std::string("'") + KALVEX_CASES + "/" + name + "'"; }

int blocks(const std::string& out)
{
    int n = 0;
    for (std::size_t p = out.find("out0 ="); p != std::string::npos; p = out.find("out0 =", p + 1))
        ++n;
    return n;
}

TEST(Driver, GoodCaseFiles)
{
    for (const char* name : {"reference", "formats"}) {
        const CliRun r = run_cli(cases(std::string(name) + ".txt"));
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.out, slurp(std::string(KALVEX_CASES) + "/" + name + ".expected")) << name;
    }
}

TEST(Driver, DirectEvaluationPrintsTheSameBlocks)
{
    const CliRun fast = run_cli(cases("formats.txt"));
    const CliRun direct = run_cli("--direct " + cases("formats.txt"));
    EXPECT_EQ(direct.status, 0);
    EXPECT_EQ(direct.out, fast.out);
}

TEST(Driver, ReadsStandardInput)
{
    const CliRun r = run_cli("< " + cases("reference.txt"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, slurp(std::string(KALVEX_CASES) + "/reference.expected"));
    const CliRun dash = run_cli("- < " + cases("reference.txt"));
    EXPECT_EQ(dash.out, r.out);
}

TEST(Driver, BadCaseFiles)
{
    struct Bad {
        const char* file;
        const char* line;     // the line the message must name
        const char* message;  // what it must say
        int blocks;           // blocks of earlier good cases still printed
    };
    const Bad bad[] = {
        {"bad_unknown_key.txt", "line 14:", "unknown key 'Q3'", 1},
        {"bad_repeated_key.txt", "line 14:", "key P1 given twice", 1},
        {"bad_missing_key.txt", "line 20:", "has no key P7", 1},
        {"bad_not_a_number.txt", "line 19:", "'1.2x' is not a number", 1},
        {"bad_two_scalars.txt", "line 13:", "key P2 takes exactly one number; got 2", 1},
        {"bad_empty_scalar.txt", "line 12:", "key P1 takes exactly one number; got 0", 1},
        {"bad_no_equals.txt", "line 12:", "expected 'KEY = values'", 1},
        {"bad_short_array.txt", "line 21:", "array B has 2 numbers; count gives N = 3", 1},
        {"bad_first_case.txt", "line 2:", "has no key P2", 0},
    };
    for (const Bad& b : bad) {
        const CliRun r = run_cli(cases(b.file));
        EXPECT_EQ(r.status, 2) << b.file;
        EXPECT_NE(r.err.find(b.line), std::string::npos) << b.file << ": " << r.err;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << b.file << ": " << r.err;
        EXPECT_EQ(blocks(r.out), b.blocks) << b.file;
    }
}

TEST(Driver, UsageAndBadArguments)
{
    const CliRun help = run_cli("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: kalvex-cli"), std::string::npos);
    EXPECT_NE(help.out.find("P1 P2 P3 P4 P5 count P7 A B C"), std::string::npos);

    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);

    EXPECT_EQ(run_cli("--no-such-option").status, 2);
    EXPECT_EQ(run_cli(cases("reference.txt") + " " + cases("formats.txt")).status, 2);
}

TEST(Driver, VersionGivesTheBuildFacts)
{
    const CliRun r = run_program(KALVEX_CLI, "--version", "", "env -u KALVEX_THREADS ");
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> keys;
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        ASSERT_GT(line.size(), colon + 2) << "no value: " << line;
        keys.push_back(line.substr(0, colon));
    }
    // The field names of kalvex_version's struct and the keys of Python's
    // build_info().
    const std::vector<std::string> want = {"version", "host_api", "compiler", "vector_unit", "power_function",
                                           "max_threads", "entries"};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(r.out.rfind(std::string("version: ") + KALVEX_VERSION + "\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nhost_api: none (driver)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nmax_threads: 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nentries: kalvex-cli\n"), std::string::npos) << r.out;
}

// max_threads is the limit the cases would run with: --threads, or else
// KALVEX_THREADS as it is when the driver runs.
TEST(Driver, VersionGivesTheThreadLimitInForce)
{
    const struct {
        const char *args, *prefix, *limit;
    } runs[] = {
        {"--version", "KALVEX_THREADS=3 ", "3"},
        {"--version", "KALVEX_THREADS=999 ", "64"},
        {"--version", "KALVEX_THREADS=three ", "1"},
        {"--version", "KALVEX_THREADS=0 ", "1"},
        {"--threads 5 --version", "KALVEX_THREADS=3 ", "5"},
        {"--version --threads 2", "env -u KALVEX_THREADS ", "2"},
    };
    for (const auto& run : runs) {
        const CliRun r = run_program(KALVEX_CLI, run.args, "", run.prefix);
        EXPECT_EQ(r.status, 0) << run.prefix << run.args << ": " << r.err;
        EXPECT_NE(r.out.find(std::string("\nmax_threads: ") + run.limit + "\n"), std::string::npos)
            << run.prefix << run.args << ":\n" << r.out;
    }
}

// Every failure to open, read or write: status 1 and a message that names
// the file or stream and gives the system's reason. These passed for
// success, or for bad input, before.
TEST(Driver, InputOutputFailuresGiveStatusOne)
{
    struct Failure {
        std::string args, stdout_redirect, message;
    };
    const std::string dir = KALVEX_CASES;
    const std::string ref = cases("reference.txt");
    const Failure failures[] = {
        {"'" + dir + "'", "", "cannot read '" + dir + "': " + std::strerror(EISDIR)},
        {"<&-", "", std::string("cannot read standard input: ") + std::strerror(EBADF)},
        {"- <&-", "", std::string("cannot read standard input: ") + std::strerror(EBADF)},
        {ref, ">/dev/full", std::string("cannot write standard output: ") + std::strerror(ENOSPC)},
        {ref, ">&-", "cannot write standard output: "},
        {"--help", ">/dev/full", std::string("cannot write standard output: ") + std::strerror(ENOSPC)},
        {"--help", ">&-", "cannot write standard output: "},
        {"/nonexistent/kalvex/cases.txt", "",
         std::string("cannot open '/nonexistent/kalvex/cases.txt': ") + std::strerror(ENOENT)},
    };
    for (const char* program : programs)
        for (const Failure& f : failures) {
            const CliRun r = run_program(program, f.args, f.stdout_redirect);
            EXPECT_EQ(r.status, 1) << program << " " << f.args << " " << f.stdout_redirect << ": " << r.err;
            EXPECT_NE(r.err.find(f.message), std::string::npos)
                << program << " " << f.args << " " << f.stdout_redirect << ": " << r.err;
        }
    const CliRun version = run_program(KALVEX_CLI, "--version", ">/dev/full");
    EXPECT_EQ(version.status, 1);
}

// A write that fails part way (here at a file size limit) ends the run with
// status 1, and what was written before stays.
TEST(Driver, WriteFailureKeepsWhatWasWritten)
{
    const std::string want = slurp(std::string(KALVEX_CASES) + "/reference.expected");
    ASSERT_GT(want.size(), 512u);
    const std::string out = temp_path("limited.txt");
    for (const char* program : programs) {
        const CliRun r = run_program(program, cases("reference.txt"), ">'" + out + "'", "ulimit -f 1; trap '' XFSZ; ");
        const std::string written = slurp(out);
        EXPECT_EQ(r.status, 1) << program << ": " << r.err;
        EXPECT_NE(r.err.find(std::string("cannot write standard output: ") + std::strerror(EFBIG)), std::string::npos)
            << program << ": " << r.err;
        EXPECT_EQ(written, want.substr(0, 512)) << program;
    }
    std::remove(out.c_str());
}

TEST(Driver, ByteOrderMarkAtTheStartIsSkipped)
{
    const std::string bom = "\xEF\xBB\xBF";
    const std::string file =
        write_temp("bom.txt", bom + slurp(std::string(KALVEX_CASES) + "/reference.txt"));
    for (const char* program : programs) {
        const CliRun r = run_program(program, "'" + file + "'");
        EXPECT_EQ(r.status, 0) << program << ": " << r.err;
        EXPECT_EQ(r.out, slurp(std::string(KALVEX_CASES) + "/reference.expected")) << program;
    }
    const std::string calls = write_temp("bom_calls.txt", bom + slurp(std::string(KALVEX_CASES) + "/calls.txt"));
    const CliRun r = run_program(KALVEX_STANDIN, "--calls '" + calls + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, slurp(std::string(KALVEX_CASES) + "/calls.expected"));
    std::remove(file.c_str());
    std::remove(calls.c_str());
}

// A huge key or token gives a short message that says how much was cut.
TEST(Driver, HugeTokensAreCutInMessages)
{
    const std::string huge(100000, 'K');
    struct Huge {
        const char* program;
        std::string args, text;
    };
    const Huge inputs[] = {
        {KALVEX_CLI, "", huge + " = 1\n"},
        {KALVEX_CLI, "", "P1 = " + huge + "\n"},
        {KALVEX_STANDIN, "", huge + " = 1\n"},
        {KALVEX_STANDIN, "--calls", "in = " + huge + "\n"},
        {KALVEX_STANDIN, "--calls", "in = double " + huge + "\n"},
    };
    for (const Huge& h : inputs) {
        const std::string file = write_temp("huge.txt", h.text);
        const CliRun r = run_program(h.program, h.args + " '" + file + "'");
        EXPECT_EQ(r.status, 2) << h.program;
        EXPECT_LT(r.err.size(), 400u) << h.program << " " << h.args;
        EXPECT_NE(r.err.find("KKKK... (100000 bytes)'"), std::string::npos) << h.program << ": "
                                                                            << r.err.substr(0, 400);
        std::remove(file.c_str());
    }
}

// Numbers that do not fit under an address-space limit: status 4, a message
// naming the line and the key, and the blocks of the cases before printed.
// A limit of 20 MB fails on reading the 16 MB line, 50 MB on storing its
// numbers. Sanitizer builds reserve far more address space than any such
// limit allows, so they leave this out.
TEST(Driver, OutOfMemoryGivesStatusFour)
{
#if defined(KALVEX_SANITIZED_BUILD)
    GTEST_SKIP() << "sanitizer builds cannot run under ulimit -v";
#endif
    const std::string reference = slurp(std::string(KALVEX_CASES) + "/reference.txt");
    const std::string expected = slurp(std::string(KALVEX_CASES) + "/reference.expected");
    const std::string first_case = reference.substr(0, reference.find("\n\n") + 2);
    const std::string first_block = expected.substr(0, expected.find("\n\n") + 2);
    ASSERT_EQ(std::count(first_case.begin(), first_case.end(), '\n'), 12);
    std::string huge;
    huge.reserve(16000000);
    for (int k = 0; k < 4000000; ++k)
        huge += "0.5 ";
    const std::string file = write_temp(
        "oom.txt", first_case + "P1 = 0.3\nP2 = 0.6\nP3 = 0.05\nP4 = 0.5\nP5 = 0\ncount = 5\nP7 = 0.01\n"
                                "A = 1 2 3 4 5\nB = " + huge + "\nC = 1 2 3 4 5\n");
    const std::string calls = write_temp("oom_calls.txt", "in = double 1\n\nin = double " + huge + "\n");
    struct Limited {
        const char* program;
        std::string args, message;
        bool first_block;  // the block of the first case comes before
    };
    const Limited runs[] = {
        {KALVEX_CLI, "'" + file + "'", "line 21 (key B): out of memory ", true},
        {KALVEX_CLI, "< '" + file + "'", "<stdin>: line 21 (key B): out of memory ", true},
        {KALVEX_STANDIN, "'" + file + "'", "line 21 (key B): out of memory ", true},
        {KALVEX_STANDIN, "--calls '" + calls + "'", "line 3 (key in): out of memory ", false},
    };
    for (const char* limit : {"20000", "50000"})
        for (const Limited& l : runs) {
            const std::string what = std::string(l.program) + " " + l.args + " at ulimit -v " + limit;
            const CliRun r = run_program(l.program, l.args, "", std::string("ulimit -v ") + limit + "; ");
            EXPECT_EQ(r.status, 4) << what << ": " << r.err;
            EXPECT_NE(r.err.find(l.message), std::string::npos) << what << ": " << r.err;
            if (l.first_block)
                EXPECT_EQ(r.out, first_block) << what;
            else
                EXPECT_EQ(r.out.rfind("call at line 1: error kalvex:wrongInputCount", 0), 0u) << what << ": " << r.out;
        }
    // Without the limit the same files run.
    EXPECT_EQ(run_program(KALVEX_CLI, "'" + file + "'").status, 0);
    std::remove(file.c_str());
    std::remove(calls.c_str());
}

// Standard output a pipe whose reader goes away after a few bytes: the
// program ends by SIGPIPE without a message, also when it was started with
// SIGPIPE ignored.
TEST(Driver, ClosedPipeEndsBySigpipe)
{
    const std::string reference = slurp(std::string(KALVEX_CASES) + "/reference.txt");
    std::string many;
    for (int k = 0; k < 400; ++k)
        many += reference + "\n";
    const std::string file = write_temp("many.txt", many);
    const std::string err_file = temp_path("pipe_err.txt");
    for (const char* program : programs)
        for (bool ignored : {false, true}) {
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                if (ignored)
                    std::signal(SIGPIPE, SIG_IGN);
                ::dup2(fds[1], 1);
                const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(err, 2);
                ::close(fds[0]);
                ::close(fds[1]);
                ::execl(program, program, file.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(fds[1]);
            char head[10];
            EXPECT_EQ(::read(fds[0], head, sizeof head), static_cast<ssize_t>(sizeof head));
            ::close(fds[0]);
            int raw = 0;
            ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
            const std::string what = std::string(program) + (ignored ? ", started with SIGPIPE ignored" : "");
            EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGPIPE) << what << ": wait status " << raw;
            EXPECT_EQ(slurp(err_file), "") << what;
        }
    std::remove(file.c_str());
    std::remove(err_file.c_str());
}

// A generated case file for the threaded runs: many small cases with NaN,
// infinities, zeros, subnormals, zero and negative counts and arrays longer
// than the count, and a few large ones that fill a window by their size and
// use threads inside.
std::string generated_cases(int cases, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 0.0, -0.0,
                               std::numeric_limits<double>::denorm_min()};
    auto value = [&](double lo, double hi) {
        if (unit(rng) < 0.03)
            return specials[rng() % 6];
        return lo + (hi - lo) * unit(rng);
    };
    auto number = [](double v) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return std::string(buf);
    };
    std::string text;
    for (int k = 0; k < cases; ++k) {
        const int N = k % 97 == 5 ? 700 + static_cast<int>(rng() % 900) : static_cast<int>(rng() % 60) - 5;
        const int len = std::max(N, 0) + static_cast<int>(rng() % 3);
        text += "# case " + std::to_string(k + 1) + "\n";
        const char* names[] = {"P1", "P2", "P3", "P4", "P5"};
        const double lo[] = {-1.0, -0.4, 0.0, -1.2, -5.0}, hi[] = {1.0, 0.8, 0.3, 1.2, 5.0};
        for (int p = 0; p < 5; ++p)
            text += std::string(names[p]) + " = " + number(value(lo[p], hi[p])) + "\n";
        text += "count = " + number(N + (k % 3 == 0 ? 0.5 : 0.0)) + "\nP7 = " + number(value(-0.1, 0.1)) + "\n";
        for (const char* key : {"A", "B", "C"}) {
            text += std::string(key) + " =";
            for (int e = 0; e < len; ++e)
                text += " " + number(value(0.1, 2.0));
            text += "\n";
        }
        text += "\n";
    }
    return text;
}

// With more than one thread the cases run in windows through the batch:
// the output is byte for byte that of one thread, from a file, from
// standard input and from a pipe, for every way of asking for threads.
TEST(Driver, ThreadedRunsPrintTheBytesOfOneThread)
{
    const std::string file = write_temp("threads.txt", generated_cases(400, 17));
    const std::string q = "'" + file + "'";
    const CliRun one = run_cli("--threads 1 " + q);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(blocks(one.out), 400);
    EXPECT_EQ(run_cli(q).out, one.out);
    struct Run {
        std::string args, prefix;
    };
    const Run runs[] = {
        {"--threads 2 " + q, ""},
        {"--threads 3 " + q, ""},
        {"--threads auto " + q, ""},
        {q, "KALVEX_THREADS=4 "},
        {"--threads 4 < " + q, ""},
        {"--threads 4 -", "cat " + q + " | "},
    };
    for (const Run& r : runs) {
        const CliRun t = run_program(KALVEX_CLI, r.args, "", r.prefix);
        EXPECT_EQ(t.status, 0) << r.prefix << r.args << ": " << t.err;
        EXPECT_EQ(t.err, "") << r.prefix << r.args;
        EXPECT_TRUE(t.out == one.out) << r.prefix << r.args << ": the output differs from one thread's";
    }
    std::remove(file.c_str());
}

// A bad case in the middle stops a threaded run as it stops one thread:
// status 2, the same message, and exactly the blocks of the cases before it.
TEST(Driver, ThreadedRunStopsAtABadCase)
{
    const std::string head = generated_cases(70, 5);
    const std::string before = write_temp("bad_head.txt", head);
    const CliRun want = run_cli("'" + before + "'");
    ASSERT_EQ(blocks(want.out), 70);
    const std::string bad_cases[] = {
        "P1 = 1\nP2 = 0\nP3 = 0\nP4 = 0\nP5 = 0\ncount = 1\nP7 = 0\nA = x\nB = 1\nC = 1\n\n",
        "P1 = 1\nP2 = 0\nP3 = 0\nP4 = 0\nP5 = 0\ncount = 3\nP7 = 0\nA = 1\nB = 1\nC = 1\n\n",
    };
    for (const std::string& bad : bad_cases) {
        const std::string file = write_temp("bad_middle.txt", head + bad + generated_cases(30, 6));
        const CliRun one = run_cli("--threads 1 '" + file + "'");
        EXPECT_EQ(one.status, 2);
        EXPECT_EQ(one.out, want.out);
        for (const char* threads : {"2", "auto"}) {
            const CliRun t = run_cli(std::string("--threads ") + threads + " '" + file + "'");
            EXPECT_EQ(t.status, 2) << threads;
            EXPECT_EQ(t.err, one.err) << threads;
            EXPECT_TRUE(t.out == want.out) << threads << ": not the blocks of the 70 cases before";
        }
        std::remove(file.c_str());
    }
    std::remove(before.c_str());
}

// Standard input from a writer that waits for each case's block before it
// writes the next: with threads the block still comes, not only at the end.
TEST(Driver, ThreadedRunAnswersAWriterThatWaits)
{
    std::vector<std::string> cases, blocks_wanted;
    for (unsigned seed : {21u, 22u, 23u}) {
        cases.push_back(generated_cases(1, seed));
        const std::string file = write_temp("waiting.txt", cases.back());
        blocks_wanted.push_back(run_cli("'" + file + "'").out);
        std::remove(file.c_str());
        ASSERT_EQ(blocks(blocks_wanted.back()), 1);
    }
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
            ::close(fd);
        ::execl(KALVEX_CLI, KALVEX_CLI, "--threads", "4", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        ASSERT_EQ(::write(to_child[1], cases[k].data(), cases[k].size()), static_cast<ssize_t>(cases[k].size()));
        std::string got;
        while (got.size() < blocks_wanted[k].size()) {
            pollfd p{from_child[0], POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                break;
            char buf[4096];
            const ssize_t n = ::read(from_child[0], buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, blocks_wanted[k]) << "block of case " << k + 1 << " before the next case is written";
        if (got != blocks_wanted[k])
            break;
    }
    ::close(to_child[1]);
    ::close(from_child[0]);
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << "wait status " << raw;
}

// Output blocks: the text between blank lines, each as its lines.
std::vector<std::vector<std::string>> split_blocks(const std::string& out)
{
    std::vector<std::vector<std::string>> blocks_found(1);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            if (!blocks_found.back().empty())
                blocks_found.emplace_back();
        } else {
            blocks_found.back().push_back(line);
        }
    }
    if (blocks_found.back().empty())
        blocks_found.pop_back();
    return blocks_found;
}

// With --jacobian every block is the plain run's four lines, then d0 .. d3
// with 5, 65, 35 and 20 numbers, each printed as %.17g prints it (nan,
// inf and -inf as such); the counts of the generated cases.
TEST(Driver, JacobianBlocksExtendThePlainBlocks)
{
    const std::string file = write_temp("jacobian_format.txt", generated_cases(120, 41));
    const std::string q = "'" + file + "'";
    const CliRun plain = run_program(KALVEX_CLI, q, "", "env -u KALVEX_THREADS ");
    const CliRun jac = run_program(KALVEX_CLI, "--jacobian " + q, "", "env -u KALVEX_THREADS ");
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(jac.status, 0) << jac.err;
    EXPECT_EQ(jac.err, "");
    const auto want = split_blocks(plain.out), got = split_blocks(jac.out);
    ASSERT_EQ(want.size(), 120u);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(jac.out.compare(jac.out.size() - 2, 2, "\n\n"), 0) << "the last block ends with a blank line";
    const char* const names[] = {"d0", "d1", "d2", "d3"};
    const std::size_t counts[] = {5, 65, 35, 20};
    bool saw_nan = false, saw_finite = false;
    for (std::size_t b = 0; b < got.size(); ++b) {
        ASSERT_EQ(want[b].size(), 4u) << "block " << b + 1;
        ASSERT_EQ(got[b].size(), 8u) << "block " << b + 1;
        for (std::size_t l = 0; l < 4; ++l)
            EXPECT_EQ(got[b][l], want[b][l]) << "block " << b + 1 << ", line " << l + 1;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::string& line = got[b][4 + k];
            const std::string head = std::string(names[k]) + " = ";
            ASSERT_EQ(line.compare(0, head.size(), head), 0) << "block " << b + 1 << ": " << line;
            std::istringstream numbers(line.substr(head.size()));
            std::size_t n = 0;
            for (std::string tok; numbers >> tok; ++n) {
                if (tok == "nan") {
                    saw_nan = true;
                    continue;
                }
                char* end = nullptr;
                const double v = std::strtod(tok.c_str(), &end);
                ASSERT_EQ(*end, '\0') << "block " << b + 1 << ", " << names[k] << ": '" << tok << "'";
                char again[40];
                std::snprintf(again, sizeof again, "%.17g", v);
                EXPECT_EQ(tok, again) << "block " << b + 1 << ", " << names[k];
                saw_finite = saw_finite || std::isfinite(v);
            }
            EXPECT_EQ(n, counts[k]) << "block " << b + 1 << ", " << names[k];
            EXPECT_EQ(line.find("  "), std::string::npos) << "one space between numbers";
        }
    }
    EXPECT_TRUE(saw_nan && saw_finite) << "the generated cases give both NaN and finite partials";
    std::remove(file.c_str());
}

// --jacobian gives the bytes of one thread for every way of asking for
// threads (the cases then run through the batch with derivatives), and
// with --direct the same bytes again.
TEST(Driver, JacobianRunsPrintTheBytesOfOneThread)
{
    const std::string file = write_temp("jacobian_threads.txt", generated_cases(300, 43));
    const std::string q = "'" + file + "'";
    const CliRun one = run_program(KALVEX_CLI, "--jacobian --threads 1 " + q, "", "KALVEX_THREADS=4 ");
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(blocks(one.out), 300);
    struct Run {
        std::string args, prefix;
    };
    const Run runs[] = {
        {"--jacobian " + q, "env -u KALVEX_THREADS "},
        {"--jacobian --threads 4 " + q, ""},
        {"--threads auto --jacobian " + q, ""},
        {"--jacobian " + q, "KALVEX_THREADS=4 "},
        {"--jacobian " + q, "KALVEX_THREADS=auto "},
        {"--jacobian --threads 4 -", "cat " + q + " | "},
        {"--direct --jacobian " + q, "env -u KALVEX_THREADS "},
        {"--jacobian --direct --threads 4 " + q, ""},
    };
    for (const Run& r : runs) {
        const CliRun t = run_program(KALVEX_CLI, r.args, "", r.prefix);
        EXPECT_EQ(t.status, 0) << r.prefix << r.args << ": " << t.err;
        EXPECT_EQ(t.err, "") << r.prefix << r.args;
        EXPECT_TRUE(t.out == one.out) << r.prefix << r.args << ": the output differs from one thread's";
    }
    std::remove(file.c_str());
}

TEST(Driver, HelpDescribesJacobian)
{
    const CliRun help = run_cli("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("[--jacobian]"), std::string::npos) << help.out;
    for (const char* part : {"--jacobian", "P1, P2, P3, P4 and P7", "'d0 = ...' (5 numbers)", "'d1 = ...' (65)",
                             "(35)", "'d3 = ...' (20)"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
}

}  // namespace
