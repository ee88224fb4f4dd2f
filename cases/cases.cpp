// Case files: reading cases and printing output blocks (format in cases.h).
//
// Numbers are read with std::from_chars and printed with std::to_chars, which
// give the same doubles and the same text as strtod and %.17g at a fraction
// of their cost. from_chars takes neither a leading '+' nor a "0x" prefix:
// both are taken off first. Every token it then does not read in full (inf
// and nan spellings, overflow and underflow, which it reports without a
// value, junk) goes to strtod itself, so the accepted tokens and their values
// are strtod's exactly. Both are correctly rounded, so they agree wherever
// from_chars succeeds.
#include "cases.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <new>

#include "count.h"

namespace kalvex {

namespace {

enum Key { K_P1, K_P2, K_P3, K_P4, K_P5, K_COUNT, K_P7, K_A, K_B, K_C, KEY_COUNT };
const char* const key_names[KEY_COUNT] = {"P1", "P2", "P3", "P4", "P5", "count", "P7", "A", "B", "C"};
const char* const key_list = "P1 P2 P3 P4 P5 count P7 A B C";

// White space within a line (what trim drops and what separates tokens:
// isspace in the C locale; a line holds no newline).
const char* const spaces = " \t\r\v\f";

bool is_space(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

bool is_hex_digit(char ch)
{
    return is_digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// The reference reading, on a terminated copy of the token.
bool parse_with_strtod(std::string_view tok, double& v)
{
    const std::string s(tok);
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    // Overflow and underflow still give the nearest double (inf, 0 or a
    // subnormal), which is what the number says; only junk is an error.
    return end == s.c_str() + s.size();
}

// Reads a number from the start of [p, end) with from_chars: returns the end
// of what it read, or nullptr where the text is not a form that from_chars
// reads as strtod does. A token is accepted here only if this reads all of
// it; anything else goes to strtod (parse_number).
const char* read_prefix(const char* p, const char* end, double& v)
{
    // from_chars takes neither a '+' nor a "0x" prefix: both are handled
    // here, the sign applied after reading (exact: negation commutes with
    // rounding to nearest).
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::chars_format format = std::chars_format::general;
    bool starts_well = p < end && (is_digit(*p) || *p == '.');
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        format = std::chars_format::hex;
        // from_chars would also take a sign, inf or nan after the prefix.
        starts_well = is_hex_digit(*p) || *p == '.';
    }
    if (!starts_well)
        return nullptr;
    double x;
    const auto r = std::from_chars(p, end, x, format);
    if (r.ec != std::errc())
        return nullptr;  // overflow and underflow too: strtod gives their value
    v = negative ? -x : x;
    return r.ptr;
}

const char utf8_bom[] = "\xEF\xBB\xBF";

}  // namespace

std::string_view trim(std::string_view s)
{
    const auto b = s.find_first_not_of(spaces);
    if (b == std::string_view::npos)
        return std::string_view();
    const auto e = s.find_last_not_of(spaces);
    return s.substr(b, e - b + 1);
}

bool next_token(std::string_view& rest, std::string_view& tok)
{
    std::size_t b = 0;
    while (b < rest.size() && is_space(rest[b]))
        ++b;
    if (b == rest.size()) {
        rest = std::string_view();
        return false;
    }
    std::size_t e = b;
    while (e < rest.size() && !is_space(rest[e]))
        ++e;
    tok = rest.substr(b, e - b);
    rest.remove_prefix(e);
    return true;
}

bool parse_number(std::string_view tok, double& v)
{
    if (tok.empty())
        return false;
    const char* const end = tok.data() + tok.size();
    if (read_prefix(tok.data(), end, v) == end)
        return true;
    return parse_with_strtod(tok, v);
}

std::string echo(std::string_view s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    const std::size_t n = s.size() < max_echo ? s.size() : max_echo;
    for (std::size_t k = 0; k < n; ++k) {
        const unsigned char ch = static_cast<unsigned char>(s[k]);
        if (ch >= 0x20 && ch < 0x7f) {
            out += static_cast<char>(ch);
        } else {
            out += "\\x";
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    if (n < s.size())
        out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}

LineSource::LineSource(std::istream& in, std::int64_t first_line)
    : in_(in), first_(first_line), line_(first_line - 1)
{
    in_.exceptions(std::ios::badbit);
}

bool LineSource::next(std::string& line)
{
    if (failed_ || out_of_memory_)
        return false;
    try {
        if (!std::getline(in_, line))
            return false;
    } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
        ++line_;
        return false;
    } catch (...) {  // the buffer's read failure, passed on as badbit
        failed_ = true;
        return false;
    }
    if (++line_ == first_ && line.compare(0, 3, utf8_bom) == 0)
        line.erase(0, 3);
    return true;
}

std::string memory_message(std::int64_t line, std::string& partial, const std::string& what)
{
    std::string key;
    const auto eq = partial.find('=');
    if (eq != std::string::npos && eq < 256)
        key = std::string(trim(std::string_view(partial).substr(0, eq)));
    std::string().swap(partial);
    std::string m = "line " + std::to_string(line);
    if (!key.empty())
        m += " (key " + echo(key) + ")";
    return m + ": out of memory " + what;
}

CaseReader::CaseReader(std::istream& in, std::int64_t first_line) : lines_(in, first_line) {}

bool CaseReader::fail(std::int64_t line, const std::string& what)
{
    error_ = "line " + std::to_string(line) + ": " + what;
    return false;
}

bool CaseReader::no_memory(const std::string& message)
{
    error_ = message;
    out_of_memory_ = true;
    return false;
}

namespace {

// A fresh case; the arrays keep their storage for the next one.
void reset(Case& c)
{
    c.P1 = c.P2 = c.P3 = c.P4 = c.P5 = c.count = c.P7 = 0;
    c.A.clear();
    c.B.clear();
    c.C.clear();
    c.first_line = 0;
}

// The arrays of c emptied and their storage given back.
void release_arrays(Case& c)
{
    for (std::vector<double>* a : {&c.A, &c.B, &c.C})
        std::vector<double>().swap(*a);
}

// The key named key, or KEY_COUNT for none.
int key_of(std::string_view key)
{
    int k = 0;
    while (k < KEY_COUNT && key != key_names[k])
        ++k;
    return k;
}

const char* skip_spaces(const char* p, const char* end)
{
    while (p < end && is_space(*p))
        ++p;
    return p;
}

const char* token_end(const char* p, const char* end)
{
    while (p < end && !is_space(*p))
        ++p;
    return p;
}

// The number of the token at p (not white space) into v; the end of the
// token, or null when it is not a number. Most tokens are numbers that
// from_chars reads up to the white space after them; the others are cut out
// and read whole.
const char* read_value(const char* p, const char* end, double& v)
{
    const char* q = read_prefix(p, end, v);
    if (q && (q == end || is_space(*q)))
        return q;
    q = token_end(p, end);
    return parse_number(std::string_view(p, static_cast<std::size_t>(q - p)), v) ? q : nullptr;
}

}  // namespace

bool CaseReader::read_values(std::int64_t at, int k, std::string_view text, Case& c)
{
    // Arrays fill their own vector; a scalar keeps its first number and
    // counts the rest for the message.
    std::vector<double>* const arrays[] = {&c.A, &c.B, &c.C};
    std::vector<double>* const values = k >= K_A ? arrays[k - K_A] : nullptr;
    const char* const name = key_names[k];
    double first = 0;
    std::size_t count = 0;
    const char* const end = text.data() + text.size();
    // Numbers that do not fit in memory end the reading with a message that
    // names the line and the key.
    try {
        for (const char* p = skip_spaces(text.data(), end); p != end; p = skip_spaces(p, end)) {
            double v;
            const char* const q = read_value(p, end, v);
            if (!q) {
                const std::string_view tok(p, static_cast<std::size_t>(token_end(p, end) - p));
                return fail(at, "'" + echo(tok) + "' is not a number (for key " + std::string(name) + ")");
            }
            p = q;
            if (values)
                values->push_back(v);
            else if (count == 0)
                first = v;
            ++count;
        }
    } catch (const std::bad_alloc&) {
        release_arrays(c);
        return no_memory(memory_message(at, line_, "storing its numbers (" + std::to_string(count) +
                                                       " stored)"));
    }
    if (values)
        return true;
    if (count != 1)
        return fail(at, "key " + std::string(name) + " takes exactly one number; got " +
                            std::to_string(count));
    double* const scalars[] = {&c.P1, &c.P2, &c.P3, &c.P4, &c.P5, &c.count, &c.P7};
    *scalars[k] = first;
    return true;
}

bool CaseReader::read_entry(std::int64_t at, std::string_view line, Case& c, bool* seen)
{
    const auto eq = line.find('=');
    if (eq == std::string_view::npos)
        return fail(at, "expected 'KEY = values' with KEY one of " + std::string(key_list));
    const std::string_view key = trim(line.substr(0, eq));
    const int k = key_of(key);
    if (k == KEY_COUNT)
        return fail(at, "unknown key '" + echo(key) + "'; expected one of " + key_list);
    if (seen[k])
        return fail(at, "key " + std::string(key_names[k]) +
                            " given twice in one case; each key appears exactly once");
    seen[k] = true;
    return read_values(at, k, line.substr(eq + 1), c);
}

bool CaseReader::check_complete(const Case& c, const bool* seen, std::int64_t last_line)
{
    auto start = [&c] { return "case starting at line " + std::to_string(c.first_line); };
    for (int k = 0; k < KEY_COUNT; ++k)
        if (!seen[k])
            return fail(last_line, start() + " has no key " + key_names[k] + "; every case needs " +
                                       key_list);
    const std::int32_t n = convert_count(c.count);
    if (n <= 0)
        return true;
    const std::vector<double>* const arrays[] = {&c.A, &c.B, &c.C};
    for (int k = 0; k < 3; ++k)
        if (arrays[k]->size() < static_cast<std::size_t>(n))
            return fail(last_line, start() + ": array " + key_names[K_A + k] + " has " +
                                       std::to_string(arrays[k]->size()) +
                                       " numbers; count gives N = " + std::to_string(n) +
                                       ", so A, B and C need at least " + std::to_string(n) +
                                       " each");
    return true;
}

bool CaseReader::next(Case& c)
{
    if (!error_.empty())
        return false;
    reset(c);
    bool seen[KEY_COUNT] = {};
    int seen_count = 0;
    std::int64_t last_line = 0;
    while (lines_.next(line_)) {
        const std::int64_t at = lines_.number();
        const std::string_view t = trim(line_);
        if (t.empty() && seen_count > 0)
            break;  // the blank line after a case
        if (t.empty() || t[0] == '#')
            continue;
        if (seen_count++ == 0)
            c.first_line = at;
        last_line = at;
        if (!read_entry(at, line_, c, seen))
            return false;
    }
    if (lines_.out_of_memory()) {
        release_arrays(c);
        return no_memory(memory_message(lines_.number(), line_, "reading the line"));
    }
    if (lines_.failed())
        return fail(lines_.number() + 1, "the input could not be read");
    if (seen_count == 0)
        return false;  // end of input
    return check_complete(c, seen, last_line);
}

void append_double(std::string& s, double v)
{
    if (std::isnan(v)) {
        s += "nan";
    } else if (std::isinf(v)) {
        s += v < 0 ? "-inf" : "inf";
    } else {
        // As %.17g: 17 significant digits, the shorter of fixed and
        // exponent notation, trailing zeros dropped.
        char buf[40];
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
        s.append(buf, r.ptr);
    }
}

std::string format_double(double v)
{
    std::string s;
    append_double(s, v);
    return s;
}

std::string format_outputs(const CaseOutputs& o)
{
    std::string s;
    s.reserve(26 * 25 + 40);
    auto line = [&s](const char* name, const double* v, int n) {
        s += name;
        s += " =";
        for (int k = 0; k < n; ++k) {
            s += ' ';
            append_double(s, v[k]);
        }
        s += '\n';
    };
    line("out0", o.out0, 1);
    line("out1", o.out1, 13);
    line("out2", o.out2, 7);
    line("out3", o.out3, 4);
    s += '\n';
    return s;
}

}  // namespace kalvex
