// The tabled walk's tables of a call on the benchmarks' data, laid out and
// filled once (the lag and the later observations' tables), for the
// benchmarks that time the steps after them.
#ifndef KALVEX_BENCH_TABLES_H
#define KALVEX_BENCH_TABLES_H

#include <cstdint>
#include <vector>

#include "bench_data.h"
#include "kalvex.h"
#include "tabled_walk.h"

namespace kxbench {

struct FilledTables {
    const Data& d;
    kalvex::ParameterFactors pf;
    std::vector<double> mem;
    kalvex::PairTables t{};

    explicit FilledTables(std::int32_t N)
        : d(data(N)), pf(kalvex::compute_parameter_factors(P2, P3, P4)),
          mem(kalvex::fast_table_bytes(N) / sizeof(double))
    {
        t.N = N;
        t.P1 = P1;
        t.m1 = pf.m1;
        t.A = d.A.data();
        t.B = d.B.data();
        t.C = d.C.data();
        kalvex::lay_out_tables(t, mem.data());
        kalvex::fill_lag_tables(t, pf, 0, std::int64_t{N} + 1);
        kalvex::fill_later_tables(t, pf, 0, N);
    }
};

}  // namespace kxbench

#endif
