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
    """got and want, each four outputs (or eight, with partials), hold the
    same doubles bit for bit (in C order, whatever their shapes)."""
    return len(got) == len(want) and all(bits(g) == bits(w) for g, w in zip(got, want))


FIELDS = ("out0", "out1", "out2", "out3", "d0", "d1", "d2", "d3")


def describe_difference(got, want):
    for k, (g, w) in enumerate(zip(got, want)):
        gb, wb = bits(g), bits(w)
        if len(gb) != len(wb):
            return "%s: %d elements, want %d" % (FIELDS[k], len(gb), len(wb))
        for e, (x, y) in enumerate(zip(gb, wb)):
            if x != y:
                return "%s[%d] (flat): %s, want %s" % (FIELDS[k], e, float(np.ravel(g)[e]).hex(),
                                                      float(np.ravel(w)[e]).hex())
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


# The lines of kalvex-cli --jacobian's blocks: the four outputs, then each
# output's partials, element by element, five a element (P1, P2, P3, P4, P7).
JACOBIAN_SHAPES = {"out0": (), "out1": (13,), "out2": (7,), "out3": (4,),
                   "d0": (5,), "d1": (13, 5), "d2": (7, 5), "d3": (4, 5)}


def parse_jacobian_blocks(text):
    """The blocks of kalvex-cli --jacobian's output, each a tuple of eight
    arrays in the shapes of kalvex.jacobian's fields."""
    blocks, current = [], {}
    for line in text.split("\n"):
        key, sep, values = line.partition(" = ")
        if not sep:
            assert not line.strip(), "not an output line: %r" % line
            continue
        assert key in JACOBIAN_SHAPES and key not in current, line[:80]
        nums = np.array([float(v) for v in values.split(" ")])
        shape = JACOBIAN_SHAPES[key]
        assert nums.size == int(np.prod(shape)), "%s has %d numbers" % (key, nums.size)
        current[key] = nums.reshape(shape)
        if len(current) == len(JACOBIAN_SHAPES):
            blocks.append(tuple(current[k] for k in JACOBIAN_SHAPES))
            current = {}
    assert not current, "incomplete block at the end"
    return blocks


def run_cli_jacobian(cli, case_file, *options):
    p = subprocess.run([cli, "--jacobian", *options, case_file], capture_output=True, text=True, timeout=900)
    assert p.returncode == 0, p.stderr
    return parse_jacobian_blocks(p.stdout)
