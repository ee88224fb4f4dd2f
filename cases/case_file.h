// Case files: the text format in which kalvex-cli, and the stand-in hosts,
// take their inputs (their output blocks: case_output.h).
//
// A case is one line per input, "KEY = values", keys P1 P2 P3 P4 P5 count P7
// A B C in any order, each exactly once. Scalars take one number; A, B, C
// zero or more. Numbers are anything strtod reads in full. Cases are
// separated by blank lines; a line starting with '#' is a comment. A UTF-8
// byte-order mark at the very start of the input is skipped.
#ifndef KALVEX_CASE_FILE_H
#define KALVEX_CASE_FILE_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "text_input.h"

namespace kalvex {

struct Case {
    double P1 = 0, P2 = 0, P3 = 0, P4 = 0, P5 = 0;
    double count = 0;  // raw count, before conversion
    double P7 = 0;
    std::vector<double> A, B, C;
    std::int64_t first_line = 0;  // line of the case's first input
};

// Reads cases one by one, on the skeleton the call reader uses too
// (BlockReader: next, error, read_failed and out_of_memory).
class CaseReader : public BlockReader<CaseReader, Case> {
public:
    // first_line is the number the reader gives the first line it reads.
    explicit CaseReader(std::istream& in, std::int64_t first_line = 1) : BlockReader(in, first_line) {}

private:
    friend class BlockReader<CaseReader, Case>;
    // The steps of next: a fresh case, one "KEY = values" line at line `at`
    // into c, the values of key k, the checks of a case whose last line has
    // been read, and its arrays given back.
    void begin(Case& c);
    bool entry(std::int64_t at, std::string_view line, Case& c);
    bool read_values(std::int64_t at, int k, std::string_view text, Case& c);
    bool finish(const Case& c, std::int64_t last_line);
    void drop(Case& c);
    unsigned seen_ = 0;  // bit k: key k given in this case
};

}  // namespace kalvex

#endif
