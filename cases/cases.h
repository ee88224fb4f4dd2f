// Case files: the text format in which kalvex-cli, and the stand-in hosts,
// take their inputs and print their outputs.
//
// A case is one line per input, "KEY = values", keys P1 P2 P3 P4 P5 count P7
// A B C in any order, each exactly once. Scalars take one number; A, B, C
// zero or more. Numbers are anything strtod reads in full. Cases are
// separated by blank lines; a line starting with '#' is a comment. A UTF-8
// byte-order mark at the very start of the input is skipped.
#ifndef KALVEX_CASES_H
#define KALVEX_CASES_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kalvex {

struct Case {
    double P1 = 0, P2 = 0, P3 = 0, P4 = 0, P5 = 0;
    double count = 0;  // raw count, before conversion
    double P7 = 0;
    std::vector<double> A, B, C;
    std::int64_t first_line = 0;  // line of the case's first input
};

// The lines of a text stream, numbered with 64 bits, a leading UTF-8
// byte-order mark dropped. A stream that goes bad (a read error, which the
// stream's buffer reports by throwing) ends the lines as failed() rather
// than as the end of the input; a line too long for the memory there is
// ends them as out_of_memory(), with the line's number counted and the part
// read kept in the line.
class LineSource {
public:
    // first_line is the number of the first line read. Makes the stream
    // throw when it goes bad, so that a failed read and a failed allocation
    // can be told apart.
    explicit LineSource(std::istream& in, std::int64_t first_line = 1);
    // The next line without its newline; false at the end or on a failure.
    bool next(std::string& line);
    // Number of the last line read (first_line - 1 before any).
    std::int64_t number() const { return line_; }
    bool failed() const { return failed_; }
    bool out_of_memory() const { return out_of_memory_; }

private:
    std::istream& in_;
    std::int64_t first_;
    std::int64_t line_;
    bool failed_ = false;
    bool out_of_memory_ = false;
};

// The message for a line that ran out of memory: its number and, when the
// part read shows it, its key. Frees the line's storage first.
std::string memory_message(std::int64_t line, std::string& partial, const std::string& what);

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

// Text helpers shared by the readers of case and call files.

// s without leading and trailing white space.
std::string_view trim(std::string_view s);

// Splits off the next token of white-space separated text: false when rest
// holds no more tokens.
bool next_token(std::string_view& rest, std::string_view& tok);

// A whole token as a double: true exactly when strtod reads all of it, and
// then the same double.
bool parse_number(std::string_view tok, double& v);

// A piece of input quoted in a message: bytes outside printable ASCII as
// \xHH, and cut after max_echo bytes with the full length given, so that a
// huge or invisible token still gives a short, readable message.
constexpr std::size_t max_echo = 40;
std::string echo(std::string_view s);

}  // namespace kalvex

#endif
