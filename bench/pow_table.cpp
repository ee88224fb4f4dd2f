// kalvex-pow-bench: kx_pow against the C library's pow, and how often kx_pow
// needs its accurate path.
//
// Table 1: time per call of each version of kx_pow this processor runs
// (fused, avx, baseline) and of the C library's pow, for each class of
// arguments, on the same 4096 arguments per class, in 5 runs. With glibc
// the C library's pow is timed twice: in this process (its own choice of
// build, the FMA one on processors with FMA) and in a second process in
// which GLIBC_TUNABLES takes away AVX2 and FMA (its non-FMA build); that
// process times kx_pow's versions again, so that each ratio is of two
// times taken in one process. Runs alternate between the two processes.
// The ratios: the fused version over pow's own build, avx and baseline
// over pow's non-FMA build; the median of the 5 runs and their range.
// The latency class feeds each result into the next call's base (+ r * 0,
// which adds the same two operations to every function's chain).
// Table 2: the fraction of arguments that reach the accurate path, for each
// exponent class and range of the result (arguments classified by the
// result kx_pow gives), for each quick stage (fused and baseline); the goal
// is at most 10^-4 in every cell.
//   kalvex-pow-bench [arguments per cell of table 2, default 10^6]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "kx_pow.h"
#include "pow_versions.h"
#include "power_internal.h"

namespace {

using kalvex::powdetail::PowFunction;
using kalvex::powdetail::PowVersion;

enum PowClass {
    half,
    minus_half,
    three_halves,
    five_halves,
    integers,
    small_integers,
    small_integers_sorted,
    near_one_integers,
    general,
    general_narrow,
    walk,
    near_smallest_normal,
    latency,
    class_count
};

const char* const class_names[class_count] = {
    "x^0.5",
    "x^-0.5",
    "x^1.5",
    "x^2.5",
    "integer y in [0, 3000], x in (0, 20]",
    "integer y in [-20, 20], x in (0, 20]",
    "  the same, sorted by y",
    "integer y, x near 1",
    "general x, y",
    "general x in (0, 10), y in (-10, 10)",
    "m^k, m in [0.4, 0.95]",
    "results in [2^-1026, 1.1 2^-1022]",
    "latency, general x in (0, 10), y in (-10, 10)",
};

typedef std::mt19937_64 Rng;

// The distribution is rebuilt for each draw, so all random state lives in g and a cell's arguments
// follow from its seed alone.
double uniform(Rng& g, double lo, double hi)
{
    return std::uniform_real_distribution<double>(lo, hi)(g);
}

const double kLog2Smallest = -1026, kLog2NearNormal = -1022 + 0.1375;  // log2(1.1) = 0.1375

// One argument of the class, x^y near 2^target when target is finite (the
// class's own spread otherwise).
void draw(PowClass c, Rng& g, double target, double& x, double& y)
{
    const bool aimed = std::isfinite(target);
    const double lt = target * std::log(2.0);  // ln of the aimed result
    switch (c) {
    case half:
    case minus_half:
    case three_halves:
    case five_halves: {
        static const double ys[] = {0.5, -0.5, 1.5, 2.5};
        y = ys[c];
        x = aimed ? std::exp(lt / y) : uniform(g, 0.0, 20.0) + 1e-9;
        return;
    }
    case integers:
        x = uniform(g, 0.0, 20.0) + 1e-9;
        y = aimed ? std::round(lt / std::log(x)) : static_cast<double>(g() % 3001);
        return;
    case small_integers:
    case small_integers_sorted:
        x = uniform(g, 0.0, 20.0) + 1e-9;
        y = aimed ? std::round(lt / std::log(x)) : static_cast<double>(static_cast<int>(g() % 41) - 20);
        return;
    case near_one_integers:
        x = 1 + uniform(g, -1e-3, 1e-3);
        y = aimed ? std::round(lt / std::log(x)) : static_cast<double>(g() % 3001);
        return;
    case general:
        x = std::exp(uniform(g, -10.0, 10.0));
        y = aimed ? lt / std::log(x) : uniform(g, -40.0, 40.0);
        return;
    case general_narrow:
    case latency:
        x = uniform(g, 0.0, 10.0) + 1e-9;
        y = aimed ? lt / std::log(x) : uniform(g, -10.0, 10.0);
        return;
    case near_smallest_normal:
        x = std::exp(uniform(g, -10.0, 10.0));
        y = (aimed ? lt : uniform(g, kLog2Smallest, kLog2NearNormal) * std::log(2.0)) / std::log(x);
        return;
    default:  // walk
        x = uniform(g, 0.4, 0.95);
        y = aimed ? std::round(lt / std::log(x)) : static_cast<double>(g() % 3001);
        return;
    }
}

struct Args {
    std::vector<double> x, y;
};

Args class_args(PowClass c)
{
    Rng g(static_cast<std::uint64_t>(c) + 1);
    Args a;
    a.x.resize(4096);
    a.y.resize(4096);
    for (std::size_t i = 0; i < a.x.size(); ++i)
        draw(c, g, NAN, a.x[i], a.y[i]);
    if (c == small_integers_sorted) {
        // The arguments of small_integers (same seed), sorted by y.
        Rng h(static_cast<std::uint64_t>(small_integers) + 1);
        std::vector<std::pair<double, double>> p(a.x.size());
        for (auto& e : p)
            draw(small_integers, h, NAN, e.second, e.first);
        std::stable_sort(p.begin(), p.end(),
                         [](const std::pair<double, double>& u, const std::pair<double, double>& v) { return u.first < v.first; });
        for (std::size_t i = 0; i < p.size(); ++i) {
            a.y[i] = p[i].first;
            a.x[i] = p[i].second;
        }
    }
    return a;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const int kRepeat = 200;

// Seconds per call: independent calls, or (latency) each call's base
// waiting for the previous result.
double time_calls(const Args& a, bool chained, PowFunction f, double& sink)
{
    const std::size_t n = a.x.size();
    const auto t0 = std::chrono::steady_clock::now();
    double s = 0;
    if (chained) {
        double r = 1;
        for (int rep = 0; rep < kRepeat; ++rep)
            for (std::size_t i = 0; i < n; ++i)
                r = f(a.x[i] + r * 0, a.y[i]);
        s = r;
    } else {
        for (int rep = 0; rep < kRepeat; ++rep)
            for (std::size_t i = 0; i < n; ++i)
                s += f(a.x[i], a.y[i]);
    }
    sink += s;
    return seconds_since(t0) / (kRepeat * static_cast<double>(n));
}

double c_pow(double x, double y)
{
    return std::pow(x, y);
}

// What is timed: kx_pow's versions, then the C library's pow.
const int kSubjects = 4;

PowFunction subject(int s)
{
    static const PowVersion versions[3] = {PowVersion::fused, PowVersion::avx, PowVersion::baseline};
    return s < 3 ? kalvex::powdetail::pow_version_function(versions[s]) : c_pow;
}

// One run: seconds per call for every class and subject (0 where the
// version does not run here), the subjects in a rotating order.
typedef std::vector<std::vector<double>> RunTimes;

RunTimes timing_run(int run)
{
    RunTimes t(class_count, std::vector<double>(kSubjects, 0.0));
    double sink = 0;
    for (int c = 0; c < class_count; ++c) {
        const Args a = class_args(static_cast<PowClass>(c));
        for (int k = 0; k < kSubjects; ++k) {
            const int s = (k + run + c) % kSubjects;
            if (const PowFunction f = subject(s))
                t[c][s] = time_calls(a, c == latency, f, sink);
        }
    }
    if (sink == 1)
        std::printf("\n");
    return t;
}

// The bits of pow over a few thousand arguments, hashed: tells whether the
// second process runs another build of pow.
std::uint64_t pow_bits_hash()
{
    Rng g(77);
    std::uint64_t h = 0;
    for (int i = 0; i < 20000; ++i) {
        const double x = uniform(g, 0.05, 20.0), y = uniform(g, -30.0, 30.0);
        h = (h ^ kalvex::powdetail::bits_of(std::pow(x, y))) * 0x100000001b3u;
    }
    return h;
}

const char* const kNoFmaTunables = "glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4";

// The second process's run, read from its output; false when it could not
// be run (no glibc, or no path of this program).
bool no_fma_run(int run, RunTimes& t, bool& other_build)
{
#if defined(__GLIBC__) && defined(__linux__)
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    self[n] = '\0';
    const std::string command =
        std::string("GLIBC_TUNABLES=") + kNoFmaTunables + " '" + self + "' --timing-run " + std::to_string(run);
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return false;
    t.assign(class_count, std::vector<double>(kSubjects, 0.0));
    unsigned long long hash = 0;
    int read = 0;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        int c, s;
        double v;
        if (std::sscanf(line, "t %d %d %lf", &c, &s, &v) == 3 && c >= 0 && c < class_count && s >= 0 && s < kSubjects) {
            t[c][s] = v;
            ++read;
        } else if (std::sscanf(line, "hash %llx", &hash) == 1) {
            other_build = hash != pow_bits_hash();
        }
    }
    return pclose(p) == 0 && read == class_count * kSubjects;
#else
    (void)run;
    (void)t;
    (void)other_build;
    return false;
#endif
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string ratio_cell(const std::vector<double>& r)
{
    if (r.empty())
        return "-";
    char cell[64];
    std::snprintf(cell, sizeof cell, "%.2f (%.2f-%.2f)", median(r), *std::min_element(r.begin(), r.end()),
                  *std::max_element(r.begin(), r.end()));
    return cell;
}

void speed_table()
{
    const int runs = 5;
    std::vector<RunTimes> own, other;
    bool second = true, other_build = false;
    for (int run = 0; run < runs; ++run) {
        own.push_back(timing_run(run));
        RunTimes t;
        if (second && no_fma_run(run, t, other_build))
            other.push_back(t);
        else
            second = false;
    }
    if (!second)
        other.clear();
    std::printf("kx_pow's versions and pow: ns per call (medians of %d runs on the same 4096 arguments per class)\n",
                runs);
    std::printf("pow: the C library's own choice; pow no-FMA: under GLIBC_TUNABLES=%s%s\n", kNoFmaTunables,
                other.empty() ? " (could not be run)" : other_build ? "" : " (which changed none of pow's bits here)");
    std::printf("ratios: median (range) of the runs' ratios, each of two times from one process\n");
    std::printf("%-46s %6s %6s %6s %6s %6s   %-18s %-18s %-18s\n", "class", "fused", "avx", "base", "pow", "no-FMA",
                "fused/pow", "avx/pow no-FMA", "base/pow no-FMA");
    for (int c = 0; c < class_count; ++c) {
        auto ns = [&](const std::vector<RunTimes>& rs, int s) {
            std::vector<double> v;
            for (const RunTimes& t : rs)
                v.push_back(t[c][s]);
            return v.empty() || v[0] == 0 ? std::string("-") : std::to_string(median(v) * 1e9).substr(0, 5);
        };
        auto ratios = [&](const std::vector<RunTimes>& rs, int s) {
            std::vector<double> v;
            for (const RunTimes& t : rs)
                if (t[c][s] > 0 && t[c][3] > 0)
                    v.push_back(t[c][s] / t[c][3]);
            return v;
        };
        std::printf("%-46s %6s %6s %6s %6s %6s   %-18s %-18s %-18s\n", class_names[c], ns(own, 0).c_str(),
                    ns(own, 1).c_str(), ns(own, 2).c_str(), ns(own, 3).c_str(), ns(other, 3).c_str(),
                    ratio_cell(ratios(own, 0)).c_str(), ratio_cell(ratios(other, 1)).c_str(),
                    ratio_cell(ratios(other, 2)).c_str());
    }
}

struct Range {
    const char* name;
    double lo, hi;  // of log2 |result|
};

const Range ranges[] = {
    {"[2^-1074, 2^-1026)", -1074, kLog2Smallest},
    {"[2^-1026, 1.1 2^-1022]", kLog2Smallest, kLog2NearNormal},
    {"(1.1 2^-1022, 2^-1000)", kLog2NearNormal, -1000},
    {"[2^-1000, 2^1000]", -1000, 1000},
    {"(2^1000, 2^1024)", 1000, 1024},
};

// The name of the version the knob's value runs (automatic: the loader's
// choice).
const char* version_in_use(PowVersion version)
{
    const PowFunction f = kalvex::powdetail::pow_version_function(version);
    for (PowVersion v : {PowVersion::fused, PowVersion::avx})
        if (f == kalvex::powdetail::pow_version_function(v))
            return kalvex::powdetail::pow_version_name(v);
    return "baseline";
}

void accurate_table(long per_cell, PowVersion version)
{
    kalvex::powdetail::pow_knobs().version = version;
    std::printf("\nfraction of arguments reaching the accurate path, %s version (%ld drawn per cell, classified by "
                "the result; - where the class has no results there)\n",
                version_in_use(version), per_cell);
    std::printf("%-46s", "exponent class");
    for (const Range& r : ranges)
        std::printf(" %24s", r.name);
    std::printf("\n");
    double worst = 0;
    for (int c = 0; c < class_count; ++c) {
        // The sorted and latency classes draw the arguments of others.
        if (c == small_integers_sorted || c == latency || c == near_smallest_normal)
            continue;
        std::printf("%-46s", class_names[c]);
        for (const Range& r : ranges) {
            Rng g(1000 * static_cast<std::uint64_t>(c) + static_cast<std::uint64_t>(&r - ranges));
            long in = 0, slow = 0;
            for (long i = 0; i < per_cell; ++i) {
                double x, y;
                draw(static_cast<PowClass>(c), g, uniform(g, r.lo, r.hi), x, y);
                if (!(x > 0 && std::isfinite(x) && x != 1 && std::isfinite(y) && y != 0))
                    continue;
                const double v = std::fabs(kalvex::kx_pow(x, y));
                if (v == 0 || std::isinf(v))
                    continue;
                const double l = std::log2(v);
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
    kalvex::powdetail::pow_knobs().version = PowVersion::automatic;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--timing-run") == 0) {
        // The second process: one run, and the hash of its pow's bits.
        const RunTimes t = timing_run(std::atoi(argv[2]));
        for (int c = 0; c < class_count; ++c)
            for (int s = 0; s < kSubjects; ++s)
                std::printf("t %d %d %.6e\n", c, s, t[c][s]);
        std::printf("hash %llx\n", static_cast<unsigned long long>(pow_bits_hash()));
        return 0;
    }
    long per_cell = 1000000;
    if (argc > 1) {
        char* end = nullptr;
        per_cell = std::strtol(argv[1], &end, 10);
        if (argc > 2 || end == argv[1] || *end != '\0' || per_cell < 1) {
            std::fprintf(stderr, "usage: kalvex-pow-bench [arguments per cell of table 2, a positive integer; default 1000000]\n");
            return 2;
        }
    }
    speed_table();
    accurate_table(per_cell, PowVersion::automatic);
    if (kalvex::powdetail::pow_version_function(PowVersion::automatic) !=
        kalvex::powdetail::pow_version_function(PowVersion::baseline))
        accurate_table(per_cell, PowVersion::baseline);
    return 0;
}
