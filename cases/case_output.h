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

// Prints one output block: four lines "outK = ..." and a blank line. Finite
// values print as %.17g does, so they read back to the same double;
// non-finite ones print as nan, inf, -inf on every platform.
std::string format_outputs(const CaseOutputs& o);

// One double as format_outputs prints it.
std::string format_double(double v);
void append_double(std::string& s, double v);

}  // namespace kalvex

#endif
