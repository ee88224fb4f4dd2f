"""kalvex-cli --jacobian against the derivative of the real function and
against the rules, on generated cases away from the factors' singular
points.

    check_jacobian.py KALVEX_CLI [CASES] [SEED]
    check_jacobian.py KALVEX_CLI --rules [CASES] [SEED]

Two checks per partial d that kalvex-cli prints (table-driven and --direct):

1. The rules. kalvex_exact.tangent_jacobian runs the model's formulas on
   tangents by the documented rules (directions m1, m2, P1 in the walk,
   chained to P1 .. P7 after it); its doubles must be kalvex's, bit for bit.

2. The real derivative. D is the derivative of the outputs evaluated at 60
   digits, by mpmath.diff; S is the running error bound of d's evaluation
   (kalvex_exact's docstring: every operation, of the values and of the
   partials, charged u times its result, each operand's bound carried by
   the operation's sensitivity). To first order in u = 2^-53,

       |d - D| <= u S,

   and the test requires |d - D| <= K u S with K = 2. The slack covers the
   terms of order u^2 that a first-order bound leaves out (each operation's
   bound grows by a factor 1 + O(u)) and the rounding of S itself, both
   below one part in 10^12 of it here: cases have N <= 40, so an operand
   passes at most a few thousand operations. The 60-digit D is exact to
   far below u S. The bound is tight: S is the evaluation's own condition,
   not a worst case over operation counts, so on these cases the observed
   |d - D| / (u S) is at most a few tenths, while a wrong rule (a swapped
   quotient term, a dropped product-rule term) makes d wrong in its leading
   digits, many orders of magnitude above u S. Elements and directions
   that are structurally zero have S = 0 and D = 0, so d must be 0 exactly.

With --rules, only check 1, on support/case_gen.py's cases: NaN,
infinities and signed zeros in every input, the singular points, N <= 0,
long arrays; the partials' bits, NaN and signed zeros included, must be the
rules'.

Cases: m1 and m2 at least 0.05 away from 1 and from each other, |m1|,
|m2| < 1.6, both power paths (m2 < 1 corrected, m2 >= 1 plain), positive A,
N from 1 to 40 (most small, so that mpmath's evaluations stay quick).
"""

import math
import os
import random
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "support"))
import case_gen  # noqa: E402
import kalvex_exact as exact  # noqa: E402
import kalvex_model as model  # noqa: E402

K = 2.0
NAMES = ("out0", "out1", "out2", "out3")


def cases(seed, count):
    rng = random.Random(seed)
    out = []
    while len(out) < count:
        P2, P3, P4 = rng.uniform(-0.6, 0.9), rng.uniform(-0.35, 0.45), rng.uniform(-1.2, 1.2)
        if len(out) % 3 == 2:
            P2, P3 = rng.uniform(0.5, 1.1), rng.uniform(0.1, 0.5)
        _, m1, m2, _ = model.moments(P2, P3, P4)
        if min(abs(1 - m1), abs(1 - m2), abs(m1 - m2)) < 0.05 or max(abs(m1), abs(m2)) >= 1.6:
            continue
        N = rng.choice([1, 2, 3]) if rng.random() < 0.25 else (
            rng.randrange(4, 13) if rng.random() < 0.8 else rng.randrange(13, 41))
        A = [rng.uniform(0.05, 2.5) for _ in range(N)]
        B = [rng.uniform(-2.5, 2.5) for _ in range(N)]
        C = [rng.uniform(-2.5, 2.5) for _ in range(N)]
        out.append((rng.uniform(-1.5, 1.5), P2, P3, P4, 0.0, N, rng.uniform(-0.5, 0.5), A, B, C))
    return out


def case_text(cs):
    lines = []
    for P1, P2, P3, P4, P5, N, P7, A, B, C in cs:
        lines += ["P1 = %r" % P1, "P2 = %r" % P2, "P3 = %r" % P3, "P4 = %r" % P4, "P5 = %r" % P5,
                  "count = %r" % float(N), "P7 = %r" % P7]
        for key, X in zip("ABC", (A, B, C)):
            lines.append(key + " =" + "".join(" %r" % x for x in X))
        lines.append("")
    return "\n".join(lines) + "\n"


def main():
    argv = sys.argv[1:]
    rules_only = "--rules" in argv
    if rules_only:
        argv.remove("--rules")
    cli = argv[0]
    count = int(argv[1]) if len(argv) > 1 else 40
    seed = int(argv[2]) if len(argv) > 2 else 20260105
    if rules_only:
        text, _ = case_gen.generate(seed, count)
        cs = [c[:5] + (model.convert_count(c[5]),) + c[6:] for c in case_gen.parse_cases(text)]
    else:
        cs = cases(seed, count)
        text = case_text(cs)
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        runs = {}
        for args in (["--jacobian"], ["--jacobian", "--direct"]):
            r = subprocess.run([cli] + args + [path], capture_output=True, text=True)
            if r.returncode != 0:
                print("kalvex-cli %s failed: %s" % (" ".join(args), r.stderr))
                return 1
            runs[" ".join(args)] = exact.parse_jacobian_blocks(r.stdout)
    finally:
        os.unlink(path)
    failures, checked, worst = [], 0, (0.0, "")
    for ci, c in enumerate(cs):
        rules = exact.tangent_jacobian(*c)
        real = rules if rules_only else exact.exact_jacobian(*c)
        for run, blocks in runs.items():
            if len(blocks) != len(cs):
                print("kalvex-cli %s: %d blocks for %d cases" % (run, len(blocks), len(cs)))
                return 1
            got = blocks[ci]
            for k, name in enumerate(NAMES):
                for e, ((v, dv), (_, dD)) in enumerate(zip(rules[k], real[k])):
                    where = "case %d (N = %d), %s[%d]" % (ci, c[5], name, e + 1)
                    if model.fmt(got[name][e]) != model.fmt(v.v):
                        failures.append("%s %s: value %r, the rules' %r" % (run, where, got[name][e], v.v))
                    for w, (r, D) in enumerate(zip(dv, dD)):
                        d = got["d%d" % k][e][w]
                        checked += 1
                        at = "%s %s, d/d%s" % (run, where, exact.WRT[w])
                        if model.fmt(d) != model.fmt(r.v):
                            failures.append("%s: %r, the rules give %r" % (at, d, r.v))
                        if rules_only:
                            continue
                        err = abs(d - float(D)) if d == d else math.inf
                        err = float(abs(d - D)) if err < 1e300 else err
                        bound = K * exact.U * r.e
                        if not err <= bound:
                            failures.append("%s: %r, exact %s, |error| %.3g > bound %.3g (S = %.3g)" %
                                            (at, d, D, err, bound, r.e))
                        elif r.e > 0 and err / (exact.U * r.e) > worst[0]:
                            worst = (err / (exact.U * r.e), at)
    for msg in failures[:12]:
        print(msg)
    print("%d partials checked on %d cases, %d failed; largest |d - D| / (u S) = %.3g at %s" %
          (checked, len(cs), len(failures), worst[0], worst[1]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
