// The fast walk's table fill split into ranges, filled in any order, gives
// the tables of the whole fill, bit for bit: the property that lets threads
// fill the tables side by side.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tabled_walk.h"
#include "steps.h"

namespace {

TEST(FastTables, FillDoesNotDependOnTheSplit)
{
    std::mt19937_64 g(13);
    std::uniform_real_distribution<double> a(0.0, 3.0);
    for (std::int32_t N : {1, 2, 9, 100, 1900}) {
        std::vector<double> A(N), B(N, 0.5), C(N, -0.25);
        for (double& x : A)
            x = a(g);
        A[0] = 0.0;
        for (double P2 : {0.6, 0.9, 1.3}) {
            const kalvex::ParameterFactors pf = kalvex::compute_parameter_factors(P2, 0.05, 0.5);
            const std::size_t doubles = kalvex::fast_table_bytes(N) / sizeof(double);
            std::vector<double> whole_mem(doubles), split_mem(doubles);
            kalvex::PairTables whole{}, split{};
            for (kalvex::PairTables* t : {&whole, &split}) {
                t->N = N;
                t->m1 = pf.m1;
                t->A = A.data();
                t->B = B.data();
                t->C = C.data();
            }
            kalvex::lay_out_tables(whole, whole_mem.data());
            kalvex::lay_out_tables(split, split_mem.data());
            kalvex::SeriesSums ws{}, ss{};
            kalvex::fill_lag_tables(whole, pf, 0, std::int64_t{N} + 1);
            kalvex::fill_later_tables(whole, pf, 0, N);
            kalvex::accumulate_single_sums(whole, pf, ws);

            // Lag ranges from the top down, later ranges from the bottom up.
            std::int64_t k = std::int64_t{N} + 1;
            while (k > 0) {
                const std::int64_t begin = std::max<std::int64_t>(0, k - 1 - static_cast<std::int64_t>(g() % 300));
                kalvex::fill_lag_tables(split, pf, begin, k);
                k = begin;
            }
            std::int32_t j = 0;
            while (j < N) {
                const std::int32_t end = std::min<std::int32_t>(N, j + 1 + static_cast<std::int32_t>(g() % 300));
                kalvex::fill_later_tables(split, pf, j, end);
                j = end;
            }
            kalvex::accumulate_single_sums(split, pf, ss);
            EXPECT_EQ(std::memcmp(whole_mem.data(), split_mem.data(), doubles * sizeof(double)), 0)
                << "N = " << N << ", P2 = " << P2;
            EXPECT_EQ(std::memcmp(&ws, &ss, sizeof ws), 0) << "N = " << N << ", P2 = " << P2;
        }
    }
}

}  // namespace
