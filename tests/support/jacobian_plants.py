#!/usr/bin/env python3
"""The derivative tests against planted wrong rules: in a copy of the tree,
built once, each plant is made, kalvex-cli and the hand-derived cases are
rebuilt, and the check named for it must fail with its own message; the
copy without a plant must pass both.

    jacobian_plants.py ROOT PYTHON

PYTHON is the model tests' Python (with gmpy2 and mpmath). JOBS in the
environment limits the build's jobs (default 4).
"""

import os
import shutil
import subprocess
import sys
import tempfile

# (what, file, text, planted text, check, message the failing check gives)
PLANTS = [
    ("the quotient rule's terms swapped", "jacobian/tangent.h",
     "r.d[k] = (x.d[k] - q * y.d[k]) / y.v;", "r.d[k] = (q * y.d[k] - x.d[k]) / y.v;",
     "model", "> bound"),
    ("one product-rule term dropped in one pair term", "jacobian/tangent_pairs.cpp",
     "qj * m2h * fr);", "qj * Tan<0>{m2h.v, {}} * fr);", "model", "> bound"),
    ("m1's and m2's partials crossed in the chain", "jacobian/tangent_assemble.cpp",
     "t.d[k] = ds.d[0].*f * m1.d[k] + ds.d[1].*f * m2.d[k];",
     "t.d[k] = ds.d[0].*f * m2.d[k] + ds.d[1].*f * m1.d[k];", "model", "> bound"),
    # Rounding only: within the bound, but not the documented order.
    ("the quotient rule regrouped, -(q dv)/v as -(q (dv/v))", "jacobian/tangent.h",
     "r.d[k] = -(q * y.d[k]) / y.v;", "r.d[k] = -(q * (y.d[k] / y.v));",
     "model", "the rules give"),
    # Only at m1 = 0 does 0 * 0^-1 make a NaN: the hand-derived cases see it.
    ("x^0 at h = 1 differentiated by the power rule", "jacobian/tangent_pairs.cpp",
     "power_zero(m1), power_zero(m2),\n                     power(m1, r)",
     "power(m1, h - 1), power(m2, h - 1),\n                     power(m1, r)",
     "hand", "JacobianZeroExponent.FactorsAtMOneZero"),
]


def copy_tree(root, dest):
    os.makedirs(dest)
    for entry in sorted(os.listdir(root)):
        src = os.path.join(root, entry)
        if entry in ("dist", ".git") or entry.startswith("build"):
            continue
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(dest, entry),
                            ignore=shutil.ignore_patterns("build*", "*.egg-info", "__pycache__"))
        else:
            shutil.copy2(src, os.path.join(dest, entry))


def main():
    root = os.path.abspath(sys.argv[1])
    python = sys.argv[2]
    jobs = os.environ.get("JOBS", "4")
    failures = []
    with tempfile.TemporaryDirectory(prefix="kalvex-plants-") as tmp:
        tree = os.path.join(tmp, "tree")
        build = os.path.join(tmp, "build")
        copy_tree(root, tree)
        r = subprocess.run(["cmake", "-S", tree, "-B", build, "-DKALVEX_TESTS=ON", "-DKALVEX_OCTAVE=OFF",
                            "-DKALVEX_BENCH=OFF", "-DKALVEX_MODEL_PYTHON=" + python],
                           capture_output=True, text=True)
        if r.returncode != 0:
            print("jacobian_plants: configuring the copy failed:\n" + r.stderr, file=sys.stderr)
            return 1
        cli = os.path.join(build, "cli", "kalvex-cli")
        hand = os.path.join(build, "tests", "kalvex-jacobian-tests")
        checks = {
            "model": [python, os.path.join(tree, "tests", "model", "check_jacobian.py"), cli, "30"],
            "hand": [hand],
        }

        def build_and_run():
            b = subprocess.run(["cmake", "--build", build, "-j", jobs, "--target", "kalvex-cli",
                                "kalvex-jacobian-tests"], capture_output=True, text=True)
            if b.returncode != 0:
                return None, "build failed:\n" + b.stdout[-3000:] + b.stderr[-3000:]
            return {name: subprocess.run(cmd, capture_output=True, text=True) for name, cmd in checks.items()}, ""

        runs, err = build_and_run()
        if runs is None:
            failures.append("the unplanted copy: " + err)
        else:
            for name, r in runs.items():
                if r.returncode != 0:
                    failures.append("the unplanted copy fails the %s check:\n%s" % (name, r.stdout[-3000:]))
        for what, path, text, planted, check, message in PLANTS:
            target = os.path.join(tree, path)
            with open(target) as f:
                original = f.read()
            if original.count(text) != 1:
                failures.append("%s: %r is not in %s exactly once" % (what, text, path))
                continue
            with open(target, "w") as f:
                f.write(original.replace(text, planted))
            try:
                runs, err = build_and_run()
                if runs is None:
                    failures.append("%s: %s" % (what, err))
                    continue
                r = runs[check]
                if r.returncode == 0 or message not in r.stdout:
                    failures.append("%s (%s): the %s check gave status %d, output:\n%s" %
                                    (what, path, check, r.returncode, r.stdout[-2000:]))
                else:
                    print("jacobian_plants: %s: the %s check fails (%s)" % (what, check, r.stdout.strip().splitlines()[-1]))
            finally:
                with open(target, "w") as f:
                    f.write(original)
    for f in failures:
        print("jacobian_plants: " + f, file=sys.stderr)
    if failures:
        return 1
    print("jacobian_plants: the derivative checks refuse all %d plants" % len(PLANTS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
