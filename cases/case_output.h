// Output blocks: how kalvex-cli, and the stand-in hosts in its place, print
// the outputs of one case.
#ifndef KALVEX_CASE_OUTPUT_H
#define KALVEX_CASE_OUTPUT_H

#include <string>

namespace kalvex {

// Outputs of one case.
struct CaseOutputs {
    double out0[1];
    double out1[13];
    double out2[7];
    double out3[4];
};

// Partials of the outputs of one case with respect to P1, P2, P3, P4, P7:
// five a row, one row per element.
struct CaseJacobian {
    double d0[1 * 5];
    double d1[13 * 5];
    double d2[7 * 5];
    double d3[4 * 5];
};

// Prints one output block: four lines "outK = ..." and a blank line. Finite
// values print as %.17g does, so they read back to the same double;
// non-finite ones print as nan, inf, -inf on every platform.
std::string format_outputs(const CaseOutputs& o);

// Prints one output block with its partials: the four lines "outK = ...",
// then four lines "dK = ..." (5, 65, 35 and 20 numbers: element 1's five
// partials, then element 2's, ...), then a blank line.
std::string format_outputs(const CaseOutputs& o, const CaseJacobian& d);

// One double as format_outputs prints it.
std::string format_double(double v);
void append_double(std::string& s, double v);

}  // namespace kalvex

#endif
