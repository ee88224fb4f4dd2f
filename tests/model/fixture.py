"""A fixture of exact outputs for the C++ tests: generated calls with
ordinary data (about fifty, N from 2 to 8) and every output the Python
transcription gives for each, as a block of hex float literals in
tests/model_fixture.h. A formula regrouped in the code both walks share
changes some of these doubles, so the C++ tests catch it without the model.

usage: fixture.py             print the block
       fixture.py --check F   exit 1 unless the block in F is the one printed
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kalvex_model as model  # noqa: E402
import pin_block  # noqa: E402

BEGIN = "// BEGIN outputs made by the model\n"
END = "// END outputs made by the model\n"
CASES = 50
MAX_N = 8
SEED = 20261224


def cases():
    rng = random.Random(SEED)
    for _ in range(CASES):
        N = rng.randint(2, MAX_N)
        yield (rng.uniform(-1.0, 1.0), rng.uniform(-0.6, 1.2), rng.uniform(0.0, 0.3),
               rng.uniform(-1.0, 1.0), 1.0, N, rng.uniform(-0.1, 0.1),
               [rng.uniform(0.05, 3.0) for _ in range(N)],
               [rng.uniform(0.05, 3.0) for _ in range(N)],
               [rng.uniform(-1.0, 1.0) for _ in range(N)])


def hexes(values):
    return ", ".join(v.hex() for v in values)


def block():
    out = [BEGIN.rstrip("\n"), "namespace model_fixture {", "",
           "constexpr int MAX_N = %d;" % MAX_N, "",
           "struct Call {",
           "    double P1, P2, P3, P4, P5;",
           "    int N;",
           "    double P7;",
           "    double A[MAX_N], B[MAX_N], C[MAX_N];",
           "    double out[25];  // out0, out1[1..13], out2[1..7], out3[1..4]",
           "};", "",
           "const Call calls[%d] = {" % CASES]
    for P1, P2, P3, P4, P5, N, P7, A, B, C in cases():
        o = model.kernel(P1, P2, P3, P4, P5, N, P7, A, B, C)
        outs = [v for part in o for v in part]
        assert len(outs) == 25
        out.append("    {%s, %d, %s," % (hexes([P1, P2, P3, P4, P5]), N, P7.hex()))
        for arr in (A, B, C):
            out.append("     {%s}," % hexes(arr))
        for k in range(0, 25, 5):
            out.append("     %s%s" % ("{" if k == 0 else " ", hexes(outs[k:k + 5])) +
                       ("}}," if k == 20 else ","))
    out += ["};", "", "}  // namespace model_fixture", END.rstrip("\n")]
    return "\n".join(out) + "\n"


def main():
    return pin_block.run(block(), BEGIN, END, "fixture outputs")


if __name__ == "__main__":
    sys.exit(main())
