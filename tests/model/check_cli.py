"""Differential test: kalvex-cli (table-driven and --direct) against the
Python transcription of the kernel, bit for bit, on generated cases.

usage: check_cli.py KALVEX_CLI [CASES] [SEED]
"""

import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kalvex_model as model  # noqa: E402

SPECIAL = [0.0, -0.0, float("nan"), float("inf"), float("-inf"), 1e-300, 1e300, -1.0, 1.0]
DEGENERATE = [(0.5, 0.25, 1.0), (-0.125, 0.5, 0.5), (-0.0625, 0.25, 0.5), (-0.5, 0.25, 1.0),
              (0.6, 0.0, 0.0), (1.0, 0.0, 0.0), (-1.0, 0.0, 0.0)]


def num(v):
    if v != v:
        return "nan"
    if v in (float("inf"), float("-inf")):
        return "inf" if v > 0 else "-inf"
    return float.hex(v)


def sometimes(rng, p, special, normal):
    return rng.choice(special) if rng.random() < p else normal


def gen_case(rng):
    kind = rng.random()
    if kind < 0.15:
        P2, P3, P4 = rng.choice(DEGENERATE)
    elif kind < 0.25:
        P2, P3, P4 = rng.uniform(1.2, 3.0) * rng.choice([1, -1]), rng.uniform(0, 0.3), rng.uniform(-1, 1)
    elif kind < 0.3:
        P2, P3, P4 = 1000.0, 0.1, 0.5  # powers of m2 overflow for long runs
    else:
        P2, P3, P4 = rng.uniform(-1, 1.2), rng.uniform(0, 0.6), rng.uniform(-1.5, 1.5)
    P2 = sometimes(rng, 0.03, SPECIAL, P2)
    P3 = sometimes(rng, 0.03, SPECIAL, P3)
    P4 = sometimes(rng, 0.03, SPECIAL, P4)
    P1 = sometimes(rng, 0.05, SPECIAL, rng.gauss(0, 1))
    P5 = sometimes(rng, 0.3, SPECIAL, rng.gauss(0, 10))
    P7 = sometimes(rng, 0.05, SPECIAL, rng.gauss(0, 0.1))
    r = rng.random()
    if r < 0.08:
        count = float(rng.randint(-4, 0))
    elif r < 0.15:
        count = rng.randint(-3, 20) + rng.choice([0.5, 0.999, -0.5])
    elif r < 0.97:
        count = float(rng.randint(1, 30))
    else:
        count = float(rng.randint(60, 90))
    n = max(model.convert_count(count), 0)
    length = n + rng.randint(0, 3)
    p_special = rng.choice([0.0, 0.0, 0.05, 0.2])

    def arr():
        return [sometimes(rng, p_special, SPECIAL + [-0.5, 2.0], rng.uniform(0.05, 2.0)) for _ in range(length)]

    return P1, P2, P3, P4, P5, count, P7, arr(), arr(), arr()


def case_text(c):
    P1, P2, P3, P4, P5, count, P7, A, B, C = c
    lines = ["P1 = " + num(P1), "P2 = " + num(P2), "P3 = " + num(P3), "P4 = " + num(P4),
             "P5 = " + num(P5), "count = " + num(count), "P7 = " + num(P7)]
    for k, v in (("A", A), ("B", B), ("C", C)):
        lines.append(k + " =" + "".join(" " + num(x) for x in v))
    return "\n".join(lines) + "\n\n"


def main():
    cli = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1500
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261221
    rng = random.Random(seed)
    cases = [gen_case(rng) for _ in range(count)]
    expected = []
    for c in cases:
        P1, P2, P3, P4, P5, cnt, P7, A, B, C = c
        expected.append(model.block(model.kernel(P1, P2, P3, P4, P5, model.convert_count(cnt), P7, A, B, C)))
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("".join(case_text(c) for c in cases))
        path = f.name
    failures = 0
    try:
        for args in ([], ["--direct"]):
            out = subprocess.run([cli] + args + [path], capture_output=True, text=True)
            if out.returncode != 0:
                print("kalvex-cli %s failed: %s" % (" ".join(args), out.stderr))
                return 1
            blocks = [b + "\n\n" for b in out.stdout.split("\n\n") if b]
            if len(blocks) != len(cases):
                print("expected %d blocks, got %d" % (len(cases), len(blocks)))
                return 1
            for k, (got, want) in enumerate(zip(blocks, expected)):
                if got != want:
                    failures += 1
                    if failures <= 5:
                        print("mismatch %s in case %d:\n%s--- model:\n%s--- kalvex-cli:\n%s"
                              % (" ".join(args), k, case_text(cases[k]), want, got))
    finally:
        os.unlink(path)
    print("%d passed, %d failed" % (2 * len(cases) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
