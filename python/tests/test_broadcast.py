"""Parameters that broadcast like NumPy's, a batch's params by column name,
and the thread limit under its SciPy name (workers=, set_workers)."""

import os
import subprocess
import sys

import numpy as np
import pytest

import kalvex
from conftest import describe_difference, same_bits

rng = np.random.default_rng(12)
A, B, C = rng.uniform(0.05, 2.5, 40), rng.uniform(-2.5, 2.5, 45), rng.uniform(-2.5, 2.5, 50)
SCALARS = dict(P1=0.3, P2=0.6, P3=0.05, P4=0.5, P5=0.0, N=40, P7=0.01)
ORDER = ("P1", "P2", "P3", "P4", "P5", "N", "P7")


def call(params, **kw):
    return kalvex.moments(*(params[k] for k in ORDER), A, B, C, **kw)


# Each case: the parameters given as arrays, and the shape they broadcast to.
CASES = [
    ({"P2": np.linspace(-0.3, 0.8, 5)}, (5,)),
    ({"P2": np.linspace(-0.3, 0.8, 3)[:, None], "P4": [0.0, 0.5, 1.2, np.nan]}, (3, 4)),
    ({"N": np.array([[0, 1, 2.9], [17, 40, -3]])}, (2, 3)),
    ({"P1": [0.3], "P7": np.array([[0.01], [0.02]])}, (2, 1)),
    ({"P3": np.array([0.05])}, (1,)),  # one element: an array like any other
    ({"P5": np.zeros((2, 0))}, (2, 0)),
    ({"P1": np.full((2, 1, 3), 0.7, dtype=np.float32), "P2": np.arange(4)[:, None] / 5, "N": 39}, (2, 4, 3)),
    ({"P3": np.linspace(0, 0.3, 6)[::-2], "P4": np.int64(2)}, (3,)),
]


@pytest.mark.parametrize("arrays, shape", CASES, ids=[str(s) for _, s in CASES])
def test_broadcast_shapes_and_bits_element_by_element(arrays, shape):
    params = dict(SCALARS, **arrays)
    r = call(params, workers=3)
    assert [x.shape for x in r] == [shape, shape + (13,), shape + (7,), shape + (4,)]
    assert all(x.dtype == np.float64 for x in r)
    full = {k: np.broadcast_to(np.asarray(v), shape) for k, v in params.items()}
    for s in np.ndindex(*shape):
        want = kalvex.moments(*(float(full[k][s]) for k in ORDER), A, B, C)
        got = (r.out0[s], r.out1[s], r.out2[s], r.out3[s])
        assert same_bits(got, want), "%s: %s" % (s, describe_difference(got, want))


def test_scalars_and_zero_d_arrays_give_scalar_results():
    for p1 in (0.3, np.float64(0.3), np.array(0.3), np.float32(0.3)):
        r = call(dict(SCALARS, P1=p1))
        assert type(r.out0) is float and r.out1.shape == (13,)


def test_broadcast_matches_a_batch_of_the_same_rows():
    P2 = np.linspace(-0.3, 0.8, 7)
    N = np.array([40, 12, 0, 33, 1, 2, 40])
    r = call(dict(SCALARS, P2=P2, N=N), workers=-1)
    rows = np.column_stack([np.full(7, 0.3), P2, np.full(7, 0.05), np.full(7, 0.5), np.zeros(7), N, np.full(7, 0.01)])
    assert same_bits(r, kalvex.batch(rows, A, B, C))


def test_shapes_that_do_not_broadcast():
    with pytest.raises(kalvex.KalvexError) as e:
        call(dict(SCALARS, P1=np.zeros(3), P2=np.zeros(4)))
    assert e.value.reason == "wrongShape" and "P1 (3,)" in str(e.value) and "P2 (4,)" in str(e.value)


def test_short_series_names_the_element_of_N():
    with pytest.raises(kalvex.KalvexError) as e:
        call(dict(SCALARS, N=np.array([[3, 41], [2, 1]])))
    assert e.value.reason == "arrayTooShort"
    assert "A (argument 8)" in str(e.value) and "N = 41" in str(e.value) and "(0, 1)" in str(e.value)


def rows_table(K=6):
    r = np.random.default_rng(3)
    return {"P1": r.uniform(-1, 1, K), "P2": r.uniform(-0.4, 0.8, K), "P3": r.uniform(0, 0.3, K),
            "P4": r.uniform(-1.2, 1.2, K), "P5": np.zeros(K), "N": r.integers(0, 41, K).astype(float),
            "P7": r.uniform(-0.5, 0.5, K)}


def plain(table):
    return np.column_stack([table[k] for k in ORDER])


@pytest.mark.parametrize("order", [ORDER, ("N", "P7", "P1", "P5", "P3", "P2", "P4")])
def test_dataframe_by_column_names(order):
    pd = pytest.importorskip("pandas")
    table = rows_table()
    df = pd.DataFrame({k: table[k] for k in order})
    df["N"] = df["N"].astype(int)
    assert same_bits(kalvex.batch(df, A, B, C), kalvex.batch(plain(table), A, B, C))


def test_structured_array_by_column_names():
    table = rows_table()
    names = ("P7", "N", "P4", "P3", "P2", "P1", "P5")
    rec = np.zeros(6, dtype=[(n, np.float32 if n == "P5" else np.float64) for n in names])
    for n in names:
        rec[n] = table[n]
    assert same_bits(kalvex.batch(rec, A, B, C), kalvex.batch(plain(table), A, B, C))


@pytest.mark.parametrize("change, named", [(("drop", "P3"), "no column P3"), (("add", "P6"), "'P6'"),
                                           (("rename", "N", "count"), "'count'")])
def test_table_columns_missing_or_unknown(change, named):
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame(rows_table())
    if change[0] == "drop":
        df = df.drop(columns=change[1])
    elif change[0] == "add":
        df[change[1]] = 1.0
    else:
        df = df.rename(columns={change[1]: change[2]})
    for params in (df, df.to_records(index=False)):
        with pytest.raises(kalvex.KalvexError) as e:
            kalvex.batch(params, A, B, C)
        assert e.value.reason == "wrongShape" and named in str(e.value)


def test_workers_minus_one_is_every_cpu_and_gives_the_same_bits():
    table = rows_table(40)
    one = kalvex.batch(plain(table), A, B, C, workers=1)
    assert same_bits(kalvex.batch(plain(table), A, B, C, workers=-1), one)
    assert same_bits(kalvex.batch(plain(table), A, B, C, threads="auto"), one)
    cpus = len(os.sched_getaffinity(0))
    code = ("import kalvex, kalvex._args as a; print(a.workers_count(-1), a.workers_count(-%d))" % cpus)
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, cwd="/")
    assert p.returncode == 0, p.stderr
    assert p.stdout.split() == [str(min(cpus, kalvex._core.MAX_CALL_THREADS)), "1"]


def test_set_workers_is_the_default_inside_its_block():
    before = kalvex.build_info()["max_threads"]
    with kalvex.set_workers(3):
        assert kalvex.build_info()["max_threads"] == 3
        with kalvex.set_workers(1):
            assert kalvex.build_info()["max_threads"] == 1
        assert kalvex.build_info()["max_threads"] == 3
    assert kalvex.build_info()["max_threads"] == before
    with pytest.raises(RuntimeError):
        with kalvex.set_workers(2):
            raise RuntimeError
    assert kalvex.build_info()["max_threads"] == before


@pytest.mark.parametrize("env, want", [(None, 1), ("5", 5), ("junk", 1), ("1", 1)])
def test_build_info_reports_what_workers_none_takes(env, want):
    e = {k: v for k, v in os.environ.items() if k != "KALVEX_THREADS"}
    if env is not None:
        e["KALVEX_THREADS"] = env
    code = "import kalvex; print(kalvex.build_info()['max_threads'])"
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, cwd="/", env=e)
    assert p.returncode == 0, p.stderr
    assert int(p.stdout) == want
