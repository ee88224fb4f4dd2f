"""Helpers shared by the Windows tests: a private Wine prefix, running the
stand-in host under it, and reading and comparing output blocks."""

import contextlib
import math
import os
import shutil
import subprocess
import tempfile

OUTPUT_LENGTHS = {"out0": 1, "out1": 13, "out2": 7, "out3": 4}


class TestFailure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise TestFailure(message)


@contextlib.contextmanager
def wine_prefix():
    """A fresh Wine prefix in a temporary folder: no window, no dialogs,
    no debug output. The prefix and its wineserver go away afterwards."""
    if shutil.which("wine") is None:
        raise TestFailure("wine is not installed; scripts/install-deps installs wine and wine32")
    prefix = tempfile.mkdtemp(prefix="kalvex-wine-")
    env = dict(os.environ)
    for var in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(var, None)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    try:
        yield env
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60, check=False)
        shutil.rmtree(prefix, ignore_errors=True)


def windows_path(path):
    """A Linux path as the Windows program sees it (Wine maps / to Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_host(env, host, args, expect_status=0):
    """Runs kalvex-host.exe under Wine; returns its standard output.
    Anything on standard error is a failure: the module prints nothing."""
    cmd = ["wine", host] + list(args)
    # Files, not pipes: Wine's background processes inherit the handles and
    # would hold a pipe open for seconds after the program has exited.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as errf:
        p = subprocess.run(cmd, env=env, stdout=out, stderr=errf, timeout=900)
        out.seek(0)
        errf.seek(0)
        text, err = out.read().decode(), errf.read().decode(errors="replace")
    # Wine's own notes when it sets up a new prefix are not the program's.
    notes = ("wine: configuration in ", "wine: created the configuration directory")
    err = "\n".join(l for l in err.splitlines() if not l.startswith(notes))
    check(p.returncode == expect_status,
          "%s exited with %d, expected %d; stderr:\n%s" % (" ".join(cmd), p.returncode, expect_status, err))
    check(err.strip() == "", "%s wrote to standard error:\n%s" % (" ".join(cmd), err))
    return text


def run_cli(cli, case_file):
    p = subprocess.run([cli, case_file], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)
    check(p.returncode == 0, "kalvex-cli %s exited with %d: %s" % (case_file, p.returncode, p.stderr.decode()))
    return p.stdout.decode()


def parse_blocks(text):
    """Output blocks: a list of dicts outK -> list of floats. Lines that are
    not output lines (such as the host's 'fpu' and 'contract' lines) are
    returned separately."""
    blocks, other, current = [], [], {}
    for line in text.split("\n"):
        key, sep, values = line.partition(" = ")
        if sep and key in OUTPUT_LENGTHS:
            nums = [float(v) for v in values.split(" ")]
            check(len(nums) == OUTPUT_LENGTHS[key], "%s has %d numbers: %r" % (key, len(nums), line))
            check(key not in current, "%s twice in one block" % key)
            current[key] = nums
            if len(current) == len(OUTPUT_LENGTHS):
                blocks.append(current)
                current = {}
        elif line.strip():
            other.append(line)
    check(not current, "incomplete output block at the end: %r" % current)
    return blocks, other


def compare_blocks(linux, windows, tolerance=1e-9, labels=None):
    """Every NaN, infinity and zero (with its sign) in the same place and
    every finite output within tolerance relative. Returns the largest
    relative difference and where it was."""
    check(len(linux) == len(windows),
          "Linux gave %d output blocks, Windows %d" % (len(linux), len(windows)))
    worst, where = 0.0, "nowhere"
    for i, (lb, wb) in enumerate(zip(linux, windows)):
        label = labels[i] if labels else "case %d" % (i + 1)
        for key in OUTPUT_LENGTHS:
            for k, (l, w) in enumerate(zip(lb[key], wb[key])):
                at = "%s, %s[%d]: Linux %r, Windows %r" % (label, key, k + 1, l, w)
                if math.isnan(l) or math.isnan(w):
                    check(math.isnan(l) and math.isnan(w), "NaN in one only at " + at)
                elif math.isinf(l) or math.isinf(w):
                    check(l == w, "infinity differs at " + at)
                elif l == 0 or w == 0:
                    check(l == w and math.copysign(1, l) == math.copysign(1, w), "zero differs at " + at)
                else:
                    rel = abs(w - l) / abs(l)
                    check(rel <= tolerance, "relative difference %.3g > %g at %s" % (rel, tolerance, at))
                    if rel > worst:
                        worst, where = rel, at
    return worst, where
