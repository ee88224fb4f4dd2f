// Tests of kalvex-cli as a program: the case files kept in tests/cases, good
// and bad, standard input, and the usage text.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Each test builds shell arguments, runs the program at KALVEX_CLI as a child process and checks
// the exit status and the two streams that come back in a CliRun. The paths in those arguments
// come quoted from cases(), and slurp() reads both the captured streams and the stored expected
// output, so the comparisons are byte for byte. The capture file names differ between processes
// but not between calls, so runs within one process must follow one another.
struct CliRun {
    int status;
    std::string out, err;
};

std::string slurp(const std::string& path)
{
    // Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string,
    // not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the driver with a shell redirection, capturing both streams. The
// files are named for this process: ctest runs the tests side by side.
CliRun run_cli(const std::string& args)
{
    const std::string dir = ::testing::TempDir() + "kalvex_cli_" + std::to_string(::getpid());
    const std::string out = dir + "_out.txt", err = dir + "_err.txt";
    // The program and capture paths are quoted, but args goes in raw, so a test can pass options,
    // several files or a redirection such as "< file".
    const std::string cmd = std::string("'") + KALVEX_CLI + "' " + args + " >'" + out + "' 2>'" + err + "'";
    const int raw = std::system(cmd.c_str());
    // std::system returns a wait status, so the exit code has to be unpacked; -1 stands for a
    // shell that did not exit normally. Both files are read here, before they are removed.
    CliRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// The quotes are part of the result, so it fits a shell command but not slurp(), whose callers
// build the bare path themselves.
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
    // A lone "-" must read standard input just as giving no file name does.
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
        // A bad case must not cost the output of the good ones before it; with bad_first_case.txt
        // there are none, hence 0.
        EXPECT_EQ(blocks(r.out), b.blocks) << b.file;
    }
}

TEST(Driver, UsageAndBadArguments)
{
    const CliRun help = run_cli("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: kalvex-cli"), std::string::npos);
    EXPECT_NE(help.out.find("P1 P2 P3 P4 P5 count P7 A B C"), std::string::npos);

    EXPECT_EQ(run_cli("--no-such-option").status, 2);
    EXPECT_EQ(run_cli(cases("reference.txt") + " " + cases("formats.txt")).status, 2);
    const CliRun missing = run_cli("/nonexistent/kalvex/cases.txt");
    // Failing to open the file gives 1, apart from the 2 for bad arguments or bad case text.
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos);
}

}  // namespace
