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
