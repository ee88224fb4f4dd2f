#!/usr/bin/python3
"""Writes power_tables.h, the tables of kx_pow's fast path, with MPFR at 400
bits (through gmpy2).

    gen_power_tables.py            print the header
    gen_power_tables.py --check F  exit 1 unless F is what it prints

kLogTable: for sub-interval i of [0x1.6a8p-1, 0x1.6a8p0) (the top 8 bits of
bits(z) - bits(0x1.6a8p-1)), invc is 1/m rounded to 20 bits, m the middle of
the interval, and exactly 1 in the interval holding 1 (i = 149); -log(invc)
as hi + lo, each rounded to nearest. kQuickLogTable: the same invc, and
-log(invc) as a multiple of 2^-42 (nearest) and the rest rounded to nearest,
so that e ln2hi + the first is exact. kExpTable: 2^(j/128) as hi + lo, each
rounded to nearest, and hi cut into its top 26 bits and the rest, 27
bits at most. kQuickExpTable: 2^(j/1024) rounded to nearest, and the rest
relative to it, rounded to nearest.
"""
import struct
import sys

import gmpy2
from gmpy2 import mpfr

gmpy2.get_context().precision = 400

ONE_INDEX = 149


def bits(d):
    return struct.unpack("<Q", struct.pack("<d", d))[0]


def double(u):
    return struct.unpack("<d", struct.pack("<Q", u))[0]


def nearest(v):
    """v rounded to the nearest double (ties to even)."""
    return float(gmpy2.mpfr(v, 53))


def rounded_bits(v, n):
    """v rounded to n significant bits (ties to even)."""
    return float(gmpy2.mpfr(v, n))


def split(a):
    """a as its top 26 bits (the low 27 of its significand cleared) and the rest."""
    hi = double(bits(a) & ~((1 << 27) - 1))
    return hi, a - hi


def log_table():
    offset = bits(float.fromhex("0x1.6a8p-1"))
    rows = []
    for i in range(256):
        lo = double(offset + (i << 44))
        hi = double(offset + ((i + 1) << 44))
        if i == ONE_INDEX:
            invc = 1.0
        else:
            invc = rounded_bits(1 / ((mpfr(lo) + mpfr(hi)) / 2), 20)
        logc = -gmpy2.log(mpfr(invc))
        logch = nearest(logc)
        logcl = nearest(logc - mpfr(logch))
        rows.append((invc, logch, logcl))
    return rows


def quick_log_table():
    rows = []
    for invc, logch, logcl in log_table():
        logc = -gmpy2.log(mpfr(invc))
        grid = mpfr(2) ** -42
        logc42 = float(gmpy2.rint(logc / grid) * grid)
        rows.append((invc, logc42, nearest(logc - mpfr(logc42))))
    return rows


def exp2_steps(n):
    """2^(j/n) for j < n at 400 bits, each with its nearest double."""
    for j in range(n):
        v = gmpy2.exp2(mpfr(j) / n)
        yield v, nearest(v)


def exp_table():
    rows = []
    for v, th in exp2_steps(128):
        sh, sl = split(th)
        rows.append((th, nearest(v - mpfr(th)), sh, sl))
    return rows


def quick_exp_table():
    """2^(j/1024) as hi (nearest) and the rest relative to hi, rounded to nearest."""
    return [(th, nearest((v - mpfr(th)) / mpfr(th))) for v, th in exp2_steps(1024)]


def hexf(d):
    return d.hex()


def rows_of(w, declaration, rows):
    """declaration = {, one line of hex doubles per row, and };"""
    w(declaration + " = {")
    for row in rows:
        w("    {%s}," % ", ".join(hexf(v) for v in row))
    w("};")
    w("")


def header():
    out = []
    w = out.append
    w("// Tables of kx_pow's fast path (included by power.cpp only), written by")
    w("// power/gen_power_tables.py with MPFR at 400 bits; a test checks that they")
    w("// are what it writes.")
    w("#ifndef KALVEX_POWER_TABLES_H")
    w("#define KALVEX_POWER_TABLES_H")
    w("")
    w("namespace kalvex {")
    w("namespace powdetail {")
    w("")
    w("struct LogEntry {")
    w("    double invc;  // 1/c for the interval's c, 20 bits")
    w("    double logch;  // -log(invc), high part")
    w("    double logcl;  // -log(invc), low part")
    w("};")
    w("")
    w("// For z in sub-interval i of [0x1.6a8p-1, 0x1.6a8p0) (the top 8 bits of")
    w("// bits(z) - bits(0x1.6a8p-1), 1 in the middle of i = 149): invc, 1/z at the")
    w("// interval's middle rounded to 20 bits (exactly 1 in the interval holding")
    w("// 1), and -log(invc) as hi + lo, within 2^-106 of its magnitude.")
    rows_of(w, "const LogEntry kLogTable[256]", log_table())
    w("struct alignas(32) QuickLogEntry {  // 32 bytes: its offset one shift of the index")
    w("    double invc;  // as in kLogTable")
    w("    double logc;  // -log(invc) rounded to a multiple of 2^-42")
    w("    double logcl;  // the rest, rounded to nearest")
    w("};")
    w("")
    w("// The quick stage's log table: e * 0x1.62e42fefa38p-1 + logc is exact for")
    w("// |e| < 2^11 (both on the grid of 2^-42, the sum below 2^10).")
    rows_of(w, "const QuickLogEntry kQuickLogTable[256]", quick_log_table())
    w("// 2^(j/128) as hi + lo, within 2^-106 of its magnitude, and hi split into")
    w("// its top 26 bits and the rest (for exact products).")
    rows_of(w, "const double kExpTable[128][4]", exp_table())
    w("// 2^(j/1024) = hi (1 + rel) for the quick stage, rel within 2^-106 of its")
    w("// magnitude.")
    rows_of(w, "const double kQuickExpTable[1024][2]", quick_exp_table())
    w("}  // namespace powdetail")
    w("}  // namespace kalvex")
    w("")
    w("#endif")
    return "\n".join(out) + "\n"


def main(argv):
    text = header()
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2]) as f:
            if f.read() != text:
                sys.stderr.write("%s differs from what gen_power_tables.py writes\n" % argv[2])
                return 1
        return 0
    if len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
