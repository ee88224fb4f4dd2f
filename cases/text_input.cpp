// Text helpers of the case and call file readers (see text_input.h).
//
// Numbers are read with std::from_chars, which gives the same doubles as
// strtod at a fraction of its cost. from_chars takes neither a leading '+'
// nor a "0x" prefix: both are taken off first. Every token it then does not
// read in full (inf and nan spellings, overflow and underflow, which it
// reports without a value, junk) goes to strtod itself, so the accepted
// tokens and their values are strtod's exactly. Both are correctly rounded,
// so they agree wherever from_chars succeeds.
#include "text_input.h"

#include <charconv>
#include <cstdlib>
#include <istream>
#include <new>

namespace kalvex {

namespace {

// White space within a line (what trim drops and what separates tokens:
// isspace in the C locale; a line holds no newline).
const char* const spaces = " \t\r\v\f";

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

const char* read_leading_number(const char* p, const char* end, double& v)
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

bool parse_number(std::string_view tok, double& v)
{
    if (tok.empty())
        return false;
    const char* const end = tok.data() + tok.size();
    if (read_leading_number(tok.data(), end, v) == end)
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

}  // namespace kalvex
