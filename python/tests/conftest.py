"""Shared fixtures of the package's tests: the repository (for its case
files and generators), the driver, and bit-for-bit comparison."""

import math
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.environ.get("KALVEX_SOURCE_ROOT", os.path.join(HERE, "..", "..")))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

SCALARS = ("P1", "P2", "P3", "P4", "P5", "count", "P7")


def parse_cases(text):
    """The cases of a case file, each (P1, P2, P3, P4, P5, count, P7, A, B, C)."""
    cases = []
    for block in text.split("\n\n"):
        values = {}
        for line in block.splitlines():
            if line.strip() and not line.lstrip().startswith("#"):
                key, _, rest = line.partition("=")
                values[key.strip()] = [float(t) for t in rest.split()]
        if values:
            cases.append(tuple(values[k][0] for k in SCALARS) + tuple(values[k] for k in "ABC"))
    return cases


def parse_outputs(text):
    """The output blocks of the driver's output, each a tuple of four lists."""
    blocks, current = [], {}
    for line in text.splitlines():
        key, sep, rest = line.partition(" = ")
        if sep and key in ("out0", "out1", "out2", "out3"):
            current[key] = [float(t) for t in rest.split()]
            if len(current) == 4:
                blocks.append(tuple(current["out%d" % k] for k in range(4)))
                current = {}
    assert not current, "incomplete block at the end of the driver's output"
    return blocks


def bits(values):
    """The doubles as their 64-bit patterns (NaN signs and payloads kept)."""
    return [struct.unpack("<Q", struct.pack("<d", float(v)))[0] for v in np.ravel(values)]


def same_bits(got, want):
    """got and want, each four outputs, hold the same doubles bit for bit."""
    return all(bits(g) == bits(w) for g, w in zip(got, want))


def describe_difference(got, want):
    for k, (g, w) in enumerate(zip(got, want)):
        gb, wb = bits(g), bits(w)
        for e, (x, y) in enumerate(zip(gb, wb)):
            if x != y:
                return "out%d[%d]: %s, want %s" % (k, e, float(np.ravel(g)[e]).hex(), float(np.ravel(w)[e]).hex())
    return "none"


@pytest.fixture(scope="session")
def root():
    return ROOT


@pytest.fixture(scope="session")
def cli():
    path = os.environ.get("KALVEX_CLI", os.path.join(ROOT, "build", "cli", "kalvex-cli"))
    if not os.access(path, os.X_OK):
        pytest.fail("kalvex-cli not found at %s (set KALVEX_CLI)" % path)
    return path


def run_cli(cli, case_file, *options):
    p = subprocess.run([cli, *options, case_file], capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, p.stderr
    return parse_outputs(p.stdout)
