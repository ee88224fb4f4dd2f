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

// Reads cases one by one. A reader that has reported an error stays failed.
class CaseReader {
public:
    // first_line is the number the reader gives the first line it reads.
    explicit CaseReader(std::istream& in, std::int64_t first_line = 1);
    // True and fills c with the next complete case; false at the end of the
    // input, on bad input or when the stream fails, in which case error()
    // says what and where.
    bool next(Case& c);
    const std::string& error() const { return error_; }
    // The reader stopped because the input could not be read, not because
    // it was bad; no case is returned from the part read before.
    bool read_failed() const { return lines_.failed(); }
    // The reader stopped because a line or its numbers did not fit in
    // memory; error() names the line and the key.
    bool out_of_memory() const { return out_of_memory_; }

private:
    bool fail(std::int64_t line, const std::string& what);
    bool no_memory(const std::string& message);
    // The steps of next: one "KEY = values" line at line `at` into c (seen
    // marks the keys given so far), the values of key k, and the checks of
    // a case whose last line has been read.
    bool read_entry(std::int64_t at, std::string_view line, Case& c, bool* seen);
    bool read_values(std::int64_t at, int k, std::string_view text, Case& c);
    bool check_complete(const Case& c, const bool* seen, std::int64_t last_line);
    LineSource lines_;
    bool out_of_memory_ = false;
    std::string line_;  // kept between lines and cases for its storage
    std::string error_;
};

}  // namespace kalvex

#endif
