/*
 * Turns text into one Case at a time and result arrays back into text. CaseReader::next gathers
 * lines until a blank line or the end of the input closes the case, then checks that no key is
 * missing and that the arrays are long enough. A problem goes through fail into error_, which also
 * blocks later calls, so a caller that gets false must look at error(). Both directions share the
 * file's small text helpers.
 */
#include "cases.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <sstream>

#include "count.h"

namespace kalvex {

namespace {

// The order matters: key_names and the two pointer tables in next are indexed by it, and keys
// before K_A take one number while K_A and later take lists.
enum Key { K_P1, K_P2, K_P3, K_P4, K_P5, K_COUNT, K_P7, K_A, K_B, K_C, KEY_COUNT };
const char* const key_names[KEY_COUNT] = {"P1", "P2", "P3", "P4", "P5", "count", "P7", "A", "B", "C"};
const char* const key_list = "P1 P2 P3 P4 P5 count P7 A B C";

bool is_blank(const std::string& s)
{
    // '\r' counts as blank so that an empty line with CRLF ending still separates cases.
    return s.find_first_not_of(" \t\r\v\f") == std::string::npos;
}

bool is_comment(const std::string& s)
{
    // Only a leading '#' counts: in "P1 = 2 # x" the '#' reaches parse_number and is rejected.
    const auto p = s.find_first_not_of(" \t\r\v\f");
    return p != std::string::npos && s[p] == '#';
}

}  // namespace

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\v\f");
    if (b == std::string::npos)
        return std::string();
    const auto e = s.find_last_not_of(" \t\r\v\f");
    return s.substr(b, e - b + 1);
}

bool parse_number(const std::string& tok, double& v)
{
    // Without this, strtod would consume nothing, end would equal the token's end, and an empty
    // token would pass as 0.
    if (tok.empty())
        return false;
    char* end = nullptr;
    v = std::strtod(tok.c_str(), &end);
    // Overflow and underflow still give the nearest double (inf, 0 or a
    // subnormal), which is what the number says; only junk is an error.
    return end == tok.c_str() + tok.size();
}

CaseReader::CaseReader(std::istream& in) : in_(in) {}

bool CaseReader::fail(int line, const std::string& what)
{
    error_ = "line " + std::to_string(line) + ": " + what;
    return false;
}

bool CaseReader::next(Case& c)
{
    if (!error_.empty())
        return false;
    c = Case();
    bool seen[KEY_COUNT] = {};
    int seen_count = 0;
    int last_line = 0;
    std::string line;
    while (std::getline(in_, line)) {
        ++line_;
        if (is_blank(line)) {
            if (seen_count == 0)
                continue;
            // The blank line is consumed here, so the next call starts after it.
            break;
        }
        if (is_comment(line))
            continue;
        if (seen_count == 0)
            c.first_line = line_;
        // Blank and comment lines don't get here, so errors about the whole case point at its last
        // input line.
        last_line = line_;

        const auto eq = line.find('=');
        if (eq == std::string::npos)
            return fail(line_, "expected 'KEY = values' with KEY one of " + std::string(key_list));
        const std::string key = trim(line.substr(0, eq));
        int k = 0;
        while (k < KEY_COUNT && key != key_names[k])
            ++k;
        if (k == KEY_COUNT)
            return fail(line_, "unknown key '" + key + "'; expected one of " + key_list);
        if (seen[k])
            return fail(line_, "key " + key + " given twice in one case; each key appears exactly once");
        seen[k] = true;
        ++seen_count;

        std::vector<double> values;
        std::istringstream tokens(line.substr(eq + 1));
        std::string tok;
        while (tokens >> tok) {
            double v;
            if (!parse_number(tok, v))
                return fail(line_, "'" + tok + "' is not a number (for key " + key + ")");
            values.push_back(v);
        }
        if (k < K_A) {
            if (values.size() != 1)
                return fail(line_, "key " + key + " takes exactly one number; got " + std::to_string(values.size()));
            double* const scalars[] = {&c.P1, &c.P2, &c.P3, &c.P4, &c.P5, &c.count, &c.P7};
            *scalars[k] = values[0];
        } else {
            // "A =" leaves values empty, which is accepted here; whether that suffices is decided
            // once count is known.
            std::vector<double>* const arrays[] = {&c.A, &c.B, &c.C};
            *arrays[k - K_A] = std::move(values);
        }
    }
    if (seen_count == 0)
        return false;  // end of input
    for (int k = 0; k < KEY_COUNT; ++k)
        if (!seen[k])
            return fail(last_line, std::string("case starting at line ") + std::to_string(c.first_line) +
                                       " has no key " + key_names[k] + "; every case needs " + key_list);
    const std::int32_t n = convert_count(c.count);
    // With n = 3, arrays of 3 and 5 numbers pass and one of 2 fails; with n of 0 or less, even
    // empty arrays pass.
    if (n > 0) {
        const std::vector<double>* const arrays[] = {&c.A, &c.B, &c.C};
        for (int k = 0; k < 3; ++k)
            if (arrays[k]->size() < static_cast<std::size_t>(n))
                return fail(last_line, std::string("case starting at line ") + std::to_string(c.first_line) +
                                           ": array " + key_names[K_A + k] + " has " +
                                           std::to_string(arrays[k]->size()) + " numbers; count gives N = " +
                                           std::to_string(n) + ", so A, B and C need at least " +
                                           std::to_string(n) + " each");
    }
    return true;
}

std::string format_double(double v)
{
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    // The longest results, such as -1.2345678901234567e-308, take 24 characters, so 40 leaves
    // room.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string format_outputs(const CaseOutputs& o)
{
    std::string s;
    auto line = [&s](const char* name, const double* v, int n) {
        s += name;
        s += " =";
        for (int k = 0; k < n; ++k) {
            s += ' ';
            s += format_double(v[k]);
        }
        s += '\n';
    };
    // The lengths must match the array sizes in CaseOutputs, since the lambda sees only a pointer.
    line("out0", o.out0, 1);
    line("out1", o.out1, 13);
    line("out2", o.out2, 7);
    line("out3", o.out3, 4);
    s += '\n';
    return s;
}

}  // namespace kalvex
