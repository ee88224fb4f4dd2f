// The stand-in host: our own implementation of the host functions the entry
// uses, linked in place of a real host for tests, the fuzzers and the
// Windows loader. Arrays are kept with exactly the storage a host would give
// them (element size by class, only nzmax values for sparse, no data for cell
// and struct), so a read past what the host provides shows up under
// AddressSanitizer.
#ifndef KALVEX_STANDIN_H
#define KALVEX_STANDIN_H

#include "mex.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace standin {

// A host error raised by the module through mexErrMsgIdAndTxt, or through
// R11's mexErrMsgTxt, whose errors have no identifier (id is empty).
struct HostError : std::runtime_error {
    HostError(std::string id_, const std::string& message)
        : std::runtime_error(message), id(std::move(id_)) {}
    std::string id;
};

// Where mexErrMsgIdAndTxt and mexErrMsgTxt deliver an error. It must not
// return. The default throws HostError; a host that cannot unwind through
// the module installs one that jumps back to its call site.
using ErrorSink = void (*)(const char* id, const char* message);
void set_error_sink(ErrorSink sink);

// New arrays. Numeric data starts zeroed. For sparse arrays, nzmax values
// are stored whatever the shape.
mxArray* create(mxClassID cls, std::size_t rows, std::size_t cols,
                bool complex = false, bool sparse = false, std::size_t nzmax = 0);
// An array of any number of dimensions (numeric data zeroed), as a host
// keeps it: trailing ones past the second dropped, mxGetN the product of
// all dimensions but the first.
mxArray* create_array(mxClassID cls, const std::vector<std::size_t>& dims);
mxArray* scalar(double v);
mxArray* column(const std::vector<double>& v);

// Bytes per stored element of a class: 8 for double, 1 for logical, 0 for
// cell, struct and function handle, which have no numeric storage.
std::size_t element_size(mxClassID cls);

// Raw storage of an array, for filling test data of any class.
void* data(mxArray* a);
double* imag(mxArray* a);
std::size_t rows(const mxArray* a);
std::size_t cols(const mxArray* a);
bool is_valid(const mxArray* a);

// The text of a char array (ASCII), and a field of a struct's element i
// (null when unset or not a field).
std::string text(const mxArray* a);
const mxArray* field(const mxArray* s, std::size_t i, const std::string& name);
std::vector<std::string> field_names(const mxArray* s);

// Number of arrays created and not destroyed, for leak checks.
std::size_t live_arrays();

// Result of one call of mexFunction as a host sees it.
struct CallResult {
    bool ok = false;
    std::string id;       // error identifier when !ok
    std::string message;  // error message when !ok
    std::vector<mxArray*> outputs;  // max(nlhs, 1) handles, owned by the caller
    bool overran = false;  // a guard entry past the output list was written
};

// Calls mexFunction with an output list of exactly max(nlhs, 1) entries,
// catching a HostError. Inputs stay owned by the caller.
CallResult call(int nlhs, const std::vector<const mxArray*>& inputs);

// The same with guard_slots extra entries behind the output list, each
// holding a marker; any of them changed sets CallResult::overran. Catches an
// overrun without AddressSanitizer (which the exact list of call() needs).
CallResult call(int nlhs, const std::vector<const mxArray*>& inputs, std::size_t guard_slots);

// Destroys every handle of a result (null entries are skipped).
void release(CallResult& r);

// Like a real host, call() frees the arrays that the module created during a
// call that ends in a host error; their entries in CallResult::outputs are
// null then.

// Test hook for the calling thread: after `after` more successful
// mxCreateDoubleMatrix or mxCreateNumericArray calls, the next one raises the host error
// "standin:outOfMemory", as a host does when it cannot create an array.
// A negative value turns this off (the default).
void fail_create_after(int after);

// Test hooks for a stop (the stand-in's Ctrl-C), process-wide because the
// module may poll from its own threads. The module polls
// standin_interrupt_pending() during long calls; from the `at`-th poll after
// this call on (1 = the first), a stop is pending until the module consumes
// it. at <= 0 disarms and no stop is pending. Either way the poll count
// starts again from 0.
void interrupt_at_poll(long at);

// Polls made since the last interrupt_at_poll.
long interrupt_polls();

}  // namespace standin

#endif
