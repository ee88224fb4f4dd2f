"""kalvex.jacobian and kalvex.batch(jacobian=True): the values are
kalvex.moments' bits, the partials kalvex-cli --jacobian's, a batch's rows
and broadcast elements the single calls', on every thread count; the
columns are the inputs JACOBIAN_WRT names; the calls check, fail and stop
as kalvex.moments does."""

import math
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import kalvex
from conftest import describe_difference, parse_cases, run_cli_jacobian, same_bits

import case_gen

SHAPES = [(), (13,), (7,), (4,), (5,), (13, 5), (7, 5), (4, 5)]
ORDER = ("P1", "P2", "P3", "P4", "P5", "N", "P7")


def jacobian_of(case, **kw):
    P1, P2, P3, P4, P5, count, P7, A, B, C = case
    return kalvex.jacobian(P1, P2, P3, P4, P5, count, P7, A, B, C, **kw)


@pytest.fixture(scope="module")
def generated(tmp_path_factory, cli):
    text, _ = case_gen.generate(seed=20270229, cases=600)
    path = tmp_path_factory.mktemp("cases") / "generated.txt"
    path.write_text(text)
    cases = parse_cases(text)
    want = run_cli_jacobian(cli, str(path))
    assert len(cases) == len(want) == 600
    return cases, want, str(path)


@pytest.mark.parametrize("workers", [None, 1, 4, -1])
def test_generated_cases_match_the_driver(generated, workers):
    cases, want, _ = generated
    bad = []
    for k, (case, w) in enumerate(zip(cases, want)):
        got = jacobian_of(case, workers=workers)
        if not same_bits(got, w):
            bad.append("case %d: %s" % (k + 1, describe_difference(got, w)))
    assert not bad, "%d of %d cases differ; first: %s" % (len(bad), len(cases), bad[:5])


def test_the_driver_on_threads_gives_the_same_partials(generated, cli):
    # The driver's own batch windows against its single calls, as Python
    # reads them: the bits the test above holds Python to.
    _, want, path = generated
    threaded = run_cli_jacobian(cli, path, "--threads", "4")
    assert all(same_bits(t, w) for t, w in zip(threaded, want))


def test_values_are_the_bits_of_moments(generated):
    cases, _, _ = generated
    finite = 0
    for case in cases:
        j = jacobian_of(case)
        m = kalvex.moments(*case)
        assert same_bits(j[:4], m), describe_difference(j[:4], m)
        finite += bool(np.isfinite(j.d1).all())
    assert finite > 100  # enough cases whose partials are all numbers


def test_fields_types_and_shapes():
    A = [0.8, 1.3, 0.6, 1.1, 0.9]
    j = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, A, A, A)
    assert isinstance(j, kalvex.Jacobian) and type(j).__module__ == "kalvex"
    assert j._fields == ("out0", "out1", "out2", "out3", "d0", "d1", "d2", "d3")
    assert type(j.out0) is float
    assert [np.shape(x) for x in j] == SHAPES
    assert all(x.dtype == np.float64 and x.flags.c_contiguous and x.flags.writeable for x in j[1:])
    assert kalvex.JACOBIAN_WRT == ("P1", "P2", "P3", "P4", "P7")


# Central differences of a smooth case, input by input: each column must be
# the partial of the input JACOBIAN_WRT names there. The relative agreement
# central differences reach here is about 1e-7; a column of another input
# (or a transposed layout) is off by far more.
def test_each_column_is_the_partial_of_its_input():
    rng = np.random.default_rng(4)
    A, B, C = rng.uniform(0.5, 1.5, 60), rng.uniform(0.5, 1.5, 60), rng.uniform(-0.5, 0.5, 60)
    x = dict(P1=0.3, P2=0.6, P3=0.05, P4=0.5, P5=0.0, N=60, P7=0.01)
    j = kalvex.jacobian(*(x[k] for k in ORDER), A, B, C)
    for col, name in enumerate(kalvex.JACOBIAN_WRT):
        h = 1e-5 * max(1.0, abs(x[name]))
        up = kalvex.moments(*(x[k] + h * (k == name) for k in ORDER), A, B, C)
        down = kalvex.moments(*(x[k] - h * (k == name) for k in ORDER), A, B, C)
        for k in range(4):
            fd = (np.asarray(up[k]) - np.asarray(down[k])) / (2 * h)
            exact = j[4 + k][..., col]
            scale = np.abs(np.asarray(up[k])) + 1.0
            assert np.all(np.abs(fd - exact) <= 1e-6 * scale), "d%d, column %s: %s against %s" % (
                k, name, exact, fd)


def test_structurally_zero_partials_are_plus_zero_next_to_infinities():
    # Infinite data: the sums of A are infinite, but their partials are
    # left out, never 0 * inf (a NaN); out3 and out2[4] have no partials.
    A = [math.inf, 1.0, 2.0, 0.5]
    j = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 4, 0.01, A, A, A)
    assert j.out3[0] == math.inf and j.out2[4] == math.inf
    for z in (j.d3, j.d2[4], j.d1[:, 4], j.d2[:, 4]):
        assert np.all(z == 0.0) and not np.signbit(z).any()


def test_nan_partials_are_the_default_quiet_nan():
    A = [0.8, math.nan, 0.6, 1.1]
    j = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 4, 0.01, A, A, A)
    d = np.concatenate([np.ravel(x) for x in j[4:]])
    nans = d[np.isnan(d)]
    assert nans.size > 0
    default = np.array([np.nan]).view(np.uint64)[0]
    assert set(nans.view(np.uint64).tolist()) == {int(default)}


# Broadcasting as moments does: each case the arrays given and their shape.
rng = np.random.default_rng(12)
BA, BB, BC = rng.uniform(0.05, 2.5, 40), rng.uniform(-2.5, 2.5, 45), rng.uniform(-2.5, 2.5, 50)
SCALARS = dict(P1=0.3, P2=0.6, P3=0.05, P4=0.5, P5=0.0, N=40, P7=0.01)
BROADCAST = [
    ({"P2": np.linspace(-0.3, 0.8, 5)}, (5,)),
    ({"P2": np.linspace(-0.3, 0.8, 3)[:, None], "P4": [0.0, 0.5, 1.2, np.nan]}, (3, 4)),
    ({"N": np.array([[0, 1, 2.9], [17, 40, -3]]), "P7": [0.01, -0.2, 0.0]}, (2, 3)),
    ({"P1": [0.3], "P3": np.array([[0.05], [0.2]])}, (2, 1)),
    ({"P5": np.zeros((2, 0))}, (2, 0)),
    ({"P1": np.full((2, 1, 3), 0.7, dtype=np.float32), "P2": np.arange(4)[:, None] / 5, "N": 39}, (2, 4, 3)),
]


@pytest.mark.parametrize("arrays, shape", BROADCAST, ids=[str(s) for _, s in BROADCAST])
def test_broadcast_shapes_and_bits_element_by_element(arrays, shape):
    params = dict(SCALARS, **arrays)
    j = kalvex.jacobian(*(params[k] for k in ORDER), BA, BB, BC, workers=3)
    assert [x.shape for x in j] == [shape + s for s in SHAPES]
    full = {k: np.broadcast_to(np.asarray(v), shape) for k, v in params.items()}
    for s in np.ndindex(*shape):
        want = kalvex.jacobian(*(float(full[k][s]) for k in ORDER), BA, BB, BC)
        got = tuple(x[s] for x in j)
        assert same_bits(got, want), "%s: %s" % (s, describe_difference(got, want))
    m = kalvex.moments(*(params[k] for k in ORDER), BA, BB, BC)
    assert same_bits(j[:4], m)


def test_broadcast_errors_as_moments():
    with pytest.raises(kalvex.KalvexError) as e:
        kalvex.jacobian(np.zeros(3), np.zeros(4), 0.05, 0.5, 0, 5, 0.01, BA, BB, BC)
    assert e.value.reason == "wrongShape" and "P1 (3,)" in str(e.value)
    with pytest.raises(kalvex.KalvexError) as e:
        kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, np.array([[3, 41], [2, 1]]), 0.01, BA, BB, BC)
    assert e.value.reason == "arrayTooShort" and "N = 41" in str(e.value) and "(0, 1)" in str(e.value)


# Batches as test_batch.py draws them, with the partials.
value = st.one_of(st.floats(-3, 3), st.sampled_from([math.nan, math.inf, -math.inf, 0.0, -0.0, 1e300, 5e-324]))
factor_triple = st.one_of(
    st.tuples(st.floats(-0.4, 0.8), st.floats(0.0, 0.3), st.floats(-1.2, 1.2)),
    st.sampled_from([(0.5, 0.25, 1.0), (1.0, 0.0, 0.3), (0.0, 0.0, 0.0), (1.5, 0.2, 0.5), (math.nan, 0.1, 0.2),
                     (0.3, math.inf, 0.2)]),
    st.tuples(value, value, value))


@st.composite
def batches(draw):
    K = draw(st.integers(0, 5))
    n = draw(st.integers(0, 12))
    rows = []
    for _ in range(K):
        P2, P3, P4 = draw(factor_triple)
        count = draw(st.one_of(st.integers(-2, n).map(float), st.floats(-1, n + 0.99)))
        rows.append([draw(value), P2, P3, P4, draw(value), min(count, float(n)), draw(value)])
    params = np.array(rows, dtype=np.float64).reshape(K, 7)
    series = []
    for kind in "ABC":
        shape = (n,) if draw(st.booleans()) else (K, n)
        elem = st.one_of(st.floats(0.05, 2.5), value) if kind == "A" else value
        flat = draw(st.lists(elem, min_size=int(np.prod(shape)), max_size=int(np.prod(shape))))
        series.append(np.array(flat, dtype=np.float64).reshape(shape))
    return params, series


def row(x, k):
    return x if x.ndim == 1 else x[k]


@settings(max_examples=200, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(batches(), st.sampled_from([None, 1, 3, -1]))
def test_batch_rows_match_single_calls(batch, workers):
    params, (A, B, C) = batch
    got = kalvex.batch(params, A, B, C, workers=workers, jacobian=True)
    K = params.shape[0]
    assert isinstance(got, kalvex.BatchJacobian)
    assert [x.shape for x in got] == [(K,) + s for s in SHAPES]
    assert same_bits(got[:4], kalvex.batch(params, A, B, C))
    for k in range(K):
        want = kalvex.jacobian(*params[k], row(A, k), row(B, k), row(C, k))
        got_k = tuple(x[k] for x in got)
        assert same_bits(got_k, want), "row %d: %s" % (k, describe_difference(got_k, want))


def test_batch_by_column_names_and_empty():
    rec = np.zeros(3, dtype=[(n, np.float64) for n in ("N", "P7", "P1", "P5", "P3", "P2", "P4")])
    rec["N"], rec["P1"], rec["P2"], rec["P3"], rec["P4"], rec["P7"] = [40, 3, 0], 0.3, [0.6, 0.2, 0.5], 0.05, 0.5, 0.01
    plain = np.column_stack([rec[n] for n in ORDER])
    assert same_bits(kalvex.batch(rec, BA, BB, BC, jacobian=True), kalvex.batch(plain, BA, BB, BC, jacobian=True))
    empty = kalvex.batch(np.zeros((0, 7)), [], [], [], jacobian=True)
    assert [x.shape for x in empty] == [(0,) + s for s in SHAPES]
    assert isinstance(kalvex.batch(plain, BA, BB, BC, jacobian=False), kalvex.Moments)


def test_threads_give_the_bits_of_one_thread():
    # Enough work for the threaded batch, the long single call's own thread
    # and its waiting thread.
    r = np.random.default_rng(7)
    K, n = 60, 300
    params = np.column_stack([r.uniform(-1, 1, K), r.uniform(-0.4, 0.8, K), r.uniform(0, 0.3, K),
                              r.uniform(-1.2, 1.2, K), np.zeros(K), r.integers(0, n + 1, K), r.uniform(-0.5, 0.5, K)])
    A, B, C = r.uniform(0.05, 2.5, n), r.uniform(-2.5, 2.5, (K, n)), r.uniform(-2.5, 2.5, n)
    one = kalvex.batch(params, A, B, C, workers=1, jacobian=True)
    assert same_bits(kalvex.batch(params, A, B, C, workers=-1, jacobian=True), one)
    assert same_bits(kalvex.batch(params, A, B, C, threads="auto", jacobian=True), one)
    N = 4000
    A, B, C = r.uniform(0.05, 2.5, N), r.uniform(-2.5, 2.5, N), r.uniform(-2.5, 2.5, N)
    single = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A, B, C, workers=1)
    for w in (2, 7, -1):
        assert same_bits(kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A, B, C, workers=w), single)
    with kalvex.set_workers(5):
        assert same_bits(kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A, B, C), single)


A5 = [0.8, 1.3, 0.6, 1.1, 0.9]
GOOD = dict(P1=0.3, P2=0.6, P3=0.05, P4=0.5, P5=0.0, N=5, P7=0.01, A=A5, B=A5, C=A5)
ARGS = ORDER + ("A", "B", "C")


def errors_of(fn, **change):
    args = dict(GOOD, **change)
    try:
        fn(*(args[k] for k in ARGS))
    except Exception as e:  # compared below, type and words
        return type(e), str(e), getattr(e, "reason", None)
    return None


@pytest.mark.parametrize("change", [
    {"A": [1.0] * 4}, {"C": []}, {"P2": "0.5"}, {"N": True}, {"P7": 1j}, {"B": np.ones(5, dtype=complex)},
    {"P4": np.array(["x"])}, {"P1": None}, {"P3": np.zeros(0, dtype=bool)}], ids=str)
def test_argument_errors_are_those_of_moments(change):
    want = errors_of(kalvex.moments, **change)
    assert want is not None
    assert errors_of(kalvex.jacobian, **change) == want


@pytest.mark.parametrize("kw, error", [({"workers": 0}, ValueError), ({"workers": True}, TypeError),
                                       ({"threads": "many"}, ValueError), ({"workers": 2, "threads": 2}, TypeError)])
def test_thread_limit_errors_are_those_of_moments(kw, error):
    with pytest.raises(error) as want:
        kalvex.moments(*(GOOD[k] for k in ARGS), **kw)
    with pytest.raises(error) as got:
        kalvex.jacobian(*(GOOD[k] for k in ARGS), **kw)
    assert str(got.value) == str(want.value)
    with pytest.raises(error):
        kalvex.batch([[0.3, 0.6, 0.05, 0.5, 0, 5, 0.01]], A5, A5, A5, jacobian=True, **kw)


def test_batch_errors_are_those_without_partials():
    P = [[0.3, 0.6, 0.05, 0.5, 0, 5, 0.01], [0.3, 0.6, 0.05, 0.5, 0, 7, 0.01]]
    for args in ((P, np.ones(8), np.ones((2, 6)), np.ones(8)), (np.zeros((2, 6)), A5, A5, A5)):
        with pytest.raises(kalvex.KalvexError) as want:
            kalvex.batch(*args)
        with pytest.raises(kalvex.KalvexError) as got:
            kalvex.batch(*args, jacobian=True)
        assert (got.value.reason, str(got.value)) == (want.value.reason, str(want.value))


def test_other_threads_run_during_a_long_call():
    # The GIL is released as for moments: this thread makes a call of its
    # own, and it returns while a long one still runs on another (about a
    # second on one thread).
    n = 40000
    A = np.linspace(0.5, 1.5, n)
    small = np.linspace(0.5, 1.5, 300)
    want_small = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, small, small, small)
    done = threading.Event()
    entering = threading.Event()

    def long_call():
        entering.set()
        kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, n, 0.01, A, A, A, workers=1)
        done.set()

    t = threading.Thread(target=long_call)
    t.start()
    entering.wait()
    time.sleep(0.05)
    got_small = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, small, small, small, workers=1)
    long_still_running = not done.is_set()
    t.join()
    assert same_bits(got_small, want_small)
    assert long_still_running, "the small call waited for the long one"


CHILD = textwrap.dedent("""
    import sys
    import numpy as np
    import kalvex
    how = sys.argv[1]
    n = 200000
    A = np.linspace(0.5, 1.5, n)
    small = np.linspace(0.2, 1.9, 300)
    before = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, small, small, small)
    print("started", flush=True)
    try:
        if how == "batch":
            kalvex.batch(np.tile([0.3, 0.6, 0.05, 0.5, 0, 40000, 0.01], (40, 1)), A, A, A, workers=4, jacobian=True)
        else:
            kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, n, 0.01, A, A, A, workers=int(how))
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    after = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, small, small, small, workers=4)
    same = all(np.array_equal(x, y) for x, y in zip(before[1:], after[1:])) and before[0] == after[0]
    print("exact" if same else "changed", flush=True)
""")


@pytest.mark.parametrize("how", ["1", "8", "batch"])
def test_ctrl_c_stops_a_long_call(how):
    import signal
    p = subprocess.Popen([sys.executable, "-c", CHILD, how], stdout=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline().strip() == "started"
        time.sleep(0.4)
        sent = time.perf_counter()
        p.send_signal(signal.SIGINT)
        line = p.stdout.readline().strip()
        latency = time.perf_counter() - sent
        assert line == "interrupted"
        assert latency < 0.5, "KeyboardInterrupt came %.3f s after SIGINT" % latency
        assert p.stdout.readline().strip() == "exact"
        assert p.wait(timeout=30) == 0
    finally:
        if p.poll() is None:
            p.kill()
