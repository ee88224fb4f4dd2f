#!/usr/bin/python3
"""Generated case files, for comparing kalvex with another evaluation of it
(the Python transcription, the Windows module).

    case_gen.py [--seed S] [--cases N] OUTFILE

Writes N cases (default 400) in the case-file format. The mix covers the
paths where evaluations part most easily: NaN, infinities and signed zeros in
every input, negative data (powers without a real value), tiny and huge
data, degenerate parameter factors (m1 = 1, m2 = 1, m1 = m2, m1 = 0,
negative and large m1, non-finite factors), counts from negative through
zero and fractions to about 200, and arrays longer than the count."""

import argparse
import math
import random

NAN, INF = math.nan, math.inf
SPECIALS = [NAN, INF, -INF, 0.0, -0.0]


def fmt(v):
    # repr reads back to the same double with strtod; nan and inf too.
    return repr(float(v))


def maybe_special(rng, v, p):
    return rng.choice(SPECIALS) if rng.random() < p else v


def factor_inputs(rng):
    """P2, P3, P4, chosen so that every kind of factor pair comes up."""
    kind = rng.choices(
        ["contracting", "plain", "m1_one", "m2_one", "no_P3", "zero", "negative", "large", "nonfinite", "P4_zero"],
        weights=[30, 15, 6, 6, 8, 4, 8, 6, 8, 9])[0]
    P2 = rng.uniform(-0.4, 0.8)
    P3 = rng.uniform(0.0, 0.3)
    P4 = rng.uniform(-1.2, 1.2)
    if kind == "plain":                      # m2 >= 1
        P2, P3 = rng.uniform(0.6, 1.1), rng.uniform(0.1, 0.6)
    elif kind == "m1_one":                   # g1 = 0: m1 = P2 + P3 (P4^2 + 1) = 1
        P3, P4 = 0.25, 1.0
        P2 = 0.5
    elif kind == "m2_one":                   # m1 = m2 = 1 or m1 = -1, m2 = 1
        P2, P3 = rng.choice([1.0, -1.0]), 0.0
    elif kind == "no_P3":                    # m2 = m1^2
        P3 = rng.choice([0.0, -0.0])
    elif kind == "zero":                     # m1 = m2 = 0
        P2, P3 = rng.choice([0.0, -0.0]), 0.0
    elif kind == "negative":
        P2, P3 = rng.uniform(-1.5, -0.1), rng.uniform(0.0, 0.2)
    elif kind == "large":                    # powers that overflow over long lags
        P2, P3 = rng.choice([1.5, 3.0, 40.0, -2.5]), rng.uniform(0.0, 0.5)
    elif kind == "nonfinite":
        which = rng.randrange(3)
        bad = rng.choice([NAN, INF, -INF])
        P2, P3, P4 = [bad if k == which else v for k, v in enumerate((P2, P3, P4))]
    elif kind == "P4_zero":
        P4 = rng.choice([0.0, -0.0])
    return P2, P3, P4


def count_value(rng):
    kind = rng.choices(["negative", "zero", "fraction", "small", "medium", "large"],
                       weights=[6, 4, 6, 50, 24, 10])[0]
    if kind == "negative":
        return rng.choice([-1.0, -3.0, -3.9, -0.5, -200.0, -2147483648.0])
    if kind == "zero":
        return rng.choice([0.0, -0.0, 0.999])
    if kind == "fraction":
        return rng.randrange(1, 30) + rng.choice([0.25, 0.5, 0.9])
    if kind == "small":
        return float(rng.randrange(1, 13))
    if kind == "medium":
        return float(rng.randrange(13, 61))
    return float(rng.randrange(61, 201))


def data(rng, n, kind):
    """n observation values; A is mostly positive, B and C of either sign."""
    out = []
    for _ in range(n):
        if kind == "A":
            v = rng.uniform(0.05, 2.5)
            r = rng.random()
            if r < 0.04:
                v = -v                          # a^1.5 has no real value
            elif r < 0.06:
                v = rng.choice([1e-300, 5e-324, 1e200, 1e-8])
        else:
            v = rng.uniform(-2.5, 2.5)
        out.append(maybe_special(rng, v, 0.02))
    return out


def generate(seed=20240611, cases=400):
    """The case-file text and the line on which each case starts."""
    rng = random.Random(seed)
    lines, first_lines = [], []
    for k in range(cases):
        P2, P3, P4 = factor_inputs(rng)
        count = count_value(rng)
        n = max(0, int(count)) + rng.choice([0, 0, 0, 1, 3])
        # A whole case with clean data now and then, so that the finite
        # outputs are many and their digits are compared.
        clean = rng.random() < 0.3
        special_p = 0.0 if clean else 0.05
        lines.append("# generated case %d" % (k + 1))
        first_lines.append(len(lines) + 1)
        lines += [
            "P1 = " + fmt(maybe_special(rng, rng.uniform(-1.5, 1.5), special_p)),
            "P2 = " + fmt(P2),
            "P3 = " + fmt(P3),
            "P4 = " + fmt(P4),
            "P5 = " + fmt(rng.choice([0.0, 123.0, NAN, INF, -7.5])),
            "count = " + fmt(count),
            "P7 = " + fmt(maybe_special(rng, rng.uniform(-0.5, 0.5), special_p)),
        ]
        for key in "ABC":
            vals = data(random.Random(rng.random()), n, key)
            if clean:
                vals = [v if math.isfinite(v) and v != 0 and (key != "A" or v > 0) else 0.7 for v in vals]
            lines.append(key + " =" + "".join(" " + fmt(v) for v in vals))
        lines.append("")
    return "\n".join(lines) + "\n", first_lines


def parse_cases(text):
    """The cases of a case file as (P1, P2, P3, P4, P5, count, P7, A, B, C)."""
    cases = []
    for block in text.split("\n\n"):
        values = {}
        for line in block.splitlines():
            if line.strip() and not line.lstrip().startswith("#"):
                key, _, rest = line.partition("=")
                values[key.strip()] = [float(t) for t in rest.split()]
        if values:
            cases.append(tuple(values[k][0] for k in ("P1", "P2", "P3", "P4", "P5", "count", "P7"))
                         + tuple(values[k] for k in ("A", "B", "C")))
    return cases


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", type=int, default=20240611)
    ap.add_argument("--cases", type=int, default=400)
    ap.add_argument("outfile")
    a = ap.parse_args()
    text, _ = generate(a.seed, a.cases)
    with open(a.outfile, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
