#!/usr/bin/python3
"""Writes the tables of kx_pow's log/exp path, with MPFR at 400 bits (through
gmpy2): power_tables.cpp, the data, and power_tables.h, which declares them.

    gen_power_tables.py DIR          write both into DIR
    gen_power_tables.py --check DIR  exit 1 unless DIR's are what it writes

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
import os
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


# Each table: its name and type, the comment that describes it, and its rows.
# alignas(32) on every array, the alignment GCC gave them when they were
# defined in the unit that reads them, now also known to that unit.
def tables():
    return [
        ("LogEntry kLogTable[256]", [
            "For z in sub-interval i of [0x1.6a8p-1, 0x1.6a8p0) (the top 8 bits of",
            "bits(z) - bits(0x1.6a8p-1), 1 in the middle of i = 149): invc, 1/z at the",
            "interval's middle rounded to 20 bits (exactly 1 in the interval holding",
            "1), and -log(invc) as hi + lo, within 2^-106 of its magnitude.",
        ], log_table()),
        ("QuickLogEntry kQuickLogTable[256]", [
            "The quick stage's log table: e * 0x1.62e42fefa38p-1 + logc is exact for",
            "|e| < 2^11 (both on the grid of 2^-42, the sum below 2^10).",
        ], quick_log_table()),
        ("double kExpTable[128][4]", [
            "2^(j/128) as hi + lo, within 2^-106 of its magnitude, and hi split into",
            "its top 26 bits and the rest (for exact products).",
        ], exp_table()),
        ("double kQuickExpTable[1024][2]", [
            "2^(j/1024) = hi (1 + rel) for the quick stage, rel within 2^-106 of its",
            "magnitude.",
        ], quick_exp_table()),
    ]


def header(tabs):
    out = []
    w = out.append
    w("// The tables of kx_pow's log/exp path, defined in power_tables.cpp; both")
    w("// files are written by power/gen_power_tables.py with MPFR at 400 bits, and")
    w("// a test checks that they are what it writes.")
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
    w("struct alignas(32) QuickLogEntry {  // 32 bytes: its offset one shift of the index")
    w("    double invc;  // as in kLogTable")
    w("    double logc;  // -log(invc) rounded to a multiple of 2^-42")
    w("    double logcl;  // the rest, rounded to nearest")
    w("};")
    w("")
    w("// Hidden where the format has it (ELF): the units that read the tables")
    w("// address them directly, as when they were defined there, and not through")
    w("// a shared object's global offset table.")
    w("#if defined(__GNUC__) && defined(__ELF__)")
    w("#pragma GCC visibility push(hidden)")
    w("#endif")
    w("")
    for declaration, comment, _ in tabs:
        for line in comment:
            w("// " + line)
        w("alignas(32) extern const %s;" % declaration)
        w("")
    w("#if defined(__GNUC__) && defined(__ELF__)")
    w("#pragma GCC visibility pop")
    w("#endif")
    w("")
    w("}  // namespace powdetail")
    w("}  // namespace kalvex")
    w("")
    w("#endif")
    return "\n".join(out) + "\n"


def data(tabs):
    out = []
    w = out.append
    w("// The tables of kx_pow's log/exp path (power_tables.h says what each holds),")
    w("// written by power/gen_power_tables.py with MPFR at 400 bits; a test checks")
    w("// that they are what it writes.")
    w('#include "power_tables.h"')
    w("")
    w("namespace kalvex {")
    w("namespace powdetail {")
    w("")
    for declaration, _, rows in tabs:
        rows_of(w, "alignas(32) const " + declaration, rows)
    w("}  // namespace powdetail")
    w("}  // namespace kalvex")
    return "\n".join(out) + "\n"


def main(argv):
    check = len(argv) == 3 and argv[1] == "--check"
    if not (check or len(argv) == 2) or argv[-1].startswith("-"):
        sys.stderr.write(__doc__)
        return 2
    tabs = tables()
    files = {"power_tables.h": header(tabs), "power_tables.cpp": data(tabs)}
    status = 0
    for name, text in files.items():
        path = os.path.join(argv[-1], name)
        if check:
            with open(path) as f:
                if f.read() != text:
                    sys.stderr.write("%s differs from what gen_power_tables.py writes\n" % path)
                    status = 1
        else:
            with open(path, "w") as f:
                f.write(text)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
