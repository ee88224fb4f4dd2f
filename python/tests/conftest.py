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

from case_gen import parse_cases  # noqa: E402,F401  (the tests take it from here)
import output_bits  # noqa: E402


def parse_outputs(text):
    """The output blocks of the driver's output, each a tuple of four lists."""
    blocks, _ = output_bits.parse_blocks(text)
    return [tuple(b["out%d" % k] for k in range(4)) for b in blocks]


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
        pytest.skip("kalvex-cli not found at %s: build it (cmake --build build --target kalvex-cli) or set "
                    "KALVEX_CLI" % path)
    return path


def run_cli(cli, case_file, *options):
    p = subprocess.run([cli, *options, case_file], capture_output=True, text=True, timeout=600)
    assert p.returncode == 0, p.stderr
    return parse_outputs(p.stdout)
