#!/usr/bin/python3
"""kalvex.dll under Wine, through the stand-in host kalvex-host.exe.

    win32_wine.py cases    --host EXE --cli KALVEX_CLI --reference FILE
    win32_wine.py load     --host EXE --cli KALVEX_CLI --reference FILE
    win32_wine.py contract --host EXE --cli KALVEX_CLI --reference FILE
    win32_wine.py fpguard  --host EXE --cli KALVEX_CLI --reference FILE
    win32_wine.py flush    --host EXE --cli KALVEX_CLI --reference FILE
    win32_wine.py batch    --host EXE --cli KALVEX_CLI --reference FILE

cases:    the reference vectors and a generated batch, bit for bit the
          doubles of kalvex-cli on Linux; the batch again with the thread's
          x87 unit set to 24-bit precision and rounding toward zero, which
          must give the same doubles.
load:     the x87 state that loading and unloading the module leave.
contract: host errors raised in the module come back to the host, each
          message with its reason in front ("kalvex:arrayTooShort: ...").
fpguard:  calls made with x87 and SSE exceptions unmasked or flags already
          raised: no trap, the outputs of a fully masked call, and after
          every call, good or rejected, the caller's x87 control and status
          words and MXCSR bit for bit.
flush:    subnormal data from a caller with flush-to-zero, denormals-are-zero
          or both set in MXCSR: the doubles of kalvex-cli on Linux, and the
          caller's MXCSR back after every call.
batch:    kalvex_batch.dll, loaded by the host (--batch): the generated
          cases and the reference vectors in one call give the bits of
          kalvex.dll's single calls and of kalvex-cli on Linux; no cases give
          no blocks; subnormal data from a flush-to-zero caller gives Linux's
          doubles and the caller's state back.

Each run makes its own Wine prefix in a temporary folder and removes it."""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import case_gen  # noqa: E402
from output_bits import TestFailure, check, compare_blocks, parse_blocks, run_cli  # noqa: E402
from win32_support import run_host, wine_prefix, windows_path  # noqa: E402

# x87 control word: masks in bits 0-5, precision in 8-9, rounding in 10-11.
CW_PRECISION, CW_PC_53 = 0x0300, 0x0200
SW_PENDING = 0x80FF  # exception flags, stack fault, error summary, busy


def write_file(tmp, name, text):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def reference_and_generated(a, cases):
    """The reference cases and `cases` generated ones, as one case file's text."""
    text, _ = case_gen.generate(cases=cases)
    with open(a.reference) as f:
        return f.read() + "\n" + text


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
    n_ref = compare_blocks(linux_ref, parse_blocks(win_ref_text)[0],
                           labels=["reference vector %d" % (i + 1) for i in range(len(linux_ref))])
    labels = ["generated case %d (line %d)" % (i + 1, l) for i, l in enumerate(first_lines)]
    win_batch = parse_blocks(win_batch_text)[0]
    n_batch = compare_blocks(linux_batch, win_batch, labels=labels)
    check(odd_x87_text == win_batch_text,
          "the batch gives other doubles when the calling thread's x87 unit has 24-bit precision and rounds "
          "toward zero")

    finite = sum(1 for b in linux_batch for v in b.values() for x in v if x == x and abs(x) != float("inf"))
    print("reference vectors: %d cases, %d outputs bit-identical Wine vs Linux" % (len(linux_ref), n_ref))
    print("generated batch: %d cases, %d outputs (%d finite) bit-identical Wine vs Linux" %
          (len(linux_batch), n_batch, finite))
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


# Each rejected call of --contract: its reason, and what its message names.
CONTRACT = [
    ("nineInputs", "kalvex:wrongInputCount", "Expected 10 inputs; got 9."),
    ("elevenInputs", "kalvex:wrongInputCount", "Expected 10 inputs; got 11."),
    ("fiveOutputs", "kalvex:tooManyOutputs", "got 5."),
    ("complexA", "kalvex:notRealDouble", "Input A (8) "),
    ("int32P2", "kalvex:notRealDouble", "Input P2 (2) "),
    ("sparseC", "kalvex:notRealDouble", "Input C (10) "),
    ("emptyP7", "kalvex:emptyScalar", "Input P7 (7) "),
    ("shortB", "kalvex:arrayTooShort", "Input B (9) "),
]


def test_contract(a):
    dll = os.path.join(os.path.dirname(os.path.abspath(a.host)), "kalvex.dll")
    with wine_prefix() as env:
        # The host exits non-zero if a call was accepted or arrays were left.
        text = run_host(env, a.host, ["--dll", windows_path(dll), "--contract"])
    blocks, other = parse_blocks(text)
    # The host is an R11 one: an error is a message alone ('contract NAME:
    # MESSAGE'), and the module puts the reason in front of it.
    errors = {}
    for line in other:
        check(line.startswith("contract "), "unexpected line %r" % line)
        name, _, message = line[len("contract "):].partition(": ")
        errors[name] = message
    check(list(errors) == [name for name, _, _ in CONTRACT] + ["valid"],
          "contract calls reported: %r" % list(errors))
    check(errors["valid"] == "ok", "the valid call gave %r" % errors["valid"])
    got = []
    for name, reason, fragment in CONTRACT:
        message = errors[name]
        front, _, rest = message.partition(": ")
        got.append((name, front))
        check(front == reason, "%s: the message does not start with '%s: ': %r" % (name, reason, message))
        check(fragment in rest and not rest.startswith("kalvex:"),
              "%s: after the reason, the message does not say %r (once): %r" % (name, fragment, message))
    # After eight errors the module still answers a valid call correctly.
    linux = parse_blocks(run_cli(a.cli, a.reference))[0]
    check(len(blocks) == 1, "expected one output block after the errors, got %d" % len(blocks))
    compare_blocks(linux[:1], blocks)
    for name, reason in got:
        print("%-14s %s" % (name, reason))


# The caller's state: x87 control word, x87 flags raised (masked ones
# only), MXCSR.
FP_GUARD_STATES = [
    (0x027F, 0x00, 0x1F80, "everything masked, no flag raised"),
    (0x027F, 0x00, 0x1900, "SSE invalid, zero-divide and overflow unmasked"),
    (0x0272, 0x00, 0x1900, "x87 and SSE invalid, zero-divide and overflow unmasked"),
    (0x0C7F, 0x21, 0x1F81, "x87 24-bit toward zero, IE and PE raised; SSE IE raised"),
    (0x0340, 0x00, 0x0000, "every x87 and SSE exception unmasked"),
    (0x037F, 0x3F, 0x1FBF, "every flag of both units raised"),
]

# m1 = P2 + P3 (P4^2 + 1) = 1: the factors divide by 1 - m1 = 0.
ZERO_DIVIDE_CASE = """# m1 = 1
P1 = 0.3
P2 = 0.5
P3 = 0.25
P4 = 1.0
P5 = 0
count = 4
P7 = 0.01
A = 0.8 1.3 0.6 1.1
B = 0.9 2.0 0.5 1.5
C = 0.2 -0.4 0.7 0.1

"""


def call_lines(text):
    """The host's 'fpu-call K: in .. out .. [error ..]' lines: a list of
    dicts stage -> {cw, sw, mxcsr}."""
    calls = []
    for line in parse_blocks(text)[1]:
        if not line.startswith("fpu-call "):
            continue
        fields = line.split(": ", 1)[1].split()
        stages, stage = {}, None
        for f in fields:
            if "=" in f:
                k, v = f.split("=")
                stages[stage][k] = int(v, 16)
            else:
                stage = f
                stages[stage] = {}
        calls.append(stages)
    return calls


def test_fpguard(a):
    with tempfile.TemporaryDirectory(prefix="kalvex-fpguard-") as tmp:
        batch = write_file(tmp, "calls.txt", ZERO_DIVIDE_CASE + reference_and_generated(a, 100))
        linux = run_cli(a.cli, batch)
        check(any(x != x or abs(x) == float("inf") for x in parse_blocks(linux)[0][0]["out1"]),
              "the m1 = 1 case gives only finite outputs; it no longer divides by zero")
        # Every state is tried and judged, so that one failure does not hide
        # the others.
        failures, masked_outputs = [], None
        expected_calls = 9 + len(parse_blocks(linux)[0])
        with wine_prefix() as env:
            for cw, flags, mxcsr, what in FP_GUARD_STATES:
                args = ["--fpu-calls", "--fpu-call-cw", "0x%04x" % cw, "--fpu-call-flags", "0x%02x" % flags,
                        "--fpu-call-mxcsr", "0x%04x" % mxcsr, "--contract", windows_path(batch)]
                try:
                    outputs = check_guarded_run(what, run_host(env, a.host, args), expected_calls)
                    if masked_outputs is None:
                        masked_outputs = outputs
                    check(outputs == masked_outputs, "outputs differ from those of a fully masked call")
                    print("%-58s %d calls, state kept, masked outputs" % (what, expected_calls))
                except TestFailure as e:
                    failures.append("with %s: %s" % (what, e))
    check(not failures, "\n".join(failures))


def check_guarded_run(what, text, expected_calls):
    """Every call reported gives the caller's state back; the contract's 8
    rejected calls raise host errors. Returns the output lines."""
    calls = call_lines(text)
    check(len(calls) == expected_calls, "%d calls reported, expected %d" % (len(calls), expected_calls))
    errors = 0
    for k, c in enumerate(calls):
        for stage in ("out", "error"):
            if stage in c:
                check(c[stage] == c["in"], "call %d leaves the caller's state changed at '%s': in %s, %s %s" %
                      (k + 1, stage, fmt_state(c["in"]), stage, fmt_state(c[stage])))
        errors += "error" in c
    check(errors == 8, "%d calls raised a host error, expected the 8 rejected ones" % errors)
    return [l for l in text.split("\n") if l.startswith("out")]


def fmt_state(s):
    return "cw=0x%04x sw=0x%04x mxcsr=0x%04x" % (s["cw"], s["sw"], s["mxcsr"])


# MXCSR with every exception masked and FTZ, DAZ or both.
FLUSH_STATES = [(0x9F80, "flush-to-zero"), (0x1FC0, "denormals-are-zero"), (0x9FC0, "both")]


def subnormal_cases():
    """Case file text: all-subnormal data, then sparse subnormals at N = 1000."""
    tiny = 5e-324
    out = []
    for n, every in ((40, 1), (1000, 7)):
        A = [0.8 + 0.05 * (k % 9) for k in range(n)]
        B = [0.9 + 0.1 * (k % 7) for k in range(n)]
        C = [0.2 - 0.03 * (k % 5) for k in range(n)]
        for k in range(0, n, every):
            A[k] = tiny * (1 + 37 * k % 4000)
            B[k] = 2.0 ** -1030 * (1 + k % 11)
            C[k] = -tiny * (1 + k % 5)
        out.append("# subnormals, one in %d\nP1 = 0.3\nP2 = 0.6\nP3 = 0.05\nP4 = 0.5\nP5 = 123\n"
                   "count = %d\nP7 = 0.01\n" % (every, n))
        for key, v in (("A", A), ("B", B), ("C", C)):
            out.append("%s = %s\n" % (key, " ".join(repr(x) for x in v)))
        out.append("\n")
    return "".join(out)


def test_flush(a):
    with tempfile.TemporaryDirectory(prefix="kalvex-flush-") as tmp:
        cases = write_file(tmp, "subnormal.txt", subnormal_cases())
        linux_text = run_cli(a.cli, cases)
        linux = parse_blocks(linux_text)[0]
        failures = []
        with wine_prefix() as env:
            for mxcsr, what in FLUSH_STATES:
                args = ["--fpu-calls", "--fpu-call-mxcsr", "0x%04x" % mxcsr, windows_path(cases)]
                try:
                    text = run_host(env, a.host, args)
                    calls = call_lines(text)
                    check(len(calls) == len(linux), "%d calls reported, expected %d" % (len(calls), len(linux)))
                    for k, c in enumerate(calls):
                        check(c["in"]["mxcsr"] == mxcsr, "call %d entered with MXCSR 0x%04x" % (k + 1, c["in"]["mxcsr"]))
                        check(c["out"] == c["in"], "call %d leaves the caller's state changed: in %s, out %s" %
                              (k + 1, fmt_state(c["in"]), fmt_state(c["out"])))
                    n = compare_blocks(linux, parse_blocks(text)[0])
                    print("MXCSR 0x%04x (%s): %d outputs bit-identical to Linux, MXCSR kept" % (mxcsr, what, n))
                except TestFailure as e:
                    failures.append("with MXCSR 0x%04x (%s): %s" % (mxcsr, what, e))
    check(not failures, "\n".join(failures))


def test_batch(a):
    with tempfile.TemporaryDirectory(prefix="kalvex-batch-") as tmp:
        cases = write_file(tmp, "generated.txt", reference_and_generated(a, 400))
        subnormal = write_file(tmp, "subnormal.txt", subnormal_cases())
        empty = write_file(tmp, "empty.txt", "")
        linux = parse_blocks(run_cli(a.cli, cases))[0]
        linux_subnormal = parse_blocks(run_cli(a.cli, subnormal))[0]
        with wine_prefix() as env:
            single = run_host(env, a.host, [windows_path(cases)])
            batch = run_host(env, a.host, ["--batch", "--fpu-calls", windows_path(cases)])
            none = run_host(env, a.host, ["--batch", windows_path(empty)])
            flushed = run_host(env, a.host, ["--batch", "--fpu-calls", "--fpu-call-mxcsr", "0x9fc0",
                                             windows_path(subnormal)])
    calls = call_lines(batch)
    check(len(calls) == 1, "the batch took %d calls of the module, expected one" % len(calls))
    check(calls[0]["out"] == calls[0]["in"], "the batch call changed the caller's state: in %s, out %s" %
          (fmt_state(calls[0]["in"]), fmt_state(calls[0]["out"])))
    batch_blocks = parse_blocks(batch)[0]
    check("\n".join(l for l in batch.split("\n") if not l.startswith("fpu-call")) == single,
          "the batch's output is not byte for byte that of single calls")
    n = compare_blocks(linux, batch_blocks)
    check(none == "", "a batch of no cases printed %r" % none[:200])
    fcalls = call_lines(flushed)
    check(len(fcalls) == 1 and fcalls[0]["in"]["mxcsr"] == 0x9FC0 and fcalls[0]["out"] == fcalls[0]["in"],
          "the flush-to-zero batch call did not keep the caller's state: %r" % fcalls)
    nf = compare_blocks(linux_subnormal, parse_blocks(flushed)[0])
    print("batch of %d cases: one call, %d outputs bit-identical to single calls and to Linux" % (len(linux), n))
    print("batch of no cases: no blocks")
    print("batch with MXCSR 0x9fc0 on subnormal data: %d outputs bit-identical to Linux, MXCSR kept" % nf)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("test", choices=["cases", "load", "contract", "fpguard", "flush", "batch"])
    ap.add_argument("--host", required=True, help="kalvex-host.exe, with kalvex.dll beside it")
    ap.add_argument("--cli", required=True, help="kalvex-cli built for Linux")
    ap.add_argument("--reference", required=True, help="case file of the reference vectors")
    a = ap.parse_args()
    try:
        {"cases": test_cases, "load": test_load, "contract": test_contract, "fpguard": test_fpguard,
         "flush": test_flush, "batch": test_batch}[a.test](a)
    except TestFailure as e:
        print("FAILED: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
