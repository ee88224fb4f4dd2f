// Thread limits as KALVEX_THREADS and kalvex-cli --threads give them.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "threads_env.h"

namespace {

// Limits as KALVEX_THREADS and --threads give them.
TEST(ThreadLimit, Text)
{
    const int cpus = kalvex::available_cpu_count();
    EXPECT_GE(cpus, 1);
    // A result of 0 marks text that is refused, including signs, spaces and wrong case. Numbers
    // above 64 are cut to 64, even one too long for 64 bits, and "064" reads as decimal 64, not
    // octal 52.
    const struct {
        const char* text;
        int limit;
    } table[] = {
        {"1", 1},   {"2", 2},   {"15", 15}, {"064", 64}, {"65", 64}, {"99999999999999999999", 64},
        {"0", 0},   {"", 0},    {"-1", 0},  {" 4", 0},   {"4 ", 0},  {"4x", 0},
        {"+4", 0},  {"AUTO", 0}, {"auto ", 0},
    };
    for (const auto& row : table)
        EXPECT_EQ(kalvex::parse_thread_limit(row.text), row.limit) << "'" << row.text << "'";
    EXPECT_EQ(kalvex::parse_thread_limit("auto"), cpus < 64 ? cpus : 64);
    EXPECT_EQ(kalvex::parse_thread_limit(nullptr), 0);

    const char* saved = std::getenv("KALVEX_THREADS");
    // Copied before the first change, since setenv and unsetenv may invalidate the pointer getenv
    // returned.
    const std::string keep = saved ? saved : "";
    unsetenv("KALVEX_THREADS");
    EXPECT_EQ(kalvex::thread_limit_from_environment(), 1);
    setenv("KALVEX_THREADS", "5", 1);
    EXPECT_EQ(kalvex::thread_limit_from_environment(), 5);
    // Text the parser refuses with 0 becomes a limit of 1 here, the same as an unset variable.
    setenv("KALVEX_THREADS", "five", 1);
    EXPECT_EQ(kalvex::thread_limit_from_environment(), 1);
    setenv("KALVEX_THREADS", "auto", 1);
    EXPECT_EQ(kalvex::thread_limit_from_environment(), cpus < 64 ? cpus : 64);
    // Only tested for null here, which keeps a variable set to empty distinct from an unset one.
    if (saved)
        setenv("KALVEX_THREADS", keep.c_str(), 1);
    else
        unsetenv("KALVEX_THREADS");
}

}  // namespace
