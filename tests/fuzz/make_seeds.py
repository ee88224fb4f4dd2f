#!/usr/bin/env python3
"""Writes the binary seed inputs of the kernel and entry fuzz targets into
corpus/kernel and corpus/entry beside this script. The bytes follow the
decoding in fuzz_input.h, fuzz_kernel.cpp and fuzz_entry.cpp; each seed is
named for the call it spells. Run it again after changing the decoding."""

import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Indices into special_values() in fuzz_input.h.
SPECIAL = {
    0.0: 0, "-0": 1, 1.0: 2, -1.0: 3, 0.5: 4, "nan": 10, "inf": 12, "-inf": 13,
    "denorm": 14, "max": 17, 3.9: 20, -3.9: 21, 0.999: 22, "2^31": 23,
    "2^32+5": 27, 3e9: 28, -3e9: 29, "2^63": 30, "2^64": 33, 1e300: 34, 300.0: 44,
}


def u8(v):
    return bytes([v & 0xFF])


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u64(v):
    return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)


def num(v):
    """A number() as the targets read it: an edge value by index, else raw bits."""
    if isinstance(v, str) or v in SPECIAL and not (v == 0.0 and math.copysign(1, v) < 0):
        return u8(SPECIAL[v])
    return u8(0xC0) + struct.pack("<d", v)


def obs_values(values, patches=()):
    """observations() in its value-by-value mode."""
    return u8(3) + u64(1) + b"".join(num(v) for v in values) + obs_patches(patches)


def obs_random(mode, seed, patches=()):
    """observations() from the generator: mode 0 positive, 1 signed data."""
    return u8(mode) + u64(seed) + obs_patches(patches)


def obs_const(v, patches=()):
    return u8(2) + u64(1) + num(v) + obs_patches(patches)


def obs_patches(patches):
    return u8(len(patches)) + b"".join(u16(at) + num(v) for at, v in patches)


REF1 = dict(P=(0.3, 0.6, 0.05, 0.5, 123.0, 5.0, 0.01),
            A=(0.8, 1.3, 0.6, 1.1, 0.9), B=(0.9, 2.0, 0.5, 1.5, 1.0), C=(0.2, -0.4, 0.7, 0.1, 0.3))
REF2 = dict(P=(-0.4, 0.1, 0.5, 0.5, "nan", 4.0, 0.02),
            A=(1.2, 0.7, 1.5, 0.9), B=(1.6, 0.6, 2.4, 1.0), C=(0.5, -0.2, 0.3, 0.8))


def kernel_seed(choice, P1, P5, P7, N, arrays, params=None):
    b = u8(choice)
    if params is not None:
        b += b"".join(num(v) for v in params)
    b += num(P1) + num(P5) + num(P7) + u16(N)
    return b + b"".join(arrays)


def kernel_seeds():
    ref = lambda r: [obs_values(r["A"]), obs_values(r["B"]), obs_values(r["C"])]
    pos = lambda seed, patches=(): obs_random(0, seed, patches)
    signed = lambda seed: obs_random(1, seed)
    nonfinite = [(3, "nan"), (17, "inf"), (40, "-inf"), (41, 0.0), (42, "-0")]
    return {
        "reference_1": kernel_seed(4, 0.3, 123.0, 0.01, 5, ref(REF1)),
        "reference_2": kernel_seed(5, -0.4, "nan", 0.02, 4, ref(REF2)),
        "m1_is_1": kernel_seed(0, 0.3, 0.0, 0.01, 50, [pos(1), pos(2), signed(3)]),
        "m2_is_1": kernel_seed(1, 0.3, 0.0, 0.01, 200, [pos(4), pos(5), signed(6)]),
        "m1_is_m2": kernel_seed(2, -0.2, 0.0, 0.01, 120, [signed(7), signed(8), signed(9)]),
        "m1_is_0_nonfinite_data": kernel_seed(3, 0.3, 0.0, 0.01, 300, [pos(10, nonfinite), pos(11), pos(12)]),
        "zero_data": kernel_seed(6, 0.3, 0.0, 0.01, 40, [obs_const(0.0), obs_const(0.0), obs_const(0.0)]),
        "negative_data": kernel_seed(4, 0.3, 0.0, 0.01, 60, [obs_const(-1.0), signed(13), obs_const(1e300)]),
        "nan_factor": kernel_seed(255, 0.3, 0.0, 0.01, 30, [pos(14), pos(15), pos(16)],
                                  params=("nan", 0.05, 0.5)),
        "huge_factor": kernel_seed(255, "inf", 0.0, "max", 25, [pos(17), pos(18), pos(19)],
                                   params=(1e300, -1e300, 0.5)),
        "one_observation": kernel_seed(4, 0.3, 0.0, 0.01, 1, [pos(20), pos(21), pos(22)]),
        "two_observations": kernel_seed(5, 0.3, 0.0, 0.01, 2, [pos(23), pos(24), pos(25)]),
        "negative_count": kernel_seed(4, 0.3, 0.0, 0.01, 0xFF05, []),
        "most_negative_count": kernel_seed(4, 0.3, 0.0, 0.01, 0xFFFF, []),
    }


# Entry target: classes as mxClassID numbers in standin/include/mex.h.
CELL, STRUCT, LOGICAL, CHAR, DOUBLE, SINGLE, INT8, INT32, UINT64, FUNCTION = 1, 2, 3, 4, 6, 7, 8, 12, 15, 16


def dim(n):
    """dimension(): 0, 1, 2, 3, 4, 5, 7, 13 ... by index, else an explicit size."""
    table = {0: 0, 1: 1, 2: 4, 3: 5, 4: 6, 5: 7, 7: 8, 13: 9, 64: 10, 100: 11, 299: 12, 300: 13, 301: 14, 512: 15}
    if n in table:
        return u8(table[n])
    return u8(0xFF) + u16(n)


def array(cls, rows, cols, data=b"", complex=False, sparse=False, huge_empty=False, nzmax=0):
    """any_array(): class, flags, two dimensions, nzmax, then the stored data."""
    flags = (1 if complex else 0) | (2 if sparse else 0) | (4 if huge_empty else 0)
    b = u8(cls) + u8(flags) + dim(rows) + dim(cols)
    if sparse:
        b += u8(nzmax)
    return b + data


def good(P, A, B, C, count=None, extras=(0, 0, 0)):
    """good_call(): seven scalars, the count, three arrays."""
    b = b""
    for k in range(7):
        b += num(P[k])
    if count is None:
        b += u8(0) + u16(int(P[5]))
    else:
        b += u8(0xFF) + num(count)
    for extra, arr in zip(extras, (A, B, C)):
        b += u8(extra) + arr
    return b


def entry_seed(nlhs, fp, body, mode):
    return u8(mode) + u8(nlhs) + u8(fp) + body


GOOD, NEAREST, UP, DOWN, ZERO, TRAPS = 1, 0, 1, 2, 3, 4


def ref_call(r, **kw):
    return good(r["P"], obs_values(r["A"]), obs_values(r["B"]), obs_values(r["C"]), **kw)


def long_call(n, seed):
    return good((0.3, 0.6, 0.05, 0.5, 0.0, float(n), 0.01),
                obs_random(0, seed), obs_random(0, seed + 1), obs_random(1, seed + 2))


def short_call(count, extras=(0, 0, 0)):
    z = obs_random(0, 3)
    return good((0.3, 0.6, 0.05, 0.5, 0.0, 0.0, 0.01), z, z, z, count=count, extras=extras)


def replaced(at, arr):
    return u8(at) + arr


def entry_seeds():
    seeds = {
        "reference_1": entry_seed(4, NEAREST, ref_call(REF1), GOOD),
        "reference_2_no_outputs_traps_upward": entry_seed(0, UP | TRAPS, ref_call(REF2), GOOD),
        "long_one_output_downward": entry_seed(1, DOWN, long_call(250, 40), GOOD),
        "two_outputs_toward_zero": entry_seed(2, ZERO | TRAPS, long_call(17, 50), GOOD),
        "five_outputs": entry_seed(5, NEAREST, ref_call(REF1), GOOD),
        "six_outputs": entry_seed(6, TRAPS, ref_call(REF1), GOOD),
        "array_one_short": entry_seed(4, NEAREST, ref_call(REF1, extras=(0, 0xF0, 0)), GOOD),
        "int32_scalar": entry_seed(4, NEAREST, ref_call(REF1) + replaced(3, array(INT32, 1, 1, b"\x07\0\0\0")),
                                   GOOD | (1 << 1)),
        "complex_array": entry_seed(4, NEAREST, ref_call(REF1) + replaced(8, array(
            DOUBLE, 5, 1, obs_values((1, 2, 3, 4, 5)) + bytes(40), complex=True)), GOOD | (1 << 1)),
        "sparse_array": entry_seed(4, NEAREST, ref_call(REF1) + replaced(9, array(
            DOUBLE, 5, 1, obs_values((1, 2)), sparse=True, nzmax=2)), GOOD | (1 << 1)),
        "empty_scalar": entry_seed(4, NEAREST, ref_call(REF1) + replaced(0, array(DOUBLE, 0, 0)), GOOD | (1 << 1)),
        "empty_count_huge_extent": entry_seed(4, NEAREST, ref_call(REF1) + replaced(
            5, array(DOUBLE, 0, 0, huge_empty=True)), GOOD | (1 << 1)),
        "cell_struct_function": entry_seed(4, NEAREST, ref_call(REF1) + replaced(0, array(CELL, 1, 1)) +
                                           replaced(7, array(STRUCT, 1, 1)) + replaced(6, array(FUNCTION, 1, 1)),
                                           GOOD | (3 << 1)),
        "logical_char_single": entry_seed(4, NEAREST, ref_call(REF1) + replaced(1, array(LOGICAL, 1, 1, b"\1")) +
                                          replaced(2, array(CHAR, 1, 3, b"a\0b\0c\0")) +
                                          replaced(4, array(SINGLE, 1, 1, b"\0\0\x80\x3f")), GOOD | (3 << 1)),
        "uint64_count": entry_seed(4, NEAREST, ref_call(REF1) + replaced(5, array(UINT64, 1, 1, u64(2**64 - 1))),
                                   GOOD | (1 << 1)),
        "nine_inputs": entry_seed(4, NEAREST, ref_call(REF1) + u8(9), GOOD | 0x80),
        "eleven_inputs": entry_seed(4, NEAREST, ref_call(REF1) + u8(11) + array(DOUBLE, 1, 1, obs_values((1,))),
                                    GOOD | 0x80),
        "no_inputs": entry_seed(0, NEAREST, b"", 0),
        "twelve_inputs": entry_seed(1, NEAREST, b"".join(array(DOUBLE, 1, 1, obs_values((k,))) for k in range(12)),
                                    12 << 1),
        "three_odd_inputs": entry_seed(4, TRAPS, array(INT8, 2, 2, b"\1\2\3\4") + array(CELL, 0, 0) +
                                       array(DOUBLE, 3, 1, obs_values((1, 2, 3)), complex=True) + bytes(24), 3 << 1),
        "ten_doubles_random_shapes": entry_seed(4, NEAREST, b"".join(
            array(DOUBLE, r, c, obs_random(0, k)) for k, (r, c) in enumerate(
                [(1, 1), (1, 1), (2, 3), (1, 1), (0, 1), (1, 1), (1, 5), (13, 1), (1, 7), (5, 3)])), 10 << 1),
    }
    for name, count in [("nan", "nan"), ("inf", "inf"), ("minus_inf", "-inf"), ("2p63", "2^63"),
                        ("2p64", "2^64"), ("1e300", 1e300), ("3e9", 3e9), ("minus_3e9", -3e9),
                        ("3_9", 3.9), ("minus_3_9", -3.9), ("0_999", 0.999), ("2p31", "2^31"),
                        ("2p32_plus_5", "2^32+5"), ("minus_0", "-0"), ("denormal", "denorm"), ("300", 300.0)]:
        seeds["count_" + name] = entry_seed(4, NEAREST, short_call(count, extras=(2, 1, 0)), GOOD)
    return seeds


def write(folder, seeds):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("kernel", kernel_seeds())
    write("entry", entry_seeds())
