"""kalvex.dask on a real cluster: a `dask scheduler` and three `dask worker`
processes on 127.0.0.1, one of whose task threads round upward. The lazy
batch and the split call give the bits of this process, also after a worker
is killed by its pid in the middle of a run, and so do both with partial
derivatives (jacobian=True); every process the test starts is stopped, by
its pid, within bounded time."""

import importlib
import json
import os
import platform
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import kalvex
from conftest import describe_difference, same_bits

distributed = pytest.importorskip("distributed")
import kalvex.dask as kd  # noqa: E402

# fesetround's argument for upward rounding, by processor.
FE_UPWARD = {"x86_64": 0x800, "amd64": 0x800, "i686": 0x800, "aarch64": 0x400000}.get(platform.machine().lower())

PRELOAD = """
import ctypes

def dask_setup(worker):
    # The task threads are started later from this thread, and take its
    # floating-point environment.
    ctypes.CDLL(None).fesetround(%d)
"""

START_TIMEOUT = 120  # seconds, for a loaded machine
STOP_TIMEOUT = 30


def stop(procs):
    """SIGTERM to each process group started, then SIGKILL to what is left
    after STOP_TIMEOUT; every pid is waited for."""
    for p in procs:
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    deadline = time.monotonic() + STOP_TIMEOUT
    for p in procs:
        try:
            p.wait(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
    for p in procs:
        try:
            os.killpg(p.pid, signal.SIGKILL)  # the group: a nanny's worker too
        except ProcessLookupError:
            pass
        p.wait(timeout=STOP_TIMEOUT)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    if FE_UPWARD is None:
        pytest.skip("no fesetround constant for %s" % platform.machine())
    tmp = tmp_path_factory.mktemp("cluster")
    preload = tmp / "round_upward.py"
    preload.write_text(textwrap.dedent(PRELOAD % FE_UPWARD))
    sched_file = tmp / "scheduler.json"
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    procs = []

    def start(args, log):
        procs.append(subprocess.Popen([sys.executable, "-m", "dask"] + args, stdout=open(tmp / log, "w"),
                                      stderr=subprocess.STDOUT, env=env, cwd=str(tmp), start_new_session=True))
        return procs[-1]

    try:
        start(["scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--no-show",
               "--scheduler-file", str(sched_file)], "scheduler.log")
        deadline = time.monotonic() + START_TIMEOUT
        while not sched_file.exists() or not sched_file.read_text().strip():
            assert procs[0].poll() is None, (tmp / "scheduler.log").read_text()
            assert time.monotonic() < deadline, "the scheduler wrote no address"
            time.sleep(0.1)
        address = json.loads(sched_file.read_text())["address"]
        assert address.startswith("tcp://127.0.0.1:")
        for k in range(3):
            extra = ["--preload", str(preload)] if k == 0 else []
            start(["worker", address, "--host", "127.0.0.1", "--nthreads", "1", "--nworkers", "1",
                   "--no-dashboard", "--name", "w%d" % k, "--local-directory", str(tmp / ("w%d" % k))] + extra,
                  "worker%d.log" % k)
        client = distributed.Client(address, timeout=START_TIMEOUT)  # tcp://127.0.0.1:PORT
        try:
            client.wait_for_workers(3, timeout=START_TIMEOUT)
            yield client, procs
        finally:
            client.close(timeout=STOP_TIMEOUT)
    finally:
        stop(procs)
        assert all(p.poll() is not None for p in procs)


def task_rounding(client):
    """Each worker's name and the rounding mode its task threads run in."""
    info = client.scheduler_info()["workers"]
    out = {}
    for addr, w in info.items():
        # A lambda travels by value; the worker imports the package itself.
        task = lambda: importlib.import_module("kalvex._core").rounding_mode()  # noqa: E731
        out[w["name"]] = client.submit(task, workers=[addr], pure=False).result(60)
    return out


def case(N, seed):
    rng = np.random.default_rng(seed)
    A = rng.uniform(0.05, 2.5, N)
    A[[1, 7]] = [np.nan, 1e-310]
    return A, rng.uniform(-2.5, 2.5, N), rng.uniform(-2.5, 2.5, N)


def batch_case(seed):
    rng = np.random.default_rng(seed)
    K, n = 120, 2500
    params = np.column_stack([rng.uniform(-1, 1, K), rng.uniform(-0.4, 0.8, K), rng.uniform(0, 0.3, K),
                              rng.uniform(-1.2, 1.2, K), np.zeros(K), rng.integers(1500, n + 1, K),
                              rng.uniform(-0.5, 0.5, K)])
    return params, rng.uniform(0.05, 2.5, n), rng.uniform(-2.5, 2.5, (K, n)), rng.uniform(-2.5, 2.5, n)


def check_both(client, N=30000):
    A, B, C = case(N, 5)
    want = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A, B, C, workers=-1)
    got = kd.moments(0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A, B, C, client=client, blocks=12)
    assert same_bits(got, want), "dask.moments: " + describe_difference(got, want)
    params, A, B, C = batch_case(6)
    want = kalvex.batch(params, A, B, C, workers=-1)
    got = client.compute(list(kd.batch(params, A, B, C, chunk_rows=8)), sync=True)
    assert same_bits(got, want), "dask.batch: " + describe_difference(got, want)
    check_jacobian(client)


def check_jacobian(client, N=6000):
    # Clean data, so that the partials are numbers a wrong rounding changes.
    rng = np.random.default_rng(7)
    A, B, C = rng.uniform(0.05, 2.5, N), rng.uniform(-2.5, 2.5, N), rng.uniform(-2.5, 2.5, N)
    want = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A, B, C, workers=-1)
    assert np.isfinite(want.d1).all()
    got = kd.moments(0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A, B, C, client=client, blocks=9, jacobian=True)
    assert same_bits(got, want), "dask.moments(jacobian=True): " + describe_difference(got, want)
    params, A, B, C = batch_case(8)
    params = params[:24]
    params[:, 5] = np.minimum(params[:, 5], 400)
    want = kalvex.batch(params, A, B[:24], C, workers=-1, jacobian=True)
    got = client.compute(list(kd.batch(params, A, B[:24], C, chunk_rows=3, jacobian=True)), sync=True)
    assert same_bits(got, want), "dask.batch(jacobian=True): " + describe_difference(got, want)


def test_a_worker_in_another_rounding_mode_gives_the_callers_bits(cluster):
    client, _ = cluster
    modes = task_rounding(client)
    assert sorted(modes.values()) == ["nearest", "nearest", "upward"], modes  # the preload took
    for _ in range(2):
        check_both(client)


def test_a_killed_worker_changes_no_bit(cluster):
    client, procs = cluster
    N = 90000
    A, B, C = case(N, 9)
    want = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A, B, C, workers=-1)
    pids = client.run(os.getpid)
    box = {}

    def run():
        try:
            box["result"] = kd.moments(0.3, 0.6, 0.05, 0.5, 0, N, 0.01, A, B, C, client=client, blocks=24)
        except BaseException as e:  # handed to the test's thread
            box["error"] = e

    t = threading.Thread(target=run)
    t.start()
    deadline = time.monotonic() + START_TIMEOUT
    while not any(client.processing().values()):
        assert time.monotonic() < deadline, "no task started"
        time.sleep(0.01)
    time.sleep(0.3)
    assert t.is_alive(), "the run ended before a worker could be killed"
    victim = sorted(pids.values())[-1]
    os.kill(victim, signal.SIGKILL)
    t.join(600)
    assert not t.is_alive()
    if "error" in box:
        raise box["error"]
    assert same_bits(box["result"], want), describe_difference(box["result"], want)
    # The nanny starts a new worker process; the cluster computes as before.
    client.wait_for_workers(3, timeout=START_TIMEOUT)
    assert victim not in client.run(os.getpid).values()
    check_both(client)
