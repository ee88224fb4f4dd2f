// kalvex_version's entry through the stand-in host: the version string, the
// build facts as a struct and as printed lines, the host API the entry was
// built for, the entries the build names, the thread limit in force when
// asked, the rejected calls, and no array left behind.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "about.h"
#include "standin.h"
#include "threads_env.h"
#include "version.h"

namespace {

// Builds text of a chosen shape, which row_text cannot. Characters fill the storage in the host's
// column-major order, so 7 by 1 puts "verbose" down a single column. Copying stops at the shorter
// of the text and rows * cols, so a long text cannot run past the array.
mxArray* char_array(const std::string& t, std::size_t rows, std::size_t cols)
{
    mxArray* a = standin::create(mxCHAR_CLASS, rows, cols);
    for (std::size_t k = 0; k < t.size() && k < rows * cols; ++k) {
        // Going through unsigned char keeps a byte above 127 from being sign-extended where char
        // is signed: 0xE9 stays 0x00E9 rather than becoming 0xFFE9.
        const std::uint16_t c = static_cast<unsigned char>(t[k]);
        // Host characters are 16 bits wide, so character k starts at byte 2 * k; the 'r' of
        // "verbose", k = 2, lands in bytes 4 and 5.
        std::memcpy(static_cast<unsigned char*>(standin::data(a)) + 2 * k, &c, sizeof c);
    }
    return a;
}

// The text ends at its first NUL, since it is passed as a C string.
mxArray* row_text(const std::string& t) { return mxCreateString(t.c_str()); }

// Each test starts with KALVEX_THREADS unset and leaves it as it found it.
struct Fixture : ::testing::Test {
    // Taken while the fixture is constructed, before the test body creates an array, so it is the
    // baseline TearDown compares with.
    std::size_t live_before = standin::live_arrays();
    // Owns every array handed to call() until TearDown destroys it.
    std::vector<mxArray*> inputs;
    // After SetUp changes the environment this pointer may no longer be readable, so later code
    // only tests it for null.
    const char* saved = std::getenv("KALVEX_THREADS");
    // Copies the text while it is still valid. Members are initialised in declaration order, so
    // this must stay below saved.
    std::string kept = saved ? saved : "";
    void SetUp() override { unsetenv("KALVEX_THREADS"); }
    void TearDown() override
    {
        // Inputs go first, so that the count below can differ only by arrays a test made and did
        // not release, such as outputs.
        for (mxArray* a : inputs)
            mxDestroyArray(a);
        EXPECT_EQ(standin::live_arrays(), live_before);
        // saved tells a variable that was set but empty from one that was unset; kept is empty in
        // both cases.
        if (saved)
            setenv("KALVEX_THREADS", kept.c_str(), 1);
        else
            unsetenv("KALVEX_THREADS");
    }
    // Takes ownership of the inputs whether the call succeeds or is rejected. Pass each array only
    // once per test, or TearDown would destroy it twice.
    standin::CallResult call(int nlhs, std::vector<mxArray*> in)
    {
        inputs.insert(inputs.end(), in.begin(), in.end());
        return standin::call(nlhs, std::vector<const mxArray*>(in.begin(), in.end()), 2);
    }
};

using VersionEntry = Fixture;

// The facts the entry takes from the build as they are.
const kalvex::BuildFacts build = kalvex::build_facts("", "", 0);

TEST_F(VersionEntry, NoInputGivesTheVersionString)
{
    // Asking for no output still yields one, as the host keeps a place for an unassigned result,
    // so both counts expect the same single array.
    for (int nlhs : {0, 1}) {
        standin::CallResult r = call(nlhs, {});
        ASSERT_TRUE(r.ok) << r.id << ": " << r.message;
        EXPECT_FALSE(r.overran);
        ASSERT_EQ(r.outputs.size(), 1u);
        ASSERT_NE(r.outputs[0], nullptr);
        EXPECT_EQ(standin::rows(r.outputs[0]), 1u);
        EXPECT_EQ(standin::text(r.outputs[0]), KALVEX_VERSION);
        standin::release(r);
    }
}

TEST_F(VersionEntry, VerboseWithAnOutputGivesTheFactsAsAStruct)
{
    standin::CallResult r = call(1, {row_text("verbose")});
    ASSERT_TRUE(r.ok) << r.id << ": " << r.message;
    const mxArray* s = r.outputs[0];
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(std::string(mxGetClassName(s)), "struct");
    // Comparing whole vectors fixes the order of the fields as well as their names.
    EXPECT_EQ(standin::field_names(s), (std::vector<std::string>{"version", "host_api", "compiler", "vector_unit",
                                                                  "power_function", "max_threads", "entries"}));
    const struct {
        const char* name;
        std::string expected;
    } texts[] = {{"version", KALVEX_VERSION},
                 {"host_api", "stand-in host"},
                 {"compiler", build.compiler},
                 {"vector_unit", build.vector_unit},
                 {"power_function", build.power_function},
                 {"entries", "kalvex, kalvex_batch, kalvex_jacobian, kalvex_version"}};
    for (const auto& t : texts) {
        const mxArray* f = standin::field(s, 0, t.name);
        ASSERT_NE(f, nullptr) << t.name;
        EXPECT_EQ(standin::text(f), t.expected) << t.name;
    }
    // Checked apart from the table because this field is a numeric double, not text.
    const mxArray* threads = standin::field(s, 0, "max_threads");
    ASSERT_NE(threads, nullptr);
    ASSERT_TRUE(mxIsDouble(threads));
    EXPECT_EQ(mxGetScalar(threads), 1.0);  // KALVEX_THREADS unset
    standin::release(r);
}

TEST_F(VersionEntry, VerboseWithoutAnOutputPrintsTheFacts)
{
    ::testing::internal::CaptureStdout();
    standin::CallResult r = call(0, {row_text("verbose")});
    // Capture ends before the first assertion, so an early return cannot leave stdout redirected.
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok) << r.id << ": " << r.message;
    EXPECT_EQ(r.outputs[0], nullptr);
    // The full text is compared, so a change to a label, its padding, the line order or the final
    // newline fails here.
    const std::string expected = std::string("kalvex ") + KALVEX_VERSION + "\n" +
                                 "  host API:        stand-in host\n" +
                                 "  compiler:        " + build.compiler + "\n" +
                                 "  vector unit:     " + build.vector_unit + "\n" +
                                 "  power function:  " + build.power_function + "\n" +
                                 "  threads:         at most 1\n" +
                                 "  entries:         kalvex, kalvex_batch, kalvex_jacobian, kalvex_version\n";
    EXPECT_EQ(printed, expected);
}

// The thread limit is KALVEX_THREADS's as it is at each call, as a call of
// kalvex would read it, in the struct and in the printed lines.
TEST_F(VersionEntry, ThreadLimitIsTheOneInForce)
{
    // Neighbouring rows differ in their limit, so a value remembered from the previous call would
    // show: "3" gives 3, then unset gives 1. "999" is capped at 64, while "0" and "three" fall
    // back to 1. The limit for "auto" is computed because it can depend on the machine.
    const struct {
        const char* value;  // null: unset
        double limit;
    } settings[] = {{"3", 3}, {nullptr, 1}, {"auto", static_cast<double>(kalvex::parse_thread_limit("auto"))},
                    {"999", 64},  {"0", 1},    {"three", 1}, {"7", 7}};
    for (const auto& t : settings) {
        const std::string what = t.value ? t.value : "unset";
        if (t.value)
            setenv("KALVEX_THREADS", t.value, 1);
        else
            unsetenv("KALVEX_THREADS");
        standin::CallResult r = call(1, {row_text("verbose")});
        ASSERT_TRUE(r.ok) << what << ": " << r.message;
        const mxArray* threads = standin::field(r.outputs[0], 0, "max_threads");
        ASSERT_NE(threads, nullptr);
        EXPECT_EQ(mxGetScalar(threads), t.limit) << what;
        // Released before r is reused below; overwriting it first would lose the struct and upset
        // the count in TearDown.
        standin::release(r);

        ::testing::internal::CaptureStdout();
        r = call(0, {row_text("verbose")});
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(r.ok) << what << ": " << r.message;
        // The closing newline makes the number match whole: without it, a limit of 7 would also be
        // found in "at most 70". The cast prints 3 rather than 3.000000.
        EXPECT_NE(printed.find("\n  threads:         at most " + std::to_string(static_cast<int>(t.limit)) + "\n"),
                  std::string::npos)
            << what << ":\n" << printed;
    }
}

TEST_F(VersionEntry, RejectedCalls)
{
    // Each row breaks one rule, so the expected identifier does not depend on the order of the
    // entry's checks. The column holds the right seven characters and is wrong only in shape. The
    // arrays are all created here, before the first call.
    const struct {
        const char* what;
        int nlhs;
        std::vector<mxArray*> in;
        const char* id;
    } cases[] = {
        {"two inputs", 1, {row_text("verbose"), row_text("verbose")}, "kalvex:wrongInputCount"},
        {"two outputs", 2, {}, "kalvex:tooManyOutputs"},
        {"two outputs, verbose", 2, {row_text("verbose")}, "kalvex:tooManyOutputs"},
        {"misspelt", 1, {row_text("verbos")}, "kalvex:unknownOption"},
        {"capital", 1, {row_text("Verbose")}, "kalvex:unknownOption"},
        {"trailing space", 1, {row_text("verbose ")}, "kalvex:unknownOption"},
        {"column of text", 1, {char_array("verbose", 7, 1)}, "kalvex:unknownOption"},
        {"empty text", 1, {row_text("")}, "kalvex:unknownOption"},
        {"a number", 1, {standin::scalar(1)}, "kalvex:unknownOption"},
    };
    // Only EXPECT checks are used in this loop: an early return would leave the inputs of later
    // rows unregistered, and so never destroyed.
    for (const auto& c : cases) {
        standin::CallResult r = call(c.nlhs, c.in);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.id, c.id) << c.what << ": " << r.message;
        EXPECT_FALSE(r.overran) << c.what;
        for (mxArray* o : r.outputs)
            EXPECT_EQ(o, nullptr) << c.what;
        standin::release(r);
    }
}

}  // namespace
