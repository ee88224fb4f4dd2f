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
// i = j. So a call needs 6 powers per observation instead of 9 per pair, and
// forms them by the cheaper routes of pow_routes.h, which give kx_pow's
// doubles. The tables are filled by ranges (fill_lag_tables,
// fill_later_tables); the single sums are then added for every observation
// in storage order (they share no sum with the pair passes); then a lane
// unit runs the pair passes, each followed by its fold, in storage order.
// Special cases: the tables carry NaN and infinities exactly as the direct
// pass forms them; kx_pow keeps a NaN m1 or m2 NaN at exponent 0. N <= 0
// reads nothing and adds nothing.
// Accuracy: the doubles of the direct walk, bit for bit.
// Memory: 20 doubles per observation (160 bytes) and 48 per call, allocated
// once per call. When that fails the walk declines before touching the sums,
// and the kernel runs the direct walk instead.
#include "pairs_fast.h"

#include <cfenv>
#include <cstdint>
#include <initializer_list>
#include <new>

#include "pow_routes.h"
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
    for (double** p : {&t.t15, &t.t25, &t.x05, &t.xm05, &t.x15, &t.x25, &t.rg1, &t.qj, &t.sj,
                       &t.fr, &t.frm1, &t.rr, &t.vjfr, &t.gh2})
        *p = take(n);
}

void fill_lag_tables(PairTables& t, const ParameterFactors& pf, std::int64_t k_begin,
                     std::int64_t k_end)
{
    const std::int64_t N = t.N;  // 64 bits: N may be INT32_MAX
    if (k_end <= k_begin)
        return;
    // m1p[k] = m1^(N-k): exponents N-k_end+1 .. N-k_begin, filled downwards
    // from the entry of the smallest.
    fill_integer_powers(pf.m1, N - k_end + 1, N - k_begin + 1, t.m1p + (k_end - 1), -1);
    fill_integer_powers(pf.m2, N - k_end + 1, N - k_begin + 1, t.m2p + (k_end - 1), -1);
    const double m1 = pf.m1, g1 = pf.g1, g2 = pf.g2;
    for (std::int64_t k = k_begin; k < k_end && k < N; ++k) {  // lag h = N - k
        const double m1h = t.m1p[k], m2h = t.m2p[k];
        const double lh = (m1h - m2h) / pf.d12;
        t.lh[k] = lh;
        t.lhm1[k] = lh * m1;
        const double gh2 = (1 - m2h) / g2;
        t.gh[k] = (1 - m1h) / g1;
        t.gh2[k] = gh2;
        t.zh[k] = gh2 * pf.rA - lh * pf.rB;
    }
}

void fill_later_tables(PairTables& t, const ParameterFactors& pf, std::int32_t j_begin,
                       std::int32_t j_end)
{
    const std::int32_t N = t.N;
    const double m1 = pf.m1, g1 = pf.g1;
    // The routes of fill_half_powers hold in round-to-nearest only.
    if (std::fegetround() == FE_TONEAREST) {
        fill_half_powers(t.A + j_begin, j_end - j_begin, t.x05 + j_begin, t.xm05 + j_begin,
                         t.x15 + j_begin, t.x25 + j_begin);
    } else {
        for (std::int32_t j = j_begin; j < j_end; ++j) {
            const double x = t.A[j];
            t.x05[j] = kx_pow(x, 0.5);
            t.xm05[j] = kx_pow(x, -0.5);
            t.x15[j] = kx_pow(x, 1.5);
            t.x25[j] = kx_pow(x, 2.5);
        }
    }
    for (std::int32_t j = j_begin; j < j_end; ++j) {
        const double x = t.A[j];
        const double r = static_cast<double>(N - 1 - j);
        const double m1r = t.m1p[j + 1];  // kx_pow(m1, r)
        const double qj = 0.375 * t.xm05[j];
        const double x05 = 1.5 * t.x05[j];  // shared by sj and vj
        const double vj = t.x15[j] + x * x * qj - x05 * x;
        // (1 - m1^r)/g1 is gh at k = j + 1 = N - r, when that is a lag.
        const double fr = j + 1 < N ? t.gh[j + 1] : (1 - m1r) / g1;
        t.qj[j] = qj;
        t.sj[j] = x05 - (qj * x + qj * x);
        t.fr[j] = fr;
        t.frm1[j] = fr * m1;
        const double rg1 = r / g1;
        t.rg1[j] = rg1;
        t.rr[j] = rg1 - (1 - m1r) * m1 / pf.g1sq;
        t.vjfr[j] = vj * fr;
    }
}

void accumulate_single_sums(PairTables& t, const ParameterFactors& pf, SeriesSums& s)
{
    const std::int32_t N = t.N;
    for (std::int32_t i = 0; i < N; ++i) {
        // m1^M, m1^(M-1) with M = N - i are the entries at k = i, i + 1.
        ObservationPowers w;
        w.a15 = t.x15[i];
        w.am05 = t.xm05[i];
        w.a25 = t.x25[i];
        w.a05 = t.x05[i];
        w.m1M1 = t.m1p[i + 1];
        w.m2M1 = t.m2p[i + 1];
        w.m1M = t.m1p[i];
        w.m2M = t.m2p[i];
        // (1 - m1^r)/g1, (1 - m2^h)/g2 and r/g1 at r = h = M - 1.
        w.geo1 = t.fr[i];
        w.geo2 = i + 1 < N ? t.gh2[i + 1] : (1 - w.m2M1) / pf.g2;
        w.Mm1g1 = t.rg1[i];
        const ObservationTerms o =
            accumulate_observation_with(pf, s, N, i, t.A[i], t.B[i], t.C[i], w);
        t.t15[i] = o.t15;
        t.t25[i] = o.t25;
    }
}

namespace {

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
    fill_lag_tables(t, pf, 0, std::int64_t{N} + 1);
    fill_later_tables(t, pf, 0, N);
    accumulate_single_sums(t, pf, s);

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
