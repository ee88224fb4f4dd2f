// Fuzz target for the case-file reader: any bytes give cases or a clean
// error. Every case read is run through the kernel on arrays of exactly the
// size the reader produced, its output block is checked for shape, and the
// case written back in the same format must read back to the same doubles.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "case_file.h"
#include "case_output.h"
#include "count.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "kalvex.h"

namespace {

// Cases with a larger count are skipped: the kernel is quadratic in it.
constexpr std::int32_t max_count = 300;

// A heap block of exactly v.size() doubles (a vector may hold spare room
// that would hide a read past its end).
std::unique_ptr<double[]> exact_copy(const std::vector<double>& v)
{
    if (v.empty())
        return nullptr;
    std::unique_ptr<double[]> p(new double[v.size()]);
    for (std::size_t k = 0; k < v.size(); ++k)
        p[k] = v[k];
    return p;
}

void write_values(std::string& s, const char* key, const double* v, std::size_t n)
{
    s += key;
    s += " =";
    for (std::size_t k = 0; k < n; ++k) {
        s += ' ';
        s += kalvex::format_double(v[k]);
    }
    s += '\n';
}

std::string write_case(const kalvex::Case& c)
{
    std::string s;
    const double scalars[] = {c.P1, c.P2, c.P3, c.P4, c.P5, c.count, c.P7};
    const char* const names[] = {"P1", "P2", "P3", "P4", "P5", "count", "P7"};
    for (int k = 0; k < 7; ++k)
        write_values(s, names[k], &scalars[k], 1);
    write_values(s, "A", c.A.data(), c.A.size());
    write_values(s, "B", c.B.data(), c.B.size());
    write_values(s, "C", c.C.data(), c.C.size());
    return s;
}

void check_same_values(const std::vector<double>& a, const std::vector<double>& b, const char* key)
{
    KXFUZZ_CHECK(a.size() == b.size(), "array %s: %zu numbers read back as %zu", key, a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        KXFUZZ_CHECK(kxfuzz::same(a[k], b[k]), "array %s[%zu]: %a read back as %a", key, k, a[k], b[k]);
}

// The case printed with format_double and read again gives the same doubles.
void check_round_trip(const kalvex::Case& c)
{
    std::istringstream text(write_case(c));
    kalvex::CaseReader again(text);
    kalvex::Case d;
    KXFUZZ_CHECK(again.next(d), "a case written back does not read: %s", again.error().c_str());
    const double x[] = {c.P1, c.P2, c.P3, c.P4, c.P5, c.count, c.P7};
    const double y[] = {d.P1, d.P2, d.P3, d.P4, d.P5, d.count, d.P7};
    for (int k = 0; k < 7; ++k)
        KXFUZZ_CHECK(kxfuzz::same(x[k], y[k]), "scalar %d: %a read back as %a", k + 1, x[k], y[k]);
    check_same_values(c.A, d.A, "A");
    check_same_values(c.B, d.B, "B");
    check_same_values(c.C, d.C, "C");
    KXFUZZ_CHECK(!again.next(d) && again.error().empty(), "one case written back reads as more");
}

// Four lines "outK = v ..." with 1, 13, 7, 4 numbers, then a blank line.
void check_block(const std::string& block)
{
    std::istringstream lines(block);
    const char* const names[] = {"out0", "out1", "out2", "out3"};
    const int counts[] = {kalvex::OUT0_LEN, kalvex::OUT1_LEN, kalvex::OUT2_LEN, kalvex::OUT3_LEN};
    std::string line;
    for (int k = 0; k < 4; ++k) {
        KXFUZZ_CHECK(std::getline(lines, line), "output block ends before %s", names[k]);
        std::istringstream tokens(line);
        std::string name, eq, tok;
        tokens >> name >> eq;
        KXFUZZ_CHECK(name == names[k] && eq == "=", "bad output line '%s'", line.c_str());
        int n = 0;
        while (tokens >> tok) {
            char* end = nullptr;
            std::strtod(tok.c_str(), &end);
            KXFUZZ_CHECK(*end == '\0', "output '%s' does not read as a number", tok.c_str());
            ++n;
        }
        KXFUZZ_CHECK(n == counts[k], "%s has %d numbers, expected %d", names[k], n, counts[k]);
    }
    KXFUZZ_CHECK(std::getline(lines, line) && line.empty(), "output block lacks its closing blank line");
    KXFUZZ_CHECK(!std::getline(lines, line), "output block has more than four lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    kalvex::CaseReader reader(text);
    kalvex::Case c;
    while (reader.next(c)) {
        KXFUZZ_CHECK(reader.error().empty(), "a case was returned after an error");
        KXFUZZ_CHECK(c.first_line > 0, "case without a first line");
        const std::int32_t N = kalvex::convert_count(c.count);
        if (N > max_count)
            return 0;
        if (N > 0)
            KXFUZZ_CHECK(c.A.size() >= static_cast<std::size_t>(N) && c.B.size() >= static_cast<std::size_t>(N) &&
                             c.C.size() >= static_cast<std::size_t>(N),
                         "case at line %lld accepted with count %d but arrays of %zu, %zu, %zu",
                         static_cast<long long>(c.first_line),
                         static_cast<int>(N), c.A.size(), c.B.size(), c.C.size());
        check_round_trip(c);

        const auto A = exact_copy(c.A), B = exact_copy(c.B), C = exact_copy(c.C);
        kalvex::CaseOutputs o;
        kalvex::run_moment_kernel(c.P1, c.P2, c.P3, c.P4, c.P5, N, c.P7, A.get(), B.get(), C.get(),
                                  o.out0, o.out1, o.out2, o.out3);
        check_block(kalvex::format_outputs(o));
    }
    if (!reader.error().empty()) {
        const std::string first = reader.error();
        KXFUZZ_CHECK(first.compare(0, 5, "line ") == 0, "error without a line number: %s", first.c_str());
        KXFUZZ_CHECK(!reader.next(c) && reader.error() == first, "a failed reader read on");
    }
    return 0;
}
