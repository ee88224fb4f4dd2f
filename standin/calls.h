// Call files: host calls of any shape, good or bad, written as text, so that
// a batch of calls can be fed to the module through the stand-in host.
//
// A call is one line "nlhs = K" (optional; 4 when absent) and one line
// "in = ARRAY" per input, in order; calls are separated by blank lines and a
// line starting with '#' is a comment. ARRAY is
//
//   CLASS[:complex][:sparse] [ROWSxCOLS] [values...]
//
// CLASS is double, single, int8 ... uint64, logical, char, cell or struct.
// Without ROWSxCOLS the array is a column of the values given (1x1 for one
// value, 0x0 for none). With it, the values fill the array from the start
// and the rest is zero; a sparse array stores exactly the values given.
// Values are numbers as strtod reads them; for integer classes they are
// converted with saturation, NaN giving 0.
#ifndef KALVEX_STANDIN_CALLS_H
#define KALVEX_STANDIN_CALLS_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "text_input.h"
#include "mex.h"

namespace standin {

struct ArraySpec {
    mxClassID cls = mxDOUBLE_CLASS;
    bool complex = false, sparse = false;
    std::size_t rows = 0, cols = 0;
    std::vector<double> values;
};

struct CallSpec {
    int nlhs = 4;
    std::vector<ArraySpec> inputs;
    std::int64_t first_line = 0;
};

// Reads call specs one by one, on the skeleton the case reader uses too
// (BlockReader: 64-bit line numbers, a leading byte-order mark skipped; next,
// error, read_failed and out_of_memory).
class CallReader : public kalvex::BlockReader<CallReader, CallSpec> {
public:
    // first_line is the number the reader gives the first line it reads.
    explicit CallReader(std::istream& in, std::int64_t first_line = 1) : BlockReader(in, first_line) {}

private:
    friend class kalvex::BlockReader<CallReader, CallSpec>;
    // The steps of next: a fresh call, one "nlhs = K" or "in = ARRAY" line
    // at line `at` into c (read_entry, with a message for values that do
    // not fit in memory), the checks of a call read (none), and its storage
    // given back.
    void begin(CallSpec& c);
    bool entry(std::int64_t at, std::string_view line, CallSpec& c);
    bool read_entry(std::int64_t at, std::string_view line, CallSpec& c);
    bool finish(CallSpec&, std::int64_t) { return true; }
    void drop(CallSpec& c) { c = CallSpec(); }
    bool seen_nlhs_ = false;
};

// A host array made from its description; the caller destroys it.
mxArray* make_array(const ArraySpec& s);

// Runs one call through mexFunction and describes what the host saw: either
// "ok" and the outputs in the driver's format, or "error ID: MESSAGE".
// Returns false when the module broke the host's rules (an output of the
// wrong shape or class, a write past the output list, an error without a
// kalvex identifier, or host arrays left behind).
bool run_call(const CallSpec& c, std::string& out);

}  // namespace standin

#endif
