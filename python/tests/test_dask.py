"""kalvex.dask: batches on every scheduler and split calls on a cluster of
three worker processes, bit for bit those of one process, also when a
worker dies in the middle of a run."""

import os
import signal
import threading
import time

import numpy as np
import pytest

dask = pytest.importorskip("dask")

import kalvex
from conftest import describe_difference, same_bits

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")
import kalvex.dask as kd  # noqa: E402


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=":0") as cluster, distributed.Client(cluster) as c:
        yield c


def grid(K, n, seed=3):
    rng = np.random.default_rng(seed)
    params = np.column_stack([rng.uniform(-1, 1, K), rng.uniform(-0.4, 0.8, K), rng.uniform(0, 0.3, K),
                              rng.uniform(-1.2, 1.2, K), np.zeros(K), rng.integers(-2, n + 1, K),
                              rng.uniform(-0.5, 0.5, K)])
    params[::7, 2] = np.nan
    A = rng.uniform(0.05, 2.5, n)
    if n >= 34:
        A[[0, 11, 22, 33]] = [np.inf, -0.0, 5e-324, -1.0]
    return params, A, rng.uniform(-2.5, 2.5, (K, n)), rng.uniform(-2.5, 2.5, n)


@pytest.mark.parametrize("scheduler", ["sync", "threads", "processes", "client"])
def test_batch_on_every_scheduler(client, scheduler):
    params, A, B, C = grid(90, 60)
    want = kalvex.batch(params, A, B, C)
    lazy = kd.batch(params, A, B, C, chunk_rows=13)
    assert [x.shape for x in lazy] == [(90,), (90, 13), (90, 7), (90, 4)]
    assert lazy.out1.numblocks == (7, 1)
    got = lazy if scheduler == "client" else None
    if scheduler == "client":
        got = client.compute(list(lazy), sync=True)
    else:
        got = [x.compute(scheduler=scheduler) for x in lazy]
    assert same_bits(got, want), describe_difference(got, want)


def test_batch_of_dask_arrays(client):
    params, A, B, C = grid(50, 40, seed=4)
    want = kalvex.batch(params, A, B, C)
    lazy = kd.batch(da.from_array(params, chunks=(9, 7)), da.from_array(A, chunks=10),
                    da.from_array(B, chunks=(25, 20)), C)
    assert lazy.out0.chunks[0] == (9, 9, 9, 9, 9, 5)
    got = client.compute(list(lazy), sync=True)
    assert same_bits(got, want), describe_difference(got, want)


def test_batch_errors(client):
    params, A, B, C = grid(20, 30)
    params[12, 5] = 31
    with pytest.raises(kalvex.KalvexError) as e:
        kd.batch(params, A, B, C)  # checked at once: no graph is made
    assert e.value.reason == "arrayTooShort" and "params[12]" in str(e.value)
    with pytest.raises(kalvex.KalvexError) as e:
        kd.batch(da.from_array(params[:, :6], chunks=5), A, B, C)
    assert e.value.reason == "wrongShape"
    with pytest.raises(TypeError, match="complex"):
        kd.batch(da.from_array(params.astype(complex), chunks=5), A, B, C)
    # A Dask params is only read in its tasks: the error reaches the caller
    # from there, as the KalvexError a task raised.
    lazy = kd.batch(da.from_array(params, chunks=(5, 7)), A, B, C)
    with pytest.raises(kalvex.KalvexError) as e:
        client.compute(lazy.out1, sync=True)
    # Named as the row of the whole params, not of its block (row 2 of block 2).
    assert e.value.reason == "arrayTooShort" and "params[12] asks" in str(e.value)


def test_lazy_errors_name_the_row_of_params_for_per_row_series(client):
    params, _, B, _ = grid(300, 30)
    A = C = np.ones(40)
    params[:, 5] = 30
    B[250, :] = 0.5
    params[250, 5] = 31  # beyond the 30 elements of B[250]
    lazy = kd.batch(da.from_array(params, chunks=(50, 7)), A, da.from_array(B, chunks=(50, 30)), C)
    with pytest.raises(kalvex.KalvexError) as e:
        client.compute(lazy.out0, sync=True)
    assert "params[250] asks for N = 31, but B[250] (argument 3) has 30 elements." == str(e.value)


@pytest.mark.parametrize("bad", [0, -3, 2.5, float("nan"), True, "4", None])
def test_bad_chunk_rows_and_blocks_are_value_errors_naming_them(bad):
    params, A, B, C = grid(10, 8)
    if bad is not None:
        with pytest.raises(ValueError, match="chunk_rows must be a positive int"):
            kd.batch(params, A, B, C, chunk_rows=bad)
        with pytest.raises(ValueError, match="blocks must be a positive int"):
            kd.moments(0.3, 0.6, 0.05, 0.5, 0, 8, 0.01, A, A, A, blocks=bad)
    with pytest.raises(ValueError, match="blocks must be a positive int"):
        kd.pair_ranges(8, bad if bad is not None else 0)


def test_no_warning_from_kalvex_graph_building_under_a_client(client):
    import warnings
    params, A, B, C = grid(40, 20)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with client.as_current():
            lazy = kd.batch(params, A, B, C, chunk_rows=7)
            got = dask.compute(*lazy)
            r = kd.moments(0.3, 0.6, 0.05, 0.5, 0, 20, 0.01, A, A, A, blocks=3)
    assert same_bits(got, kalvex.batch(params, A, B, C))
    assert same_bits(r, kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 20, 0.01, A, A, A))


def test_lazy_split_call_computes_with_dask_compute_and_a_client(client):
    A, B, C = split_case(3001, seed=8)
    want = kalvex.moments(0.3, 0.6, 0.05, 0.5, 7.0, 3001, 0.02, A, B, C)
    lazy = kd.moments(0.3, 0.6, 0.05, 0.5, 7.0, 3001, 0.02, A, B, C, blocks=9, compute=False)
    assert [x.shape for x in lazy] == [(), (13,), (7,), (4,)]
    assert all(isinstance(x, da.Array) for x in lazy)
    assert same_bits(dask.compute(*lazy, scheduler="threads"), want)
    futures = client.compute(list(lazy))
    distributed.progress(futures, notebook=False)
    assert same_bits(client.gather(futures), want)
    empty = kd.moments(0.3, 0.6, 0.05, 0.5, 7.0, 0, 0.02, [], [], [], compute=False)
    assert same_bits(dask.compute(*empty), kalvex.moments(0.3, 0.6, 0.05, 0.5, 7.0, 0, 0.02, [], [], []))


def test_workers_per_task(client):
    A, B, C = split_case(2000, seed=3)
    want = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 2000, 0.01, A, B, C)
    assert same_bits(kd.moments(0.3, 0.6, 0.05, 0.5, 0, 2000, 0.01, A, B, C, client=client, blocks=3, workers=3),
                     want)
    params, A, B, C = grid(30, 40)
    assert same_bits(dask.compute(*kd.batch(params, A, B, C, workers=2), scheduler="sync"),
                     kalvex.batch(params, A, B, C))
    with pytest.raises(TypeError, match="not both"):
        kd.batch(params, A, B, C, workers=2, threads=2)


# fesetround's argument for upward rounding on this processor.
import platform  # noqa: E402
FE_UPWARD = {"x86_64": 0x800, "amd64": 0x800, "aarch64": 0x400000}.get(platform.machine().lower())


def in_rounding(mode, fn):
    import ctypes
    libm = ctypes.CDLL(None)
    before = libm.fegetround()
    libm.fesetround(mode)
    try:
        return fn()
    finally:
        libm.fesetround(before)


@pytest.mark.skipif(FE_UPWARD is None, reason="no fesetround constant for this processor")
def test_tasks_run_in_the_rounding_mode_of_the_caller():
    # The caller rounds upward; the threads of Dask's in-process scheduler
    # round to nearest. The tasks take the caller's mode, read when the
    # graph is built, and the caller gets the one-process call's bits.
    A, B, C = split_case(900, seed=4)
    params, pa, pb, pc = grid(60, 50)

    def run():
        want = (kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 900, 0.01, A, B, C), kalvex.batch(params, pa, pb, pc))
        got_m = kd.moments(0.3, 0.6, 0.05, 0.5, 0, 900, 0.01, A, B, C, blocks=6)
        lazy_m = kd.moments(0.3, 0.6, 0.05, 0.5, 0, 900, 0.01, A, B, C, blocks=6, compute=False)
        lazy_b = kd.batch(params, pa, pb, pc, chunk_rows=7)
        return want, got_m, lazy_m, lazy_b

    want, got_m, lazy_m, lazy_b = in_rounding(FE_UPWARD, run)
    nearest = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 900, 0.01, A, B, C)
    assert not same_bits(want[0], nearest)  # the modes differ in these bits
    assert same_bits(got_m, want[0]), describe_difference(got_m, want[0])
    # Computed later, from a thread rounding to nearest: still the mode the
    # graph was built in.
    got = dask.compute(*lazy_m, scheduler="threads")
    assert same_bits(got, want[0]), describe_difference(got, want[0])
    got = dask.compute(*lazy_b, scheduler="threads")
    assert same_bits(got, want[1]), describe_difference(got, want[1])
    assert kalvex._core.rounding_mode() == "nearest"  # and every thread has its own back


BAD_PARAMS = [np.zeros((3, 6)), np.zeros(7), np.zeros((2, 7, 1)), np.ones((3, 7), dtype=complex),
              np.ones((3, 7), dtype=bool), np.zeros((3, 7), dtype="m8[s]")]
BAD_SERIES = [np.ones((2, 8)), np.ones((4, 8)), np.ones((3, 8, 1)), np.ones(8, dtype=complex),
              np.ones((3, 8), dtype=bool), np.zeros(8, dtype="M8[s]")]


@pytest.mark.parametrize("where, bad", [("params", b) for b in BAD_PARAMS] +
                         [(name, b) for name in "ABC" for b in BAD_SERIES],
                         ids=lambda v: v if isinstance(v, str) else "%s%s" % (v.dtype, v.shape))
def test_dask_arrays_rejected_as_kalvex_batch_rejects_their_numpy_values(where, bad):
    # At once, before anything is computed: the same type, reason and words.
    args = dict(params=grid(3, 8)[0], A=np.ones(8), B=np.ones((3, 8)), C=np.ones(8))
    with pytest.raises((kalvex.KalvexError, TypeError)) as want:
        kalvex.batch(**dict(args, **{where: bad}))
    with pytest.raises(type(want.value)) as got:
        kd.batch(**dict(args, **{where: da.from_array(bad, chunks=2)}))
    assert str(got.value) == str(want.value)
    assert getattr(got.value, "reason", None) == getattr(want.value, "reason", None)


def split_case(N, seed=5):
    rng = np.random.default_rng(seed)
    A = rng.uniform(0.05, 2.5, N)
    B = rng.uniform(-2.5, 2.5, N)
    C = rng.uniform(-2.5, 2.5, N)
    if N > 20:
        A[[3, 10, 17]] = [np.nan, -0.5, 1e-310]
        B[5] = np.inf
    return A, B, C


@pytest.mark.parametrize("N, blocks", [(0, None), (1, 4), (2, 5), (7, 3), (500, None), (3001, 17)])
@pytest.mark.parametrize("factors", [(0.3, 0.6, 0.05, 0.5), (-0.4, 1.0, 0.2, 0.5), (1.0, 0.5, 0.25, 1.0)])
def test_split_call_matches_one_process(client, N, blocks, factors):
    A, B, C = split_case(N)
    want = kalvex.moments(*factors, 7.0, N, 0.02, A, B, C)
    got = kd.moments(*factors, 7.0, N, 0.02, A, B, C, client=client, blocks=blocks)
    assert same_bits(got, want), describe_difference(got, want)


def test_repeated_calls_with_the_same_data(client):
    # Each call scatters its data afresh: the end of one call must not take
    # the data of the next away.
    A, B, C = split_case(3000, seed=6)
    want = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 3000, 0.01, A, B, C)
    for _ in range(10):
        got = kd.moments(0.3, 0.6, 0.05, 0.5, 0, 3000, 0.01, A, B, C, client=client, blocks=6)
        assert same_bits(got, want)


def test_split_call_without_a_client():
    A, B, C = split_case(800)
    want = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 800, 0.01, A, B, C)
    assert same_bits(kd.moments(0.3, 0.6, 0.05, 0.5, 0, 800, 0.01, A, B, C, blocks=6), want)


@pytest.mark.parametrize("N, blocks", [(1, 1), (10, 3), (10, 10), (1000, 7), (200000, 56), (5, 50)])
def test_pair_ranges_cover_in_order_and_balance(N, blocks):
    r = kd.pair_ranges(N, blocks)
    assert r[0][0] == 0 and r[-1][1] == N and all(a < b for a, b in r)
    assert all(r[k][1] == r[k + 1][0] for k in range(len(r) - 1))
    assert len(r) == min(N, blocks)
    # Pairs and the tables of the observations from each range's start.
    work = [sum(N - i for i in range(a, b)) + kd.TABLE_WORK * (N - a) for a, b in r]
    if N >= 100 * blocks:
        assert max(work) <= 1.02 * min(work)


def test_bad_input_sends_no_task(client, monkeypatch):
    sent = []
    monkeypatch.setattr(client, "scatter", lambda *a, **k: sent.append("scatter"))
    monkeypatch.setattr(client, "submit", lambda *a, **k: sent.append("submit"))
    A = np.ones(10)
    with pytest.raises(kalvex.KalvexError) as e:
        kd.moments(0.3, 0.6, 0.05, 0.5, 0, 10, 0.01, A, A, A[:9], client=client)
    assert e.value.reason == "arrayTooShort" and "C (argument 10)" in str(e.value)
    with pytest.raises(TypeError, match="P4"):
        kd.moments(0.3, 0.6, 0.05, "0.5", 0, 10, 0.01, A, A, A, client=client)
    with pytest.raises(ValueError, match="blocks"):
        kd.moments(0.3, 0.6, 0.05, 0.5, 0, 10, 0.01, A, A, A, client=client, blocks=0)
    assert sent == []


def kill_one_worker_mid_run(client, run):
    """Runs run() on a thread, kills one worker process while tasks are
    running, and returns run()'s result."""
    pids = client.run(os.getpid)
    box = {}

    def target():
        try:
            box["result"] = run()
        except BaseException as e:  # handed to the test's thread
            box["error"] = e

    t = threading.Thread(target=target)
    t.start()
    deadline = time.monotonic() + 60
    while not any(client.processing().values()):
        assert time.monotonic() < deadline, "no task started"
        time.sleep(0.01)
    time.sleep(0.2)
    assert t.is_alive(), "the run ended before a worker could be killed"
    victim = sorted(pids.values())[0]
    os.kill(victim, signal.SIGKILL)
    t.join(300)
    assert not t.is_alive()
    if "error" in box:
        raise box["error"]
    client.wait_for_workers(3, timeout=60)
    assert victim not in client.run(os.getpid).values()
    return box["result"]


def test_split_call_survives_a_killed_worker(client):
    N = 90000
    A, B, C = split_case(N, seed=9)
    want = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A, B, C, threads="auto")
    got = kill_one_worker_mid_run(
        client, lambda: kd.moments(0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A, B, C, client=client, blocks=24))
    assert same_bits(got, want), describe_difference(got, want)


def test_batch_survives_a_killed_worker(client):
    params, A, B, C = grid(400, 4000, seed=11)
    params[:, 5] = np.maximum(params[:, 5], 3000)
    want = kalvex.batch(params, A, B, C, threads="auto")
    lazy = kd.batch(params, A, B, C, chunk_rows=10)
    got = kill_one_worker_mid_run(client, lambda: client.compute(list(lazy), sync=True))
    assert same_bits(got, want), describe_difference(got, want)


class _FailingCore:
    """Stands in for kalvex._core on a worker: its pair ranges fail."""

    def pair_sums_range(self, P1, P2, P3, P4, N, A, B, i0, i1, *rest):
        raise RuntimeError("pair range %d..%d failed" % (i0, i1))


def _make_pair_ranges_fail(fail):
    # Run on each worker: the core that kalvex.dask's tasks call, swapped
    # and back (the task function itself stays the same object).
    import kalvex
    import kalvex.dask as m
    m._core = _FailingCore() if fail else kalvex._core


def test_task_error_reaches_the_caller(client):
    # The workers' pair ranges fail: the caller gets the tasks' own
    # exception, not a result; afterwards the cluster computes as before.
    A, B, C = split_case(2000)
    client.run(_make_pair_ranges_fail, True)
    try:
        with pytest.raises(RuntimeError, match="pair range"):
            kd.moments(0.3, 0.6, 0.05, 0.5, 0, 2000, 0.01, A, B, C, client=client, blocks=4)
    finally:
        client.run(_make_pair_ranges_fail, False)
    want = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 2000, 0.01, A, B, C)
    assert same_bits(kd.moments(0.3, 0.6, 0.05, 0.5, 0, 2000, 0.01, A, B, C, client=client, blocks=4), want)


# With partials: the pieces hand over 68 doubles an observation, the value's
# pair sums and their partials in the walk's three directions.
def test_pair_records_with_partials_are_the_values_and_three_more():
    assert kalvex._core.PAIR_JACOBIAN_FIELDS == 4 * kalvex._core.PAIR_FIELDS == 68
    A, B, _ = split_case(40)
    with_partials = kalvex._core.pair_jacobian_range(0.3, 0.6, 0.05, 0.5, 40, A, B, 5, 30)
    values = kalvex._core.pair_sums_range(0.3, 0.6, 0.05, 0.5, 40, A, B, 5, 30)
    assert with_partials.shape == (25, 68)
    assert same_bits([with_partials[:, :17]], [values])


@pytest.mark.parametrize("N, blocks", [(0, None), (1, 4), (2, 5), (7, 3), (500, None), (1201, 11)])
@pytest.mark.parametrize("factors", [(0.3, 0.6, 0.05, 0.5), (-0.4, 1.0, 0.2, 0.5), (1.0, 0.5, 0.25, 1.0)])
def test_split_jacobian_matches_one_process(client, N, blocks, factors):
    A, B, C = split_case(N)
    want = kalvex.jacobian(*factors, 7.0, N, 0.02, A, B, C)
    got = kd.moments(*factors, 7.0, N, 0.02, A, B, C, client=client, blocks=blocks, jacobian=True)
    assert isinstance(got, kalvex.Jacobian) and type(got.out0) is float
    assert same_bits(got, want), describe_difference(got, want)


def test_split_jacobian_lazy_without_a_client_and_with_threads_per_task(client):
    A, B, C = split_case(900, seed=12)
    want = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 900, 0.01, A, B, C)
    assert same_bits(kd.moments(0.3, 0.6, 0.05, 0.5, 0, 900, 0.01, A, B, C, blocks=6, jacobian=True), want)
    assert same_bits(kd.moments(0.3, 0.6, 0.05, 0.5, 0, 900, 0.01, A, B, C, client=client, blocks=3, workers=3,
                                jacobian=True), want)
    lazy = kd.moments(0.3, 0.6, 0.05, 0.5, 0, 900, 0.01, A, B, C, blocks=7, compute=False, jacobian=True)
    assert isinstance(lazy, kalvex.Jacobian)
    assert [x.shape for x in lazy] == [(), (13,), (7,), (4,), (5,), (13, 5), (7, 5), (4, 5)]
    assert same_bits(dask.compute(*lazy, scheduler="threads"), want)
    assert same_bits(client.compute(list(lazy), sync=True), want)
    empty = kd.moments(0.3, 0.6, 0.05, 0.5, 0, 0, 0.01, [], [], [], compute=False, jacobian=True)
    assert same_bits(dask.compute(*empty), kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 0, 0.01, [], [], []))


@pytest.mark.parametrize("scheduler", ["sync", "processes", "client"])
def test_batch_jacobian_on_every_scheduler(client, scheduler):
    params, A, B, C = grid(60, 40, seed=13)
    want = kalvex.batch(params, A, B, C, jacobian=True)
    lazy = kd.batch(params, A, B, C, chunk_rows=11, jacobian=True)
    assert isinstance(lazy, kalvex.BatchJacobian)
    assert [x.shape for x in lazy] == [(60,), (60, 13), (60, 7), (60, 4), (60, 5), (60, 13, 5), (60, 7, 5),
                                       (60, 4, 5)]
    if scheduler == "client":
        got = client.compute(list(lazy), sync=True)
    else:
        got = dask.compute(*lazy, scheduler=scheduler)
    assert same_bits(got, want), describe_difference(got, want)
    by_dask = kd.batch(da.from_array(params, chunks=(17, 7)), da.from_array(A, chunks=10), B, C, jacobian=True)
    assert same_bits(dask.compute(*by_dask, scheduler="sync"), want)
    empty = kd.batch(np.zeros((0, 7)), A, A, A, jacobian=True)
    assert [x.shape for x in empty] == [(0,), (0, 13), (0, 7), (0, 4), (0, 5), (0, 13, 5), (0, 7, 5), (0, 4, 5)]


@pytest.mark.skipif(FE_UPWARD is None, reason="no fesetround constant for this processor")
def test_jacobian_tasks_run_in_the_rounding_mode_of_the_caller():
    # Clean data, so that the partials are numbers whose bits the modes change.
    r = np.random.default_rng(14)
    A, B, C = r.uniform(0.05, 2.5, 700), r.uniform(-2.5, 2.5, 700), r.uniform(-2.5, 2.5, 700)
    params, pa, pb, pc = grid(30, 40)

    def run():
        want = (kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 700, 0.01, A, B, C),
                kalvex.batch(params, pa, pb, pc, jacobian=True))
        lazy_m = kd.moments(0.3, 0.6, 0.05, 0.5, 0, 700, 0.01, A, B, C, blocks=5, compute=False, jacobian=True)
        lazy_b = kd.batch(params, pa, pb, pc, chunk_rows=7, jacobian=True)
        return want, lazy_m, lazy_b

    want, lazy_m, lazy_b = in_rounding(FE_UPWARD, run)
    nearest = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 700, 0.01, A, B, C)
    assert not same_bits(want[0][4:], nearest[4:])  # the modes differ in the partials' bits
    got = dask.compute(*lazy_m, scheduler="threads")
    assert same_bits(got, want[0]), describe_difference(got, want[0])
    got = dask.compute(*lazy_b, scheduler="threads")
    assert same_bits(got, want[1]), describe_difference(got, want[1])
