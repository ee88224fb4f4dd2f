// kalvex-pow-bench: kx_pow against the C library's pow, and how often kx_pow
// needs its accurate path.
//
// Table 1: time of kx_pow over pow's for each exponent class, on the same
// 4096 arguments, in 5 runs that alternate the two functions (so that both
// see the same machine state); each run's ratio and their median.
// Table 2: the fraction of arguments that reach the accurate path, for each
// exponent class and range of the result (arguments classified by the
// result kx_pow gives); the goal is at most 10^-4 in every cell.
//   kalvex-pow-bench [arguments per cell of table 2, default 10^6]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "kx_pow.h"
#include "power_internal.h"

namespace {

// The order carries meaning: the first four values index the exponents in draw, all of them index
// class_names, and class_count must stay last because it sizes that array and ends the loops.
enum PowClass { half, minus_half, three_halves, five_halves, integers, near_one_integers, general, walk, class_count };

const char* const class_names[class_count] = {
    "x^0.5", "x^-0.5", "x^1.5", "x^2.5", "integer, x in (0, 20]", "integer, x near 1", "general x, y",
    "m^k, m in [0.4, 0.95]",
};

typedef std::mt19937_64 Rng;

// The distribution is rebuilt for each draw, so all random state lives in g and a cell's arguments
// follow from its seed alone.
double uniform(Rng& g, double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(g);
}

// One argument of the class, x^y near 2^target when target is finite (the
// class's own spread otherwise).
void draw(PowClass c, Rng& g, double target, double& x, double& y)
{
    // speed_table passes NAN to get the class's own spread; accurate_table passes a base-2
    // logarithm to aim at.
    const bool aimed = std::isfinite(target);
    const double lt = target * std::log(2.0);  // ln of the aimed result
    switch (c) {
    case half:
    case minus_half:
    case three_halves:
    case five_halves: {
        static const double ys[] = {0.5, -0.5, 1.5, 2.5};
        y = ys[c];
        // Solves x^y = e^lt for x. With y = 2.5 and target -1000, x is 2^-400. With y = 0.5 and
        // target -1030, x would have to be 2^-2060, which underflows to 0 and is dropped by the
        // caller.
        x = aimed ? std::exp(lt / y) : uniform(g, 0.0, 20.0) + 1e-9;
        return;
    }
    case integers:
        x = uniform(g, 0.0, 20.0) + 1e-9;
        // Rounding y to an integer moves the result off the target by up to a factor of sqrt(x),
        // about 4.5 at x = 20. This is why accurate_table classifies by the actual result.
        y = aimed ? std::round(lt / std::log(x)) : static_cast<double>(g() % 3001);
        return;
    case near_one_integers:
        x = 1 + uniform(g, -1e-3, 1e-3);
        // Aimed exponents go far beyond the 3000 of the unaimed draw: x = 1.0005 needs y of about
        // 1.39 million to reach 2^1000.
        y = aimed ? std::round(lt / std::log(x)) : static_cast<double>(g() % 3001);
        return;
    case general:
        // Uniform in ln x, so small and large bases are equally likely.
        x = std::exp(uniform(g, -10.0, 10.0));
        y = aimed ? lt / std::log(x) : uniform(g, -40.0, 40.0);
        return;
    default:  // walk
        x = uniform(g, 0.4, 0.95);
        // The base is below 1, so results above 1 need a negative exponent: x = 0.5 with target
        // 1000 gives y = -1000.
        y = aimed ? std::round(lt / std::log(x)) : static_cast<double>(g() % 3001);
        return;
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// f is a template parameter, so the lambda around each power function can be inlined and both
// functions are timed through the same loop. The results are summed into sink to keep the calls
// alive.
template <class F>
double time_calls(const std::vector<double>& x, const std::vector<double>& y, int repeat, F f, double& sink)
{
    const auto t0 = std::chrono::steady_clock::now();
    double s = 0;
    for (int r = 0; r < repeat; ++r)
        for (std::size_t i = 0; i < x.size(); ++i)
            s += f(x[i], y[i]);
    sink += s;
    return seconds_since(t0);
}

void speed_table()
{
    std::printf("kx_pow / pow (time per call, 5 alternating runs on the same 4096 arguments)\n");
    std::printf("%-24s %8s %8s   %s\n", "exponent class", "kx ns", "pow ns", "ratio: median (runs)");
    double sink = 0;
    for (int c = 0; c < class_count; ++c) {
        // A fixed seed for each class gives the same arguments in every execution, so ratios can
        // be compared between builds.
        Rng g(static_cast<std::uint64_t>(c) + 1);
        std::vector<double> x(4096), y(4096);
        for (std::size_t i = 0; i < x.size(); ++i)
            draw(static_cast<PowClass>(c), g, NAN, x[i], y[i]);
        const int repeat = 200;
        std::vector<double> ratios;
        double kx_best = 1e300, std_best = 1e300;
        for (int run = 0; run < 5; ++run) {
            const double k = time_calls(x, y, repeat, [](double a, double b) { return kalvex::kx_pow(a, b); }, sink);
            const double s = time_calls(x, y, repeat, [](double a, double b) { return std::pow(a, b); }, sink);
            ratios.push_back(k / s);
            // The two ns columns come from each function's fastest run, while the ratio is the
            // median of the ratios within runs; dividing the columns need not give the printed
            // ratio.
            kx_best = std::min(kx_best, k);
            std_best = std::min(std_best, s);
        }
        // Sorting a copy keeps ratios in run order for the list in parentheses; element 2 of the
        // five sorted values is the median.
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        // Seconds of one run to nanoseconds a call: a run makes 200 * 4096 = 819 200 calls, so
        // 0.008192 s is 10 ns.
        const double per = 1e9 / (repeat * 4096.0);
        std::printf("%-24s %8.2f %8.2f   %.2f (", class_names[c], kx_best * per, std_best * per, sorted[2]);
        for (int run = 0; run < 5; ++run)
            std::printf(run ? " %.2f" : "%.2f", ratios[run]);
        std::printf(")\n");
    }
    // Reading sink makes the sums observable, so the timed calls cannot be removed as dead code.
    if (sink == 1)
        std::printf("\n");
}

struct Range {
    const char* name;
    double lo, hi;  // of log2 |result|
};

const Range ranges[] = {
    {"[2^-1074, 2^-1026)", -1074, -1026},
    {"[2^-1026, 1.1 2^-1022]", -1026, -1022 + 0.1375},  // log2(1.1) = 0.1375
    {"(1.1 2^-1022, 2^-1000)", -1022 + 0.1375, -1000},
    {"[2^-1000, 2^1000]", -1000, 1000},
    {"(2^1000, 2^1024)", 1000, 1024},
};

void accurate_table(long per_cell)
{
    std::printf("\nfraction of arguments reaching the accurate path (%ld drawn per cell, classified by the "
                "result; - where the class has no results there)\n",
                per_cell);
    std::printf("%-24s", "exponent class");
    for (const Range& r : ranges)
        std::printf(" %24s", r.name);
    std::printf("\n");
    double worst = 0;
    for (int c = 0; c < class_count; ++c) {
        std::printf("%-24s", class_names[c]);
        for (const Range& r : ranges) {
            // Each cell has its own seed, class 2 with range 3 using 2003, so its draws do not
            // depend on how many values the other cells consumed.
            Rng g(1000 * static_cast<std::uint64_t>(c) + static_cast<std::uint64_t>(&r - ranges));
            long in = 0, slow = 0;
            for (long i = 0; i < per_cell; ++i) {
                double x, y;
                draw(static_cast<PowClass>(c), g, uniform(g, r.lo, r.hi), x, y);
                // Aiming can push x to 0 or infinity, and x = 1 makes the logarithm in draw zero.
                // Written as a negated conjunction, the test rejects NaN as well.
                if (!(x > 0 && std::isfinite(x) && x != 1 && std::isfinite(y) && y != 0))
                    continue;
                const double v = std::fabs(kalvex::kx_pow(x, y));
                if (v == 0 || std::isinf(v))
                    continue;
                const double l = std::log2(v);
                // The target was only approximate, so a draw that landed outside the range is
                // discarded and not counted in either total.
                if (!(l >= r.lo && l <= r.hi))
                    continue;
                ++in;
                slow += !kalvex::powdetail::decided_without_accurate_path(x, y);
            }
            if (in < per_cell / 100) {
                std::printf(" %24s", "-");
                continue;
            }
            const double f = static_cast<double>(slow) / static_cast<double>(in);
            worst = std::max(worst, f);
            char cell[64];
            std::snprintf(cell, sizeof cell, "%.1e (%ld/%ld)", f, slow, in);
            std::printf(" %24s", cell);
        }
        std::printf("\n");
    }
    std::printf("largest fraction: %.2e (goal: at most 1e-4)\n", worst);
}

}  // namespace

int main(int argc, char** argv)
{
    long per_cell = 1000000;
    if (argc > 1) {
        char* end = nullptr;
        per_cell = std::strtol(argv[1], &end, 10);
        // The whole argument must be a decimal integer: "1e6" stops at the e and is refused, as is
        // a second argument. This happens before the timing starts.
        if (argc > 2 || end == argv[1] || *end != '\0' || per_cell < 1) {
            std::fprintf(stderr, "usage: kalvex-pow-bench [arguments per cell of table 2, a positive integer; default 1000000]\n");
            return 2;
        }
    }
    speed_table();
    accurate_table(per_cell);
    return 0;
}
