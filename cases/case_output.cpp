// Output blocks (see case_output.h). Numbers are printed with std::to_chars,
// which gives the same text as %.17g at a fraction of its cost.
#include "case_output.h"

#include <charconv>
#include <cmath>

namespace kalvex {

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

namespace {

void append_line(std::string& s, const char* name, const double* v, int n)
{
    s += name;
    s += " =";
    for (int k = 0; k < n; ++k) {
        s += ' ';
        append_double(s, v[k]);
    }
    s += '\n';
}

void append_outputs(std::string& s, const CaseOutputs& o)
{
    append_line(s, "out0", o.out0, 1);
    append_line(s, "out1", o.out1, 13);
    append_line(s, "out2", o.out2, 7);
    append_line(s, "out3", o.out3, 4);
}

}  // namespace

std::string format_outputs(const CaseOutputs& o)
{
    std::string s;
    s.reserve(26 * 25 + 40);
    append_outputs(s, o);
    s += '\n';
    return s;
}

std::string format_outputs(const CaseOutputs& o, const CaseJacobian& d)
{
    std::string s;
    s.reserve(26 * 150 + 80);
    append_outputs(s, o);
    append_line(s, "d0", d.d0, 1 * 5);
    append_line(s, "d1", d.d1, 13 * 5);
    append_line(s, "d2", d.d2, 7 * 5);
    append_line(s, "d3", d.d3, 4 * 5);
    s += '\n';
    return s;
}

}  // namespace kalvex
