// walk_observations_fast: the walk over the observations with every pair pass
// evaluated from tables, giving the doubles of the direct walk.
//
// Method: the pair quantities depend on the later observation j alone (qj,
// sj, vj, and through r = N-1-j also fr and rr) or on the lag h alone (the
// powers of m1 and m2, lh, gh, zh). Each is formed once per call by the
// direct pass's own formula and kept in a table; the powers m1^h, m1^(h-1),
// m1^r and the single terms' m1^(M-1), m1^M are all m1^k for an integer k
// in 0 .. N, so one table of kx_pow(m1, k) (and one of m2) gives every one of
// them as the same double. The powers of x = A_j are those of a = A_i for
// i = j. So a call makes 6 power evaluations per observation instead of 9
// per pair. The single sums are added first for every observation in
// storage order (they share no sum with the pair passes); then a lane unit
// runs the pair passes, each followed by its fold, in storage order.
// Special cases: the tables carry NaN and infinities exactly as the direct
// pass forms them; kx_pow keeps a NaN m1 or m2 NaN at exponent 0. N <= 0
// reads nothing and adds nothing.
// Accuracy: the doubles of the direct walk, bit for bit.
// Memory: 14 doubles per observation (112 bytes) and 48 per call, allocated
// once per call. When that fails the walk declines before touching the sums,
// and the kernel runs the direct walk instead.
#include "pairs_fast.h"

#include <cstdint>
#include <initializer_list>
#include <new>

#include "walk.h"

namespace kalvex {

std::size_t fast_table_bytes(std::int32_t N)
{
    if (N <= 0)
        return 0;
    const std::size_t per = TABLE_DOUBLES_PER_OBSERVATION * sizeof(double);
    const std::size_t n = static_cast<std::size_t>(N);
    if (n > (SIZE_MAX - TABLE_DOUBLES_EXTRA * sizeof(double)) / per)
        return 0;
    return n * per + TABLE_DOUBLES_EXTRA * sizeof(double);
}

namespace {

// Points the tables of t into mem, which holds fast_table_bytes(t.N) bytes.
void lay_out_tables(PairTables& t, double* mem)
{
    const std::size_t n = static_cast<std::size_t>(t.N);
    double* next = mem;
    auto take = [&next](std::size_t count) {
        double* p = next;
        next += count;
        return p;
    };
    for (double** p : {&t.m1p, &t.m2p, &t.lh, &t.lhm1, &t.gh, &t.zh}) {
        *p = take(n + TABLE_PAD);
        for (std::size_t k = n; k < n + TABLE_PAD; ++k)
            (*p)[k] = 0.0;
    }
    for (double** p : {&t.t15, &t.t25, &t.qj, &t.sj, &t.fr, &t.frm1, &t.rr, &t.vjfr})
        *p = take(n);
}

// Fills the tables of the pair passes and runs accumulate_observation for
// every observation in storage order, with the powers it shares with them.
void fill_tables(PairTables& t, const ParameterFactors& pf, SeriesSums& s)
{
    const std::int32_t N = t.N;
    const double m1 = pf.m1, m2 = pf.m2, g1 = pf.g1, g2 = pf.g2;
    for (std::int64_t k = 0; k <= N; ++k) {  // 64 bits: N may be INT32_MAX
        const double e = static_cast<double>(N - k);
        t.m1p[k] = kx_pow(m1, e);
        t.m2p[k] = kx_pow(m2, e);
    }
    for (std::int32_t k = 0; k < N; ++k) {  // lag h = N - k
        const double m1h = t.m1p[k], m2h = t.m2p[k];
        const double lh = (m1h - m2h) / pf.d12;
        t.lh[k] = lh;
        t.lhm1[k] = lh * m1;
        t.gh[k] = (1 - m1h) / g1;
        t.zh[k] = (1 - m2h) / g2 * pf.rA - lh * pf.rB;
    }
    for (std::int32_t j = 0; j < N; ++j) {
        // x = A_j as a later observation is a = A_j of observation j, and
        // m1^M, m1^(M-1) with M = N - j are the entries at k = j, j + 1.
        const double x = t.A[j];
        ObservationPowers w;
        w.a15 = kx_pow(x, 1.5);
        w.am05 = kx_pow(x, -0.5);
        w.a25 = kx_pow(x, 2.5);
        w.a05 = kx_pow(x, 0.5);
        w.m1M1 = t.m1p[j + 1];
        w.m2M1 = t.m2p[j + 1];
        w.m1M = t.m1p[j];
        w.m2M = t.m2p[j];
        const ObservationTerms o = accumulate_observation_with(pf, s, N, j, x, t.B[j], t.C[j], w);
        t.t15[j] = o.t15;
        t.t25[j] = o.t25;

        const double r = static_cast<double>(N - 1 - j);
        const double m1r = t.m1p[j + 1];  // kx_pow(m1, r)
        const double qj = 0.375 * w.am05;
        const double x05 = 1.5 * w.a05;  // shared by sj and vj
        const double vj = w.a15 + x * x * qj - x05 * x;
        const double fr = (1 - m1r) / g1;
        t.qj[j] = qj;
        t.sj[j] = x05 - (qj * x + qj * x);
        t.fr[j] = fr;
        t.frm1[j] = fr * m1;
        t.rr[j] = r / g1 - (1 - m1r) * m1 / pf.g1sq;
        t.vjfr[j] = vj * fr;
    }
}

PairWalk walk_of(FastPath p)
{
    switch (p) {
#if KALVEX_WIDE_PATHS
    case FastPath::sse2:
        return walk_pairs_sse2;
    case FastPath::avx2:
        return walk_pairs_avx2;
    case FastPath::avx512:
        return walk_pairs_avx512;
#endif
    default:
        return walk_pairs_scalar;
    }
}

}  // namespace

bool walk_observations_tabled(PairWalk walk, const ParameterFactors& pf, double P1,
                              std::int32_t N, const double* A, const double* B,
                              const double* C, SeriesSums& s, PairSums* each)
{
    if (N <= 0)
        return true;
    const std::size_t bytes = fast_table_bytes(N);
    if (bytes == 0)
        return false;
    double* mem = nullptr;
    try {
        mem = static_cast<double*>(::operator new(bytes, std::nothrow));
    } catch (...) {  // a new-handler may still throw
        mem = nullptr;
    }
    if (!mem)
        return false;

    PairTables t{};
    t.N = N;
    t.P1 = P1;
    t.m1 = pf.m1;
    t.A = A;
    t.B = B;
    t.C = C;
    t.each = each;
    lay_out_tables(t, mem);
    fill_tables(t, pf, s);

    walk(t, s);
    ::operator delete(mem);
    return true;
}

const char* fast_path_name(FastPath p)
{
    switch (p) {
    case FastPath::scalar:
        return "scalar";
    case FastPath::sse2:
        return "sse2";
    case FastPath::avx2:
        return "avx2";
    case FastPath::avx512:
        return "avx512";
    }
    return "unknown";
}

bool fast_path_available(FastPath p)
{
#if KALVEX_WIDE_PATHS
    switch (p) {
    case FastPath::scalar:
    case FastPath::sse2:
        return true;
    case FastPath::avx2:
        return __builtin_cpu_supports("avx2");
    case FastPath::avx512:
        return __builtin_cpu_supports("avx512f");
    }
    return false;
#else
    return p == FastPath::scalar;
#endif
}

FastPath fast_path_default()
{
    FastPath best = FastPath::scalar;
    for (FastPath p : all_fast_paths)
        if (fast_path_available(p))
            best = p;  // listed from narrowest to widest
    return best;
}

bool walk_observations_fast_on(FastPath p, const ParameterFactors& pf, double P1,
                               std::int32_t N, const double* A, const double* B,
                               const double* C, SeriesSums& s, PairSums* each)
{
    if (!fast_path_available(p))
        return false;
    return walk_observations_tabled(walk_of(p), pf, P1, N, A, B, C, s, each);
}

bool walk_observations_fast(const ParameterFactors& pf, double P1, std::int32_t N,
                            const double* A, const double* B, const double* C,
                            SeriesSums& s)
{
    return walk_observations_tabled(walk_of(fast_path_default()), pf, P1, N, A, B, C, s);
}

}  // namespace kalvex
