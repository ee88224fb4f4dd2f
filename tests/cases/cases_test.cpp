// Tests of the case and call file readers in process: numbers read and
// printed exactly as strtod and %.17g do, line numbers past 32 bits, the
// byte-order mark, cut echoes in messages, read failures that must not
// pass for the end of the input, and the block layout both readers share.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "calls.h"
#include "case_file.h"
#include "case_output.h"
#include "test_util.h"
#include "text_input.h"

namespace {

using kxtest::bits;
using kxtest::hex;

// ---- Numbers ----------------------------------------------------------------

TEST(CaseNumbers, ReadExactlyAsStrtod)
{
    using namespace std::string_literals;
    const std::string tokens[] = {
        // plain decimals, signs, short forms
        "0", "-0", "+0", "0.1", "-0.1", "+0.1", "1.", ".5", "-.5", "+.5", "00012", "1e5", "1E+05", "1e-5",
        "123456789012345678901234567890", "1e23", "8.5e-1",
        // halfway and just above halfway between 1 and its successor
        "1.00000000000000011102230246251565404236316680908203125",
        "1.000000000000000111022302462515654042363166809082031251",
        // the ends of the range: max, beyond it, min normal, subnormals, underflow
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1e309", "-1e309",
        "2.2250738585072014e-308", "2.2250738585072011e-308", "4.9406564584124654e-324", "5e-324", "-5e-324",
        "2.4703282292062328e-324", "2.4703282292062327e-324", "1e-400", "-1e-400", "1e-99999", "1e99999",
        // hex floats, rounding in hex, hex overflow and underflow
        "0x1.8p+1", "0X1.8P+1", "-0x1.8p+1", "+0x1p-1074", "0x1p-1075", "0x1.8p-1074", "0x.8", "0x1.", "0x10",
        "0xffffffffffffffffff", "0x1p1024", "0x1.fffffffffffff8p1023", "0x1.fffffffffffffp1023",
        "0x1.00000000000008p0", "0x1.00000000000018p0", "0x1.000000000000080001p0", "0x0.0000000000001p-1022",
        // non-finite spellings
        "nan", "NaN", "-nan", "+nan", "nan()", "nan(123)", "nan(0x7)", "nan(abc_1)", "inf", "-inf", "+inf",
        "INF", "infinity", "-Infinity",
        // junk strtod stops in, or does not start on
        "", "+", "-", ".", "e5", "1e", "1e+", "1.2x", "0x", "0xg", "0x-1", "0x+1", "0xinf", "0xnan", "0x1p",
        "0x1.8p+1x", "--1", "+-1", "-+1", "++1", "1_0", "1,5", "nan(", "nan(1", "infinit", "in", "1e5.5",
        "1..2", "\xd9\xa1", "1\0"s, "\0"s, "0x1p-"};
    for (const std::string& tok : tokens) {
        const std::string terminated(tok);
        char* end = nullptr;
        const double want = std::strtod(terminated.c_str(), &end);
        const bool want_ok = !tok.empty() && end == terminated.c_str() + tok.size();
        double got = 0;
        const bool ok = kalvex::parse_number(tok, got);
        EXPECT_EQ(ok, want_ok) << "token '" << kalvex::echo(tok) << "'";
        if (ok && want_ok) {
            EXPECT_EQ(bits(got), bits(want)) << "token '" << kalvex::echo(tok) << "': " << hex(got) << " vs "
                                             << hex(want);
        }
    }
}

// %.17g as the C library prints it, with the driver's spellings of the
// non-finite values.
std::string printf_17g(double v)
{
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

void expect_prints_like_printf(double v)
{
    const std::string text = kalvex::format_double(v);
    ASSERT_EQ(text, printf_17g(v)) << hex(v);
    double back = 0;
    ASSERT_TRUE(kalvex::parse_number(text, back)) << text;
    if (!std::isnan(v)) {
        ASSERT_EQ(bits(back), bits(v)) << text;
    }
}

TEST(CaseNumbers, PrintExactlyAsPrintf)
{
    const double awkward[] = {0.0, -0.0, 0.1, -0.1, 1e23, 5e-324, -5e-324, DBL_MIN, -DBL_MIN,
                              DBL_MAX, -DBL_MAX, 2.2250738585072009e-308, 1e-310, 0.5, 1.0 / 3, 2.0 / 3,
                              1.5, 100, 1e16, 1e17, 12345678901234567.0, 123456789012345678.0,
                              9007199254740992.0, 9007199254740994.0, 1e-4, 1e-5, 0.00012345678901234567,
                              1e21, 1e22, 1.7976931348623155e308, std::ldexp(1.0, -1022) * 0.75,
                              std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 99999999999999999.0,
                              0.30000000000000004, 1e300, 1e-300,
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    for (double v : awkward)
        expect_prints_like_printf(v);

    // Random bit patterns over the whole range, and random decimals of
    // ordinary size, as the outputs mostly are.
    std::mt19937_64 rng(20241222);
    for (int k = 0; k < 200000; ++k) {
        const std::uint64_t b = rng();
        double v;
        std::memcpy(&v, &b, sizeof v);
        expect_prints_like_printf(v);
        expect_prints_like_printf(std::ldexp(static_cast<double>(b >> 11), -53 + static_cast<int>(b % 40) - 20));
    }
}

// ---- Line numbers past 32 bits ------------------------------------------------

const char* const good_case =
    "P1 = 0.3\nP2 = 0.6\nP3 = 0.05\nP4 = 0.5\nP5 = 0\ncount = 2\nP7 = 0.01\nA = 1 2\nB = 1 2\nC = 1 2\n";

TEST(CaseLines, NumberedPast32Bits)
{
    for (const std::int64_t start : {std::int64_t(2147483647), std::int64_t(4294967296) + 5}) {
        // A comment, a good case on the next ten lines, a blank line, then a
        // bad key on the line after the bad case's first.
        std::istringstream in(std::string("# first\n") + good_case + "\nP1 = 1\nQ = 2\n");
        kalvex::CaseReader reader(in, start);
        kalvex::Case c;
        ASSERT_TRUE(reader.next(c)) << reader.error();
        EXPECT_EQ(c.first_line, start + 1);
        EXPECT_FALSE(reader.next(c));
        EXPECT_EQ(reader.error(), "line " + std::to_string(start + 13) + ": unknown key 'Q'; expected one of " +
                                      "P1 P2 P3 P4 P5 count P7 A B C");
        EXPECT_FALSE(reader.read_failed());

        std::istringstream calls("\n\nin = double 1\n\nin = float 2\n");
        standin::CallReader call_reader(calls, start);
        standin::CallSpec s;
        ASSERT_TRUE(call_reader.next(s)) << call_reader.error();
        EXPECT_EQ(s.first_line, start + 2);
        EXPECT_FALSE(call_reader.next(s));
        EXPECT_EQ(call_reader.error().rfind("line " + std::to_string(start + 4) + ": unknown class 'float'", 0), 0u)
            << call_reader.error();
    }
}

// ---- Byte-order mark ------------------------------------------------------------

TEST(CaseLines, ByteOrderMarkSkippedAtTheStartOnly)
{
    const std::string bom = "\xEF\xBB\xBF";
    {
        std::istringstream in(bom + good_case);
        kalvex::CaseReader reader(in);
        kalvex::Case c;
        ASSERT_TRUE(reader.next(c)) << reader.error();
        EXPECT_EQ(c.first_line, 1);
        EXPECT_EQ(c.P1, 0.3);
    }
    {
        // Elsewhere a mark is part of the text, and the message shows it.
        std::istringstream in("P1 = 0.3\n" + bom + "P2 = 0.6\n");
        kalvex::CaseReader reader(in);
        kalvex::Case c;
        EXPECT_FALSE(reader.next(c));
        EXPECT_NE(reader.error().find("line 2: unknown key '\\xef\\xbb\\xbfP2'"), std::string::npos) << reader.error();
    }
    {
        std::istringstream in(bom + "in = double 1\n");
        standin::CallReader reader(in);
        standin::CallSpec s;
        ASSERT_TRUE(reader.next(s)) << reader.error();
        EXPECT_EQ(s.inputs.size(), 1u);
    }
}

// ---- Echoes in messages ------------------------------------------------------------

TEST(CaseMessages, EchoesCutAndVisible)
{
    const std::string forty(40, 'k');
    EXPECT_EQ(kalvex::echo("Q3"), "Q3");
    EXPECT_EQ(kalvex::echo(forty), forty);
    EXPECT_EQ(kalvex::echo(forty + "x"), forty + "... (41 bytes)");
    EXPECT_EQ(kalvex::echo(std::string("a\x01\x7f\xc3\xa4", 5)), "a\\x01\\x7f\\xc3\\xa4");

    // A huge key, token or class gives a short message that says how long
    // the echoed text was.
    const std::string huge(1000000, 'Z');
    const std::string inputs[] = {huge + " = 1\n", "P1 = " + huge + "\n"};
    for (const std::string& text : inputs) {
        std::istringstream in(text);
        kalvex::CaseReader reader(in);
        kalvex::Case c;
        EXPECT_FALSE(reader.next(c));
        EXPECT_LT(reader.error().size(), 200u);
        EXPECT_NE(reader.error().find("'" + std::string(40, 'Z') + "... (1000000 bytes)'"), std::string::npos)
            << reader.error();
    }
    const std::string calls[] = {"in = " + huge + "\n", "in = double " + huge + "\n", huge + " = 1\n",
                                 "in = double:" + huge + "\n"};
    for (const std::string& text : calls) {
        std::istringstream in(text);
        standin::CallReader reader(in);
        standin::CallSpec s;
        EXPECT_FALSE(reader.next(s));
        EXPECT_LT(reader.error().size(), 300u);
        EXPECT_NE(reader.error().find(std::string(40, 'Z') + "... (1000000 bytes)'"), std::string::npos)
            << reader.error().substr(0, 300);
    }
}

// ---- Read failures ---------------------------------------------------------------

// Serves a text, then fails as a file buffer does on a read error: by
// throwing, which the stream turns into badbit.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string text) : text_(std::move(text))
    {
        setg(&text_[0], &text_[0], &text_[0] + text_.size());
    }

protected:
    int_type underflow() override { throw std::runtime_error("read error"); }

private:
    std::string text_;
};

TEST(CaseLines, ReadFailureIsNotTheEnd)
{
    struct Failure {
        std::string text;  // what is read before the failure
        int good;          // complete cases before it
        int line;          // the line the message names
    };
    const Failure failures[] = {
        {"", 0, 1},
        // A case is complete only at a blank line or the end of the input.
        {good_case, 0, 11},
        // The last line cut by the failure: read to the end, this would be
        // a complete case, and it must not run.
        {std::string(good_case).substr(0, std::strlen(good_case) - 3), 0, 10},
        {std::string(good_case) + "\n" + good_case, 1, 22},
    };
    for (const Failure& f : failures) {
        FailingBuffer buffer(f.text);
        std::istream in(&buffer);
        kalvex::CaseReader reader(in);
        kalvex::Case c;
        int good = 0;
        while (reader.next(c))
            ++good;
        EXPECT_EQ(good, f.good) << f.text;
        EXPECT_TRUE(reader.read_failed()) << f.text;
        EXPECT_EQ(reader.error(), "line " + std::to_string(f.line) + ": the input could not be read");
    }
    {
        FailingBuffer buffer("in = double 1\nin = double 2 3");
        std::istream in(&buffer);
        standin::CallReader reader(in);
        standin::CallSpec s;
        EXPECT_FALSE(reader.next(s));
        EXPECT_TRUE(reader.read_failed());
        EXPECT_EQ(reader.error(), "line 2: the input could not be read");
    }
}

// ---- The layout both readers share -------------------------------------------

// A file laid out from items: "B" a block's lines, "B#" the same with a
// comment after its first line, "X" a line with an unknown key, anything
// else a line as it stands. firsts gets the line of each block before the
// first "X", bad the line of that "X" (0 when none).
std::string lay_out(const std::vector<std::string>& items, const std::vector<std::string>& block, const char* eol,
                    std::vector<std::int64_t>& firsts, std::int64_t& bad)
{
    std::string text;
    std::int64_t line = 0;
    auto add = [&](const std::string& s) {
        text += s + eol;
        ++line;
    };
    for (const std::string& item : items) {
        if (item == "B" || item == "B#") {
            if (bad == 0)
                firsts.push_back(line + 1);
            for (std::size_t k = 0; k < block.size(); ++k) {
                add(block[k]);
                if (k == 0 && item == "B#")
                    add("  # within the block");
            }
        } else if (item == "X") {
            add("Q = 1");
            if (bad == 0)
                bad = line;
        } else {
            add(item);
        }
    }
    return text;
}

// Where blocks start and end and that an error stays, for either reader.
template <class Reader, class Block>
void check_layouts(const std::vector<std::string>& block)
{
    const std::vector<std::vector<std::string>> layouts = {
        {"B"},
        {"", "# before", "B", "", "", "B#", "", "# after", ""},
        // A line of white space only ends a block; a comment does not.
        {"B", " \t\r\v\f", "B#", "\t# indented comment", "", "B"},
        // Once a reader has failed, later blocks are not read.
        {"B", "", "X", "", "B"},
        {"B#", "", "X", "B", "", "B"},
    };
    for (const char* eol : {"\n", "\r\n"})
        for (const auto& items : layouts) {
            std::vector<std::int64_t> firsts;
            std::int64_t bad = 0;
            const std::string text = lay_out(items, block, eol, firsts, bad);
            std::istringstream in(text);
            Reader reader(in);
            Block b;
            std::vector<std::int64_t> got;
            while (reader.next(b))
                got.push_back(b.first_line);
            EXPECT_EQ(got, firsts) << text;
            EXPECT_FALSE(reader.read_failed()) << text;
            if (bad == 0) {
                EXPECT_EQ(reader.error(), "") << text;
                continue;
            }
            const std::string error = reader.error();
            EXPECT_EQ(error.rfind("line " + std::to_string(bad) + ": unknown key 'Q'; expected ", 0), 0u)
                << error << "\n" << text;
            EXPECT_FALSE(reader.next(b));
            EXPECT_EQ(reader.error(), error);
        }
}

TEST(CaseLines, BlocksCommentsAndErrorsAlikeInBothReaders)
{
    check_layouts<kalvex::CaseReader, kalvex::Case>({"P1 = 0.3", "P2 = 0.6", "P3 = 0.05", "P4 = 0.5", "P5 = 0",
                                                     "count = 2", "P7 = 0.01", "A = 1 2", "B = 1 2", "C = 1 2"});
    check_layouts<standin::CallReader, standin::CallSpec>({"nlhs = 1", "in = double 1", "in = double 1x2 3 4"});
}

}  // namespace
