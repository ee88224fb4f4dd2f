"""Exact doubles of the reference vectors and the worked examples, from the
Python transcription, as the block of hex float literals that
kernel_test.cpp pins the kernel to.

usage: pinned.py             print the block
       pinned.py --check F   exit 1 unless the block in the C++ file F is
                             the one printed (the model still agrees)
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kalvex_model as model  # noqa: E402
import pin_block  # noqa: E402

BEGIN = "// BEGIN values pinned by the model\n"
END = "// END values pinned by the model\n"

VECTOR1 = (0.3, 0.6, 0.05, 0.5, 7.0, 5, 0.01,
           [0.8, 1.3, 0.6, 1.1, 0.9], [0.9, 2.0, 0.5, 1.5, 1.0], [0.2, -0.4, 0.7, 0.1, 0.3])
VECTOR2 = (-0.4, 0.1, 0.5, 0.5, 7.0, 4, 0.02,
           [1.2, 0.7, 1.5, 0.9], [1.6, 0.6, 2.4, 1.0], [0.5, -0.2, 0.3, 0.8])
# The three observations of both worked examples, and the parameters of each path.
WORKED = ([1.2, 0.8, 1.5], [1.6, 0.9, 2.5], [0.1, -0.2, 0.3])
CORRECTED = (0.7, 0.05, 0.4)
PLAIN = (1.0, 0.2, 0.5)
# Output assembly alone, on sums of no particular walk: records of P1, P3,
# P4, P7, N, m3 and the 27 sums, drawn from these seeds. Values of one
# scale, so that no term hides another's last bit, and enough records that
# a regrouped product or sum of any output formula changes some output.
ASSEMBLY_SEEDS = tuple(range(1, 97))
# SeriesSums in the record's field order.
RECORD = ["sumA", "sumB", "sumC", "sumT15", "cumA", "cumB", "geoB", "geoBm", "geoCm", "geoT15",
          "geoT25", "geo2Cm", "geo2T25", "mixB", "mixT15", "tailU25", "tailAB", "linA",
          "crA", "crB", "crC", "crD", "crE", "crF", "crG", "crH", "crI"]


def walk(v):
    """Sums after the walk and the pair sums of every observation."""
    P1, P2, P3, P4, P5, N, P7, A, B, C = v
    f = model.factors(P2, P3, P4)
    s = dict.fromkeys(model.SINGLE + model.CROSS, 0.0)
    each = []
    for i in range(N):
        t15, t25 = model.observation(f, s, N, i, A[i], B[i], C[i])
        p = model.pairs(f, P1, N, i, A, A[i], t15, t25)
        each.append(p)
        model.fold(p, s, P1, A[i], B[i], C[i])
    return s, each


def outputs(v):
    o = model.kernel(*v)
    return o[0] + o[1] + o[2] + o[3]


def worked(P2, P3, P4):
    """Per observation t15, t25 and the six weights as the kernel test reads
    them back (a probe observation a = b = c = 1 on fresh sums: geoB,
    geo2T25/t25, cumB, mixB/m1, tailAB, linA); then the eighteen sums."""
    f = model.factors(P2, P3, P4)
    A, B, C = WORKED
    s = dict.fromkeys(model.SINGLE + model.CROSS, 0.0)
    rows = []
    for i in range(3):
        t15, t25 = model.observation(f, s, 3, i, A[i], B[i], C[i])
        q = dict.fromkeys(model.SINGLE + model.CROSS, 0.0)
        _, p25 = model.observation(f, q, 3, i, 1.0, 1.0, 1.0)
        rows.append([t15, t25, q["geoB"], q["geo2T25"] / p25, q["cumB"], q["mixB"] / f["m1"],
                     q["tailAB"], q["linA"]])
    return rows, [s[k] for k in model.SINGLE]


def assembly(seed):
    """P1, P3, P4, P7, N, m3, then the sums in the record's order; and the
    25 outputs."""
    rng = random.Random(seed)
    P1, P3, P4, P7, m3 = (rng.uniform(0.5, 2.0) * rng.choice((1, -1)) for _ in range(5))
    # Small counts and a small P7 too: out0's terms grow with N^3 P7^3,
    # and one leading term would hide the others' last bits.
    N = rng.choice((3, 5, 7, 9, 40))
    P7 *= rng.choice((1, 0.1))
    sums = {k: rng.uniform(0.5, 2.0) * rng.choice((1, -1)) for k in RECORD}
    o = model.outputs(sums, m3, P1, P3, P4, P7, N)
    return [P1, P3, P4, P7, float(N), m3] + [sums[k] for k in RECORD], o[0] + o[1] + o[2] + o[3]


def lines(name, values, per_line=4):
    body = []
    for k in range(0, len(values), per_line):
        body.append("    " + ", ".join(v.hex() for v in values[k:k + per_line]) + ",")
    return ["const double %s[%d] = {" % (name, len(values))] + body + ["};"]


FACTORS = ["q4", "m1", "m2", "g1", "g2", "d12", "rA", "rB", "kA", "kB", "kC", "kD", "kE", "kF",
           "kG", "g1sq", "m3"]


def block():
    out = [BEGIN.rstrip("\n"), "namespace pinned {", ""]
    out.append("// ParameterFactors of the two vectors and the two worked examples, in the")
    out.append("// record's field order.")
    for name, (P2, P3, P4) in (("vector1", VECTOR1[1:4]), ("vector2", VECTOR2[1:4]),
                               ("corrected", CORRECTED), ("plain", PLAIN)):
        f = model.factors(P2, P3, P4)
        out += lines("%s_factors" % name, [f[k] for k in FACTORS])
    out.append("// All 25 outputs: out0, out1[1..13], out2[1..7], out3[1..4].")
    out += lines("vector1_outputs", outputs(VECTOR1))
    out += lines("vector2_outputs", outputs(VECTOR2))
    s1, e1 = walk(VECTOR1)
    s2, _ = walk(VECTOR2)
    out.append("// The cross sums crA .. crI after the last observation.")
    out += lines("vector1_cross", [s1[k] for k in model.CROSS])
    out += lines("vector2_cross", [s2[k] for k in model.CROSS])
    out.append("// PairSums of observation 0 of vector 1, in the record's field order.")
    out += lines("vector1_pairs0", [e1[0][k] for k in model.PAIR])
    out.append("// Worked examples: for each observation t15, t25, geo1, geo2, cum1, mix,")
    out.append("// tail1, lin2 (the weights as weights_of reads them); then the eighteen")
    out.append("// sums in the order of WorkedSums.")
    for name, params in (("corrected", CORRECTED), ("plain", PLAIN)):
        rows, sums = worked(*params)
        for i, r in enumerate(rows):
            out += lines("%s_observation%d" % (name, i), r)
        out += lines("%s_sums" % name, sums)
    out.append("// Output assembly alone, a record for each of ASSEMBLY_SEEDS: P1, P3, P4,")
    out.append("// P7, N, m3 and the sums in the record's field order; then the 25 outputs.")
    inputs, outputs_ = [], []
    for seed in ASSEMBLY_SEEDS:
        i, o = assembly(seed)
        inputs += i
        outputs_ += o
    out += lines("assembly_inputs", inputs)
    out += lines("assembly_outputs", outputs_)
    out += ["", "}  // namespace pinned", END.rstrip("\n")]
    return "\n".join(out) + "\n"


def main():
    return pin_block.run(block(), BEGIN, END, "pinned values")


if __name__ == "__main__":
    sys.exit(main())
