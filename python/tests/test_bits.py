"""kalvex.moments against kalvex-cli, bit for bit: generated cases, the
reference vectors and the worked examples."""

import os

import numpy as np
import pytest

import kalvex
from conftest import describe_difference, parse_cases, parse_outputs, run_cli, same_bits

import case_gen


def moments_of(case, **kw):
    P1, P2, P3, P4, P5, count, P7, A, B, C = case
    return kalvex.moments(P1, P2, P3, P4, P5, count, P7, A, B, C, **kw)


@pytest.fixture(scope="module")
def generated(tmp_path_factory, cli):
    text, _ = case_gen.generate(seed=20261224, cases=1000)
    path = tmp_path_factory.mktemp("cases") / "generated.txt"
    path.write_text(text)
    cases = parse_cases(text)
    want = run_cli(cli, str(path))
    assert len(cases) == len(want) == 1000
    return cases, want


@pytest.mark.parametrize("threads", [None, 1, 4, "auto"])
def test_generated_cases_match_the_driver(generated, threads):
    cases, want = generated
    bad = []
    for k, (case, w) in enumerate(zip(cases, want)):
        got = moments_of(case, threads=threads)
        if not same_bits(got, w):
            bad.append("case %d: %s" % (k + 1, describe_difference(got, w)))
    assert not bad, "%d of %d cases differ; first: %s" % (len(bad), len(cases), bad[:5])


def test_generated_cases_as_numpy_arrays_of_other_kinds(generated):
    # float32 cannot hold the data; lists, tuples and Fortran-ordered or
    # strided float64 arrays must give the same bits as the driver.
    cases, want = generated
    for case, w in list(zip(cases, want))[:200]:
        P1, P2, P3, P4, P5, count, P7, A, B, C = case
        wide = [np.array([x, x]).T.copy()[:, 0] for x in (np.array(A), np.array(B), np.array(C))]
        strided = [np.repeat(np.asarray(x, dtype=np.float64), 2)[::2] for x in (A, B, C)]
        for arrays in (wide, strided, [tuple(A), tuple(B), tuple(C)]):
            got = kalvex.moments(np.float64(P1), P2, P3, P4, P5, np.array([count]), P7, *arrays)
            assert same_bits(got, w), describe_difference(got, w)


def test_reference_vectors(root):
    cases = parse_cases(open(os.path.join(root, "tests", "cases", "reference.txt")).read())
    want = parse_outputs(open(os.path.join(root, "tests", "cases", "reference.expected")).read())
    assert len(cases) == len(want) >= 2
    for case, w in zip(cases, want):
        got = moments_of(case)
        assert same_bits(got, w), describe_difference(got, w)


# The worked examples' three observations under both parameter sets; their
# sums of a and b are out3[0] and out3[1].
WORKED = [
    (0.7, 0.05, 0.4),   # corrected path: m1 = 0.758, m2 = 0.581164
    (1.0, 0.2, 0.5),    # plain path: m1 = 1.25, m2 = 1.6825
]
WORKED_A, WORKED_B, WORKED_C = [1.2, 0.8, 1.5], [1.6, 0.9, 2.5], [0.1, -0.2, 0.3]


@pytest.mark.parametrize("P2, P3, P4", WORKED)
@pytest.mark.parametrize("P1, P7", [(0.3, 0.01), (-0.4, 0.02), (0.0, 0.0)])
def test_worked_examples(cli, tmp_path, P1, P2, P3, P4, P7):
    path = tmp_path / "worked.txt"
    path.write_text("P1 = %r\nP2 = %r\nP3 = %r\nP4 = %r\nP5 = 0\ncount = 3\nP7 = %r\nA = %s\nB = %s\nC = %s\n"
                    % (P1, P2, P3, P4, P7, *(" ".join(map(repr, x)) for x in (WORKED_A, WORKED_B, WORKED_C))))
    (want,) = run_cli(cli, str(path))
    got = kalvex.moments(P1, P2, P3, P4, 0, 3, P7, WORKED_A, WORKED_B, WORKED_C)
    assert same_bits(got, want), describe_difference(got, want)
    assert got.out3[0] == pytest.approx(3.5, rel=1e-15) and got.out3[1] == pytest.approx(5.0, rel=1e-15)


def test_outputs_have_their_types_and_shapes():
    r = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 3, 0.01, WORKED_A, WORKED_B, WORKED_C)
    assert isinstance(r, kalvex.Moments) and r._fields == ("out0", "out1", "out2", "out3")
    assert type(r.out0) is float
    assert [(x.shape, x.dtype) for x in r[1:]] == [((13,), np.float64), ((7,), np.float64), ((4,), np.float64)]
    assert all(x.flags.writeable and x.flags.c_contiguous for x in r[1:])
