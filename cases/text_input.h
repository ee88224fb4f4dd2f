// Text helpers shared by the readers of case and call files: numbered lines,
// tokens, numbers read exactly as strtod reads them, and the quoting of
// input in messages.
#ifndef KALVEX_TEXT_INPUT_H
#define KALVEX_TEXT_INPUT_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kalvex {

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

// s without leading and trailing white space.
std::string_view trim(std::string_view s);

// White space between tokens: isspace in the C locale.
inline bool is_space(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// The first byte at or after p that is not white space, and the first that
// is; end when there is none.
inline const char* skip_spaces(const char* p, const char* end)
{
    while (p < end && is_space(*p))
        ++p;
    return p;
}

inline const char* token_end(const char* p, const char* end)
{
    while (p < end && !is_space(*p))
        ++p;
    return p;
}

// Splits off the next token of white-space separated text: false when rest
// holds no more tokens.
bool next_token(std::string_view& rest, std::string_view& tok);

// A whole token as a double: true exactly when strtod reads all of it, and
// then the same double.
bool parse_number(std::string_view tok, double& v);

// Reads a number from the start of [p, end) with from_chars: returns the end
// of what it read, or nullptr where the text is not a form that from_chars
// reads as strtod does. A token is accepted here only if this reads all of
// it; anything else goes to strtod (parse_number).
const char* read_leading_number(const char* p, const char* end, double& v);

// The number of the token at p (not white space) into v, as parse_number
// reads it: the end of the token, or null when it is not a number. Most
// tokens are numbers that from_chars reads up to the white space after them;
// the others are cut out and read whole. Inline, as it runs once a number.
inline const char* read_number(const char* p, const char* end, double& v)
{
    const char* q = read_leading_number(p, end, v);
    if (q && (q == end || is_space(*q)))
        return q;
    q = token_end(p, end);
    return parse_number(std::string_view(p, static_cast<std::size_t>(q - p)), v) ? q : nullptr;
}

// A piece of input quoted in a message: bytes outside printable ASCII as
// \xHH, and cut after max_echo bytes with the full length given, so that a
// huge or invisible token still gives a short, readable message.
constexpr std::size_t max_echo = 40;
std::string echo(std::string_view s);

// The skeleton of the case and call file readers: blocks of "KEY = values"
// lines separated by blank lines, lines starting with '#' skipped, numbered
// lines from a LineSource, and errors "line L: ..." that stay: a reader that
// has reported one stays failed. Reader derives from BlockReader<Reader,
// Block> and gives it these steps (BlockReader its friend):
//   void begin(Block& b)  b made a fresh block
//   bool entry(std::int64_t at, std::string_view line, Block& b)
//                         line `at` of the block, trimmed, read into b;
//                         false after fail() or no_memory()
//   bool finish(Block& b, std::int64_t last_line)
//                         the checks of a block whose last line is read
//   void drop(Block& b)   b's storage given back, when a line did not fit
// Block has a member first_line, the line of its first entry.
template <class Reader, class Block>
class BlockReader {
public:
    // True and fills b with the next block; false at the end of the input,
    // on bad input or when the stream fails, in which case error() says what
    // and where.
    bool next(Block& b)
    {
        if (!error_.empty())
            return false;
        Reader& reader = static_cast<Reader&>(*this);
        reader.begin(b);
        bool started = false;
        std::int64_t last_line = 0;
        while (lines_.next(line_)) {
            const std::int64_t at = lines_.number();
            const std::string_view t = trim(line_);
            if (t.empty() && started)
                break;  // the blank line after a block
            if (t.empty() || t[0] == '#')
                continue;
            if (!started)
                b.first_line = at;
            started = true;
            last_line = at;
            if (!reader.entry(at, t, b))
                return false;
        }
        if (lines_.out_of_memory()) {
            reader.drop(b);
            return no_memory(lines_.number(), "reading the line");
        }
        if (lines_.failed())
            return fail(lines_.number() + 1, "the input could not be read");
        return started && reader.finish(b, last_line);  // not started: the end
    }
    const std::string& error() const { return error_; }
    // The reader stopped because the input could not be read, not because
    // it was bad; no block is returned from the part read before.
    bool read_failed() const { return lines_.failed(); }
    // The reader stopped because a line or its values did not fit in
    // memory; error() names the line and the key.
    bool out_of_memory() const { return out_of_memory_; }

protected:
    // first_line is the number the reader gives the first line it reads.
    BlockReader(std::istream& in, std::int64_t first_line) : lines_(in, first_line) {}
    bool fail(std::int64_t line, const std::string& what)
    {
        error_ = "line " + std::to_string(line) + ": " + what;
        return false;
    }
    // Line `line`, the one being read, or its values did not fit in memory:
    // the message ends in what (memory_message; the line's storage is
    // freed).
    bool no_memory(std::int64_t line, const std::string& what)
    {
        error_ = memory_message(line, line_, what);
        out_of_memory_ = true;
        return false;
    }

private:
    LineSource lines_;
    std::string line_;  // kept between lines and blocks for its storage
    bool out_of_memory_ = false;
    std::string error_;
};

}  // namespace kalvex

#endif
