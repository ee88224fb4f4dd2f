// What this build of kalvex is: the facts that `kalvex-cli --version`, the
// kalvex_version entry and the Python module's build_info() report, from
// one record, listed in one order under one set of keys.
#ifndef KALVEX_ABOUT_H
#define KALVEX_ABOUT_H

namespace kalvex {

struct BuildFacts {
    const char* version;         // e.g. "1.1.0"
    const char* host_api;        // the host the entry was built for, e.g. "Octave MEX"
    const char* compiler;        // the compiler that built the kernel, e.g. "GCC 12.2.0"
    const char* vector_unit;     // the pair-pass unit the fast walk runs on this processor, e.g. "avx2"
    const char* power_function;  // the kernel's power function, in a few words
    int max_threads;             // the threads a call would be allowed now
    const char* entries;         // the functions the host offers, e.g. "kalvex, kalvex_batch, kalvex_version"
};

// The facts of this build. The host API and the entries are the entry's to
// say (only it knows which host it was built for), and so is the thread
// limit: a call's limit is read when the call starts (KALVEX_THREADS, or
// the driver's --threads), and the facts give the one in force when they
// are asked for.
BuildFacts build_facts(const char* host_api, const char* entries, int max_threads);

// One fact, as the hosts list them.
struct Fact {
    const char* key;    // the driver's key, kalvex_version's field, build_info()'s key
    const char* label;  // its name in kalvex_version's printed lines
    const char* text;   // the value as text
    const char* shown;  // the value in kalvex_version's printed lines
    bool numeric;       // a number (max_threads): number, for hosts that have numbers
    int number;
};

// The facts in the order every host lists them: version, host_api,
// compiler, vector_unit, power_function, max_threads, entries. The texts
// point into the record's strings and into the list itself, which is
// therefore neither copied nor moved, and needs nothing from the heap (the
// Windows modules carry no more of the C++ library than they use).
class FactList {
public:
    static constexpr int count = 7;

    explicit FactList(const BuildFacts& facts);
    FactList(const FactList&) = delete;
    FactList& operator=(const FactList&) = delete;

    const Fact* begin() const { return facts_; }
    const Fact* end() const { return facts_ + count; }
    const Fact& operator[](int k) const { return facts_[k]; }

private:
    char threads_[16];
    char at_most_[24];
    Fact facts_[count];
};

}  // namespace kalvex

#endif
