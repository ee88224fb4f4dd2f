#!/usr/bin/python3
"""kalvex.dll under Wine, through the stand-in host kalvex-host.exe.

    win32_wine.py cases    --host EXE --cli KALVEX_CLI --reference FILE
    win32_wine.py load     --host EXE --cli KALVEX_CLI --reference FILE
    win32_wine.py contract --host EXE --cli KALVEX_CLI --reference FILE

cases:    the reference vectors and a generated batch, compared with
          kalvex-cli on Linux; the batch again with the thread's x87 unit
          set to 24-bit precision and rounding toward zero, which must give
          the same doubles.
load:     the x87 state that loading and unloading the module leave.
contract: host errors raised in the module come back to the host.

Each run makes its own Wine prefix in a temporary folder and removes it."""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import case_gen  # noqa: E402
from win32_support import (TestFailure, check, compare_blocks, parse_blocks, run_cli, run_host, wine_prefix,
                           windows_path)

# x87 control word: masks in bits 0-5, precision in 8-9, rounding in 10-11.
CW_PRECISION, CW_PC_53 = 0x0300, 0x0200
SW_PENDING = 0x80FF  # exception flags, stack fault, error summary, busy


def test_cases(a):
    with tempfile.TemporaryDirectory(prefix="kalvex-cases-") as tmp:
        batch = os.path.join(tmp, "generated.txt")
        text, first_lines = case_gen.generate()
        with open(batch, "w") as f:
            f.write(text)
        linux_ref = parse_blocks(run_cli(a.cli, a.reference))[0]
        linux_batch = parse_blocks(run_cli(a.cli, batch))[0]
        with wine_prefix() as env:
            win_ref_text = run_host(env, a.host, [windows_path(a.reference)])
            win_batch_text = run_host(env, a.host, [windows_path(batch)])
            # 24-bit precision, rounding toward zero, all exceptions masked.
            odd_x87_text = run_host(env, a.host, ["--fpu-call-cw", "0x0c7f", windows_path(batch)])
    worst_ref, where_ref = compare_blocks(linux_ref, parse_blocks(win_ref_text)[0],
                                          labels=["reference vector %d" % (i + 1) for i in range(len(linux_ref))])
    labels = ["generated case %d (line %d)" % (i + 1, l) for i, l in enumerate(first_lines)]
    win_batch = parse_blocks(win_batch_text)[0]
    worst, where = compare_blocks(linux_batch, win_batch, labels=labels)
    check(odd_x87_text == win_batch_text,
          "the batch gives other doubles when the calling thread's x87 unit has 24-bit precision and rounds "
          "toward zero")

    finite = sum(1 for b in linux_batch for v in b.values() for x in v if x == x and abs(x) != float("inf"))
    total = sum(len(v) for b in linux_batch for v in b.values())
    identical = sum(1 for lb, wb in zip(linux_batch, win_batch) for k in lb for l, w in zip(lb[k], wb[k])
                    if repr(l) == repr(w))
    print("reference vectors: largest relative difference Wine vs Linux %.3g (%s)" % (worst_ref, where_ref))
    print("generated batch: %d cases, %d outputs, %d finite, %d bit-identical" %
          (len(linux_batch), total, finite, identical))
    print("generated batch: largest relative difference Wine vs Linux %.3g (%s)" % (worst, where))
    print("x87 state of the calling thread: no effect on any output")


def fpu_lines(text):
    """The host's 'fpu STAGE: cw=.. sw=.. mxcsr=..' lines as a dict."""
    stages = {}
    for line in parse_blocks(text)[1]:
        if line.startswith("fpu "):
            stage, _, rest = line[4:].partition(": ")
            stages[stage] = {k: int(v, 16) for k, v in (f.split("=") for f in rest.split())}
    check(set(stages) == {"before-load", "after-load", "after-calls", "after-unload"},
          "fpu report has stages %s" % sorted(stages))
    return stages


def test_load(a):
    # Control word before loading, flags raised before loading. Only flags of
    # masked exceptions can be pending without trapping.
    table = [
        (0x0F7D, 0x24, "extended precision, toward zero, denormal unmasked, ZE and PE pending"),
        (0x077F, 0x3F, "extended precision, downward, all six flags pending"),
        (0x0B72, 0x20, "extended precision, upward, invalid, zero-divide and overflow unmasked"),
        (0x007F, 0x00, "single precision, nearest, nothing pending"),
        (0x027F, 0x01, "already double precision, IE pending"),
    ]
    with wine_prefix() as env:
        runs = [(cw, flags, what, run_host(env, a.host, ["--fpu", "--fpu-cw", "0x%04x" % cw, "--fpu-flags",
                                                          "0x%02x" % flags, windows_path(a.reference)]))
                for cw, flags, what in table]
        plain = run_host(env, a.host, [windows_path(a.reference)])
    linux = parse_blocks(run_cli(a.cli, a.reference))[0]
    for cw, flags, what, text in runs:
        s = fpu_lines(text)
        ctx = "with %s (cw 0x%04x): " % (what, cw)
        b, l, c, u = s["before-load"], s["after-load"], s["after-calls"], s["after-unload"]
        check(b["cw"] == cw and b["sw"] & 0x3F == flags, ctx + "the host did not set up the state: %r" % b)
        check(l["cw"] & CW_PRECISION == CW_PC_53, ctx + "precision after loading is not double: cw 0x%04x" % l["cw"])
        check(l["cw"] & ~CW_PRECISION == cw & ~CW_PRECISION,
              ctx + "loading changed rounding or masks: cw 0x%04x -> 0x%04x" % (cw, l["cw"]))
        check(l["sw"] & SW_PENDING == 0, ctx + "exception flags still pending after loading: sw 0x%04x" % l["sw"])
        check(l["mxcsr"] == b["mxcsr"], ctx + "loading changed MXCSR: 0x%x -> 0x%x" % (b["mxcsr"], l["mxcsr"]))
        # A call may raise sticky flags but leaves every control bit as it was.
        check(c["cw"] == l["cw"], ctx + "the calls changed the control word: 0x%04x -> 0x%04x" % (l["cw"], c["cw"]))
        check(c["mxcsr"] & ~0x3F == l["mxcsr"] & ~0x3F, ctx + "the calls changed MXCSR control bits")
        check(u == c, ctx + "unloading changed the state: %r -> %r" % (c, u))
        check(text.split("\n", 4)[4] == plain, ctx + "outputs differ from a run in the host's own state")
        compare_blocks(linux, parse_blocks(text)[0])
        print("%-72s cw 0x%04x -> 0x%04x, sw 0x%04x -> 0x%04x" % (what, cw, l["cw"], b["sw"], l["sw"]))


def test_contract(a):
    expected = [
        ("nineInputs", "kalvex:wrongInputCount"),
        ("elevenInputs", "kalvex:wrongInputCount"),
        ("fiveOutputs", "kalvex:tooManyOutputs"),
        ("complexA", "kalvex:notRealDouble"),
        ("int32P2", "kalvex:notRealDouble"),
        ("sparseC", "kalvex:notRealDouble"),
        ("emptyP7", "kalvex:emptyScalar"),
        ("shortB", "kalvex:arrayTooShort"),
        ("valid", "ok"),
    ]
    dll = os.path.join(os.path.dirname(os.path.abspath(a.host)), "kalvex.dll")
    with wine_prefix() as env:
        # The host exits non-zero if a call was accepted or arrays were left.
        text = run_host(env, a.host, ["--dll", windows_path(dll), "--contract"])
    blocks, other = parse_blocks(text)
    got = []
    for line in other:
        check(line.startswith("contract "), "unexpected line %r" % line)
        name, _, rest = line[len("contract "):].partition(": ")
        got.append((name, rest.split(": ")[0]))
        check(rest == "ok" or len(rest.split(": ", 1)[1]) > 20, "no message with %r" % line)
    check(got == expected, "host errors: got %r, expected %r" % (got, expected))
    # After eight errors the module still answers a valid call correctly.
    linux = parse_blocks(run_cli(a.cli, a.reference))[0]
    check(len(blocks) == 1, "expected one output block after the errors, got %d" % len(blocks))
    compare_blocks(linux[:1], blocks)
    for name, ident in got:
        print("%-14s %s" % (name, ident))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("test", choices=["cases", "load", "contract"])
    ap.add_argument("--host", required=True, help="kalvex-host.exe, with kalvex.dll beside it")
    ap.add_argument("--cli", required=True, help="kalvex-cli built for Linux")
    ap.add_argument("--reference", required=True, help="case file of the reference vectors")
    a = ap.parse_args()
    try:
        {"cases": test_cases, "load": test_load, "contract": test_contract}[a.test](a)
    except TestFailure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
