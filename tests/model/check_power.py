"""Checks of the model's own power function, which judges the kernel's: the
special values, results near the ends of the double range, and agreement
with operations that IEEE rounds correctly (sqrt, a product, a quotient) on
generated arguments.

usage: check_power.py [COUNT]
"""

import math
import random
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kalvex_model import pw  # noqa: E402

INF, NAN = math.inf, math.nan
TINY = 5e-324

# (x, y, expected); the sign of a zero or an infinity counts.
SPECIAL = [
    (NAN, 0.0, NAN), (NAN, -0.0, NAN), (NAN, 2.0, NAN), (1.0, NAN, 1.0), (2.0, NAN, NAN),
    (-2.0, 0.5, NAN), (-8.0, 1.0 / 3, NAN), (-INF, 0.5, INF),
    (-2.0, 3.0, -8.0), (-2.0, 4.0, 16.0), (-1e200, 3.0, -INF), (-1e200, 2.0, INF),
    (-1.5, 2.0 ** 60, INF), (-0.5, 2.0 ** 60, 0.0), (-1.0, 2.0 ** 53, 1.0),
    (0.0, 0.0, 1.0), (-0.0, 0.0, 1.0), (0.0, 2.5, 0.0), (-0.0, 3.0, -0.0), (-0.0, 2.0, 0.0),
    (0.0, -0.5, INF), (-0.0, -0.5, INF), (-0.0, -1.0, -INF), (-0.0, -INF, INF),
    (INF, 1.5, INF), (INF, 0.0, 1.0), (INF, -0.5, 0.0),
    (-INF, 3.0, -INF), (-INF, 2.0, INF), (-INF, 0.0, 1.0), (-INF, -3.0, -0.0), (-INF, -2.0, 0.0),
    (-1.0, INF, 1.0), (-1.0, -INF, 1.0), (0.5, INF, 0.0), (0.5, -INF, INF), (2.0, -INF, 0.0),
    (1e300, 2.0, INF), (2.0, 1023.0, 2.0 ** 1023), (2.0, 1024.0, INF),
    (2.0, -1074.0, TINY), (2.0, -1075.0, 0.0), (2.0, -1074.5, TINY), (-2.0, -1075.0, -0.0),
    (0.25, 537.5, 0.0), (0.25, 537.25, TINY),  # 2^-1075 ties to even, 2^-1074.5 rounds up
    (float.fromhex("0x1.6ae5d36cfb9e6p+0"), 0.5, float.fromhex("0x1.30cc4a461d9c1p+0")),
]


def same(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return a == b and math.copysign(1.0, a) == math.copysign(1.0, b)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    bad = 0
    for x, y, want in SPECIAL:
        if not same(pw(x, y), want):
            bad += 1
            print("pw(%r, %r) = %r, expected %r" % (x, y, pw(x, y), want))
    rng = random.Random(9)
    for _ in range(count):
        # Any positive finite double, subnormals included.
        x = math.ldexp(rng.uniform(1.0, 2.0), rng.randint(-1074, 1023))
        y = math.ldexp(rng.uniform(1.0, 2.0), rng.randint(-60, 10))
        for got, want, what in ((pw(x, 0.5), math.sqrt(x), "sqrt"),
                                (pw(y, 2.0), y * y, "square"),
                                (pw(y, -1.0), 1.0 / y, "reciprocal"),
                                (pw(-y, 3.0), -pw(y, 3.0), "odd power of a negative base")):
            if not same(got, want):
                bad += 1
                if bad <= 10:
                    print("%s of %r: %r, expected %r" % (what, x if what == "sqrt" else y, got, want))
    print("%d special values, %d generated arguments: %d differences" % (len(SPECIAL), count, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
