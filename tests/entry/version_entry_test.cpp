// kalvex_version's entry through the stand-in host: the version string, the
// build facts as a struct and as printed lines, the host API the entry was
// built for, the rejected calls, and no array left behind.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "about.h"
#include "standin.h"
#include "version.h"

namespace {

mxArray* char_array(const std::string& t, std::size_t rows, std::size_t cols)
{
    mxArray* a = standin::create(mxCHAR_CLASS, rows, cols);
    for (std::size_t k = 0; k < t.size() && k < rows * cols; ++k) {
        const std::uint16_t c = static_cast<unsigned char>(t[k]);
        std::memcpy(static_cast<unsigned char*>(standin::data(a)) + 2 * k, &c, sizeof c);
    }
    return a;
}

mxArray* row_text(const std::string& t) { return mxCreateString(t.c_str()); }

struct Fixture : ::testing::Test {
    std::size_t live_before = standin::live_arrays();
    std::vector<mxArray*> inputs;
    void TearDown() override
    {
        for (mxArray* a : inputs)
            mxDestroyArray(a);
        EXPECT_EQ(standin::live_arrays(), live_before);
    }
    standin::CallResult call(int nlhs, std::vector<mxArray*> in)
    {
        inputs.insert(inputs.end(), in.begin(), in.end());
        return standin::call(nlhs, std::vector<const mxArray*>(in.begin(), in.end()), 2);
    }
};

using VersionEntry = Fixture;

TEST_F(VersionEntry, NoInputGivesTheVersionString)
{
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
    EXPECT_EQ(standin::field_names(s), (std::vector<std::string>{"version", "host_api", "compiler", "vector_unit",
                                                                  "power_function", "max_threads", "entries"}));
    const struct {
        const char* name;
        std::string expected;
    } texts[] = {{"version", KALVEX_VERSION},
                 {"host_api", "stand-in host"},
                 {"compiler", kalvex::compiler_string()},
                 {"vector_unit", kalvex::lane_unit_string()},
                 {"power_function", kalvex::power_function_string()},
                 {"entries", "kalvex, kalvex_batch, kalvex_version"}};
    for (const auto& t : texts) {
        const mxArray* f = standin::field(s, 0, t.name);
        ASSERT_NE(f, nullptr) << t.name;
        EXPECT_EQ(standin::text(f), t.expected) << t.name;
    }
    const mxArray* threads = standin::field(s, 0, "max_threads");
    ASSERT_NE(threads, nullptr);
    ASSERT_TRUE(mxIsDouble(threads));
    EXPECT_EQ(mxGetScalar(threads), static_cast<double>(kalvex::max_thread_count()));
    standin::release(r);
}

TEST_F(VersionEntry, VerboseWithoutAnOutputPrintsTheFacts)
{
    ::testing::internal::CaptureStdout();
    standin::CallResult r = call(0, {row_text("verbose")});
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok) << r.id << ": " << r.message;
    EXPECT_EQ(r.outputs[0], nullptr);
    const std::string expected = std::string("kalvex ") + KALVEX_VERSION + "\n" +
                                 "  host API:        stand-in host\n" +
                                 "  compiler:        " + kalvex::compiler_string() + "\n" +
                                 "  vector unit:     " + kalvex::lane_unit_string() + "\n" +
                                 "  power function:  " + kalvex::power_function_string() + "\n" +
                                 "  threads:         at most " + std::to_string(kalvex::max_thread_count()) + "\n" +
                                 "  entries:         kalvex, kalvex_batch, kalvex_version\n";
    EXPECT_EQ(printed, expected);
}

TEST_F(VersionEntry, RejectedCalls)
{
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
