#!/usr/bin/python3
"""kalvex-cli gives the same doubles on another CPU or machine, bit for bit,
its outputs and (with --jacobian) their partial derivatives.

    platform_bits.py nofma --cli KALVEX_CLI --reference FILE [--cases N]
    platform_bits.py other --cli KALVEX_CLI --reference FILE [--cases N]
                           --name NAME -- COMMAND...

Both compare the driver's output on the reference vectors and on generated
cases (support/case_gen.py) with a second run:

nofma: the same program with glibc told to take the code paths of a CPU
       without AVX2, FMA and AVX-512 (GLIBC_TUNABLES hwcaps). glibc's own
       pow changes its last bits under this setting, so on a CPU that has
       FMA the test first shows the setting takes effect there.
other: COMMAND (a driver built for another machine, with its emulator),
       given the case file as its last argument."""

import argparse
import math
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import case_gen  # noqa: E402
from output_bits import TestFailure, check, compare_blocks, parse_blocks, run_cli  # noqa: E402

NO_FMA = "glibc.cpu.hwcaps=-AVX2,-FMA,-AVX512F"

# Powers of the kernel's kinds; glibc's FMA and non-FMA pow differ in the
# last bit on a few in ten thousand of them.
POW_PROBE = """
import math, random
r = random.Random(7)
for _ in range(20000):
    x = r.uniform(0.05, 20.0)
    y = r.choice([0.5, -0.5, 1.5, 2.5, float(r.randrange(2, 200))])
    print(math.pow(x, y).hex())
"""


def cpu_has_fma():
    try:
        with open("/proc/cpuinfo") as f:
            return any(line.startswith("flags") and " fma" in line for line in f)
    except OSError:
        return False


def setting_takes_effect(env):
    """Whether glibc's pow gives other bits under env, seen from Python,
    whose math.pow is glibc's."""
    runs = [subprocess.run([sys.executable, "-c", POW_PROBE], stdout=subprocess.PIPE, check=True, env=e).stdout
            for e in (None, env)]
    return runs[0] != runs[1]


def compare(a, other_cmd, other_env, name):
    with tempfile.TemporaryDirectory(prefix="kalvex-bits-") as tmp:
        batch = os.path.join(tmp, "generated.txt")
        text, first_lines = case_gen.generate(cases=a.cases)
        with open(batch, "w") as f:
            f.write(text)
        total = 0
        for path, labels in ((a.reference, None),
                             (batch, ["generated case %d (line %d)" % (i + 1, l) for i, l in enumerate(first_lines)])):
            # The values, then the values with their partials.
            for flags, what in (([], "output"), (["--jacobian"], "output and partial")):
                ref = parse_blocks(run_cli([a.cli] + flags, path))[0]
                got = parse_blocks(run_cli(list(other_cmd) + flags, path, env=other_env))[0]
                check(len(ref) > 0, "no output blocks from %s" % path)
                check(not flags or all("d3" in b for b in ref), "no partials from %s --jacobian" % a.cli)
                total += compare_blocks(ref, got, labels=labels, names=("x86-64", name))
                print("%s: %d cases, every %s bit-identical (%s vs x86-64)" %
                      (os.path.basename(path), len(ref), what, name))
    return total


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["nofma", "other"])
    ap.add_argument("--cli", required=True, help="kalvex-cli built for this machine")
    ap.add_argument("--reference", required=True, help="case file of the reference vectors")
    ap.add_argument("--cases", type=int, default=1000, help="generated cases (default 1000)")
    ap.add_argument("--name", default="other", help="name of the other run in messages")
    argv = sys.argv[1:]
    command = argv[argv.index("--") + 1:] if "--" in argv else []
    a = ap.parse_args(argv[:len(argv) - len(command) - 1] if "--" in argv else argv)
    a.command = command
    try:
        if a.mode == "nofma":
            env = dict(os.environ, GLIBC_TUNABLES=NO_FMA)
            if cpu_has_fma():
                check(setting_takes_effect(env), "GLIBC_TUNABLES=%s leaves glibc's pow unchanged on this CPU, "
                      "so the comparison would prove nothing" % NO_FMA)
                print("GLIBC_TUNABLES=%s changes glibc's own pow on this CPU" % NO_FMA)
            else:
                print("this CPU has no FMA: the default run already takes glibc's non-FMA paths")
            compare(a, [a.cli], env, "no-FMA glibc")
        else:
            check(a.command, "'other' needs the other driver's command after --")
            compare(a, a.command, None, a.name)
    except TestFailure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
