"""Differential test: kalvex-cli (table-driven and --direct) against the
Python transcription of the kernel, bit for bit, on generated cases.

usage: check_cli.py KALVEX_CLI [CASES] [SEED]
"""

import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "support"))
import case_gen  # noqa: E402
import kalvex_model as model  # noqa: E402


def main():
    cli = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1500
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261221
    text, first_lines = case_gen.generate(seed, count)
    cases = case_gen.parse_cases(text)
    expected = []
    for c in cases:
        P1, P2, P3, P4, P5, cnt, P7, A, B, C = c
        expected.append(model.block(model.kernel(P1, P2, P3, P4, P5, model.convert_count(cnt), P7, A, B, C)))
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(text)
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
                        where = "line %d of case_gen.py --seed %d --cases %d" % (first_lines[k], seed, count)
                        print("mismatch %s in case %d (%s):" % (" ".join(args), k, where))
                        for w, g in zip(want.splitlines(), got.splitlines()):
                            if w != g:
                                print("  model:      %s\n  kalvex-cli: %s" % (w, g))
    finally:
        os.unlink(path)
    print("%d passed, %d failed" % (2 * len(cases) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
