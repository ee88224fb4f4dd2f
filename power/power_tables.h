// The tables of kx_pow's log/exp path, defined in power_tables.cpp; both
// files are written by power/gen_power_tables.py with MPFR at 400 bits, and
// a test checks that they are what it writes.
#ifndef KALVEX_POWER_TABLES_H
#define KALVEX_POWER_TABLES_H

namespace kalvex {
namespace powdetail {

struct LogEntry {
    double invc;  // 1/c for the interval's c, 20 bits
    double logch;  // -log(invc), high part
    double logcl;  // -log(invc), low part
};

struct alignas(32) QuickLogEntry {  // 32 bytes: its offset one shift of the index
    double invc;  // as in kLogTable
    double logc;  // -log(invc) rounded to a multiple of 2^-42
    double logcl;  // the rest, rounded to nearest
};

// Hidden where the format has it (ELF): the units that read the tables
// address them directly, as when they were defined there, and not through
// a shared object's global offset table.
#if defined(__GNUC__) && defined(__ELF__)
#pragma GCC visibility push(hidden)
#endif

// For z in sub-interval i of [0x1.6a8p-1, 0x1.6a8p0) (the top 8 bits of
// bits(z) - bits(0x1.6a8p-1), 1 in the middle of i = 149): invc, 1/z at the
// interval's middle rounded to 20 bits (exactly 1 in the interval holding
// 1), and -log(invc) as hi + lo, within 2^-106 of its magnitude.
alignas(32) extern const LogEntry kLogTable[256];

// The quick stage's log table: e * 0x1.62e42fefa38p-1 + logc is exact for
// |e| < 2^11 (both on the grid of 2^-42, the sum below 2^10).
alignas(32) extern const QuickLogEntry kQuickLogTable[256];

// 2^(j/128) as hi + lo, within 2^-106 of its magnitude, and hi split into
// its top 26 bits and the rest (for exact products).
alignas(32) extern const double kExpTable[128][4];

// 2^(j/1024) = hi (1 + rel) for the quick stage, rel within 2^-106 of its
// magnitude.
alignas(32) extern const double kQuickExpTable[1024][2];

#if defined(__GNUC__) && defined(__ELF__)
#pragma GCC visibility pop
#endif

}  // namespace powdetail
}  // namespace kalvex

#endif
