// The order in which a threaded batch takes its calls, apart from the
// scheduler so that it can be checked on its own.
#ifndef KALVEX_BATCH_ORDER_H
#define KALVEX_BATCH_ORDER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stop_poll.h"

namespace kalvex {

// The counts N of a batch's calls where they lie: call k's at first + k *
// stride bytes (in its record, or in an array of counts).
struct CountView {
    const char* first;
    std::ptrdiff_t stride;

    std::int32_t operator[](std::int64_t k) const
    {
        std::int32_t n;
        std::memcpy(&n, first + k * stride, sizeof n);
        return n;
    }
};

enum class OrderOutcome { done, stopped, no_memory };

// A call's work in units of one pair of a values call's pair pass: `pair` a
// pair, `observation` each observation's single terms, `call` a call's setup
// (tables, factors, outputs), `empty` a call of N <= 0 (factors and outputs
// only). Work grows with N from N = 1 on and is least at N <= 0.
struct RowCost {
    double pair;
    double observation;
    double call;
    double empty;
};

// Values: measured with kalvex-threads-bench --batch, a call at N = 100 is
// some 12 microseconds, at N = 2000 some 1.4 ms.
constexpr RowCost VALUE_ROW_COST = {1, 64, 2048, 64};
// With derivatives: the walk carries three directions beside each value,
// the assembly five. Set at the ratios the tabled walk with derivatives is
// built to (4 times a call's pairs and single terms, 5 times its setup);
// kalvex-jacobian-bench measures them.
constexpr RowCost JACOBIAN_ROW_COST = {4, 4 * 64, 5 * 2048, 5 * 64};

// Writes calls 0 .. K-1 to order[0 .. K) by their work, longest first,
// calls of equal work in storage order, and their work in all (each call's
// by `cost`) to total (summed in storage order). A call's work grows with
// its N and is the same for every N <= 0, so this is the order of N (N <= 0
// taken as 0), descending. Every call passed over counts one with `poll` (which should
// poll every STOP_POLL_ROWS); stopped when it says stop, no_memory when the
// scratch cannot be had (48 KB, and 8 bytes a call when the counts differ in
// more than one of their 11-bit digits). order is unspecified then.
OrderOutcome order_rows_by_work(CountView N, std::int64_t K, std::int64_t* order, double& total,
                                StopPoll& poll, const RowCost& cost = VALUE_ROW_COST);

}  // namespace kalvex

#endif
