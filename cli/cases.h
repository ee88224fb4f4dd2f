// Case files: the text format in which kalvex-cli, and the stand-in hosts,
// take their inputs and print their outputs.
//
// A case is one line per input, "KEY = values", keys P1 P2 P3 P4 P5 count P7
// A B C in any order, each exactly once. Scalars take one number; A, B, C
// zero or more. Numbers are anything strtod reads in full. Cases are
// separated by blank lines; a line starting with '#' is a comment.
#ifndef KALVEX_CASES_H
#define KALVEX_CASES_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace kalvex {

struct Case {
    double P1 = 0, P2 = 0, P3 = 0, P4 = 0, P5 = 0;
    double count = 0;  // raw count, before conversion
    double P7 = 0;
    std::vector<double> A, B, C;
    int first_line = 0;  // line of the case's first input
};

// Reads cases one by one. A reader that has reported an error stays failed.
class CaseReader {
public:
    explicit CaseReader(std::istream& in);
    // True and fills c with the next complete case; false at the end of the
    // input or on bad input, in which case error() says what and where.
    bool next(Case& c);
    const std::string& error() const { return error_; }

private:
    bool fail(int line, const std::string& what);
    std::istream& in_;
    int line_ = 0;
    std::string error_;
};

// Outputs of one case.
struct CaseOutputs {
    double out0[1];
    double out1[13];
    double out2[7];
    double out3[4];
};

// Prints one output block: four lines "outK = ..." and a blank line. Finite
// values use %.17g, so they read back to the same double; non-finite ones
// print as nan, inf, -inf on every platform.
std::string format_outputs(const CaseOutputs& o);

// One double as format_outputs prints it.
std::string format_double(double v);

// Text helpers shared by the readers of case and call files: s without
// leading and trailing white space; a whole token as a double (false unless
// strtod reads all of it).
std::string trim(const std::string& s);
bool parse_number(const std::string& tok, double& v);

}  // namespace kalvex

#endif
