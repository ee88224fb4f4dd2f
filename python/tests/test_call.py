"""How a call runs: float64 input read in place, the GIL released while
the kernel runs, Ctrl-C stopping a long call."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import tracemalloc

import numpy as np
import pytest

import kalvex
from conftest import same_bits

BIG = 8_000_000  # 64 MB of doubles: a copy cannot hide in the noise


def peak_bytes_of(fn):
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        base = tracemalloc.get_traced_memory()[0]
        fn()
        return tracemalloc.get_traced_memory()[1] - base
    finally:
        tracemalloc.stop()


@pytest.fixture(scope="module")
def big():
    return np.linspace(0.5, 1.5, BIG)


def test_float64_arrays_are_not_copied(big):
    peak = peak_bytes_of(lambda: kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 50, 0.01, big, big, big))
    assert peak < 1_000_000, "moments allocated %d bytes for C-contiguous float64 input" % peak
    params = np.tile([0.3, 0.6, 0.05, 0.5, 0, 50, 0.01], (4, 1))
    peak = peak_bytes_of(lambda: kalvex.batch(params, big, big, big))
    assert peak < 1_000_000, "batch allocated %d bytes for C-contiguous float64 input" % peak


@pytest.mark.parametrize("convert", [lambda x: x.astype(np.float32), lambda x: x[::-1], lambda x: list(x[:400000])])
def test_other_input_is_converted(big, convert):
    # The same measure sees the conversion of anything else, and the result
    # is that of the converted float64 data.
    x = convert(big)
    peak = peak_bytes_of(lambda: kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 50, 0.01, x, x, x))
    assert peak >= 8 * len(x)
    want = np.asarray(x, dtype=np.float64).copy()
    assert same_bits(kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 50, 0.01, x, x, x),
                     kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 50, 0.01, want, want, want))


def test_other_threads_run_python_and_calls_during_a_long_call():
    # A long call runs while this thread sleeps; woken, this thread makes a
    # call of its own. With the GIL held by the long call it could not wake
    # before that call ended; released, it finishes well before.
    n = 70000  # seconds of pair work on one thread
    A = np.linspace(0.5, 1.5, n)
    small = np.linspace(0.5, 1.5, 300)
    want_small = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, small, small, small)
    times = {}
    entering = threading.Event()

    def long_call():
        entering.set()
        times["start"] = time.perf_counter()
        times["result"] = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, n, 0.01, A, A, A, threads=1)
        times["end"] = time.perf_counter()

    t = threading.Thread(target=long_call)
    t.start()
    entering.wait()
    time.sleep(0.3)
    got_small = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, small, small, small, threads=1)
    here = time.perf_counter()
    t.join()
    assert same_bits(got_small, want_small)
    assert here < times["end"] - 0.2, (
        "this thread ran only %.2f s after the long call began, the call ending at %.2f s"
        % (here - times["start"], times["end"] - times["start"]))


def test_short_calls_of_two_threads_run_in_parallel():
    # Short calls run on the caller's thread with the GIL released. Were it
    # held, the process could never use more CPU time than wall time; the
    # measure needs idle CPUs, so a busy machine skips it.
    cpus = len(os.sched_getaffinity(0))
    if cpus < 2 or os.getloadavg()[0] > cpus / 2:
        pytest.skip("needs two idle CPUs (load %.1f on %d CPUs)" % (os.getloadavg()[0], cpus))
    n, calls = 2000, 60
    A = np.linspace(0.5, 1.5, n)
    want = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, n, 0.01, A, A, A)
    ratios = []
    for attempt in range(3):
        results = []

        def work():
            for _ in range(calls):
                results.append(kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, n, 0.01, A, A, A, threads=1))

        threads = [threading.Thread(target=work) for _ in range(2)]
        wall, cpu = time.perf_counter(), time.process_time()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
        assert len(results) == 2 * calls and all(same_bits(r, want) for r in results)
        ratios.append(cpu / wall)
        if cpu > 1.3 * wall:
            return
    pytest.fail("two threads never used more than %.2f s of CPU per second of wall time" % max(ratios))


CHILD = textwrap.dedent("""
    import sys, time
    import numpy as np
    import kalvex
    how = sys.argv[1]
    n = 200000
    A = np.linspace(0.5, 1.5, n)
    small = np.linspace(0.2, 1.9, 300)
    before = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, small, small, small)
    whole = ""
    if how.startswith("tiny"):
        # millions of rows of N = 1, none of their work in pairs: timed whole
        # first, so that the parent can tell when it would have ended
        tiny = np.tile([0.3, 0.6, 0.05, 0.5, 0, 1, 0.01], (4000000, 1))
        threads = 1 if how == "tiny-1" else "auto"
        t = time.perf_counter()
        kalvex.batch(tiny, small, small, small, threads=threads)
        whole = " %.6f" % (time.perf_counter() - t)
    print("started" + whole, flush=True)
    try:
        if how == "batch":
            # rows spread over four threads, about a second of work each
            kalvex.batch(np.tile([0.3, 0.6, 0.05, 0.5, 0, 40000, 0.01], (40, 1)), A, A, A, threads=4)
        elif how.startswith("tiny"):
            kalvex.batch(tiny, small, small, small, threads=threads)
        elif how == "long-rows":
            kalvex.batch(np.tile([0.3, 0.6, 0.05, 0.5, 0, n, 0.01], (3, 1)), A, A, A, threads=2)
        else:
            kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, n, 0.01, A, A, A, threads=int(how))
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    after = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, small, small, small, threads=4)
    same = all(np.array_equal(x, y) for x, y in zip(before[1:], after[1:])) and before[0] == after[0]
    print("exact" if same else "changed", flush=True)
""")


@pytest.mark.parametrize("how", ["1", "8", "batch", "long-rows", "tiny-1", "tiny-auto"])
def test_ctrl_c_stops_a_long_call(how):
    p = subprocess.Popen([sys.executable, "-c", CHILD, how], stdout=subprocess.PIPE, text=True)
    try:
        started = p.stdout.readline().split()
        assert started[0] == "started"
        # Well inside the call, which takes seconds; for the batch of tiny
        # rows a fifth into it, and the interrupt must come long before its
        # end.
        whole = float(started[1]) if len(started) > 1 else None
        time.sleep(0.2 * whole if whole else 0.4)
        sent = time.perf_counter()
        p.send_signal(signal.SIGINT)
        line = p.stdout.readline().strip()
        latency = time.perf_counter() - sent
        assert line == "interrupted"
        bound = 0.3 * whole if whole else 0.5
        assert latency < bound, "KeyboardInterrupt came %.3f s after SIGINT" % latency
        assert p.stdout.readline().strip() == "exact"
        assert p.wait(timeout=30) == 0
    finally:
        if p.poll() is None:
            p.kill()


EXIT_CHILD = textwrap.dedent("""
    import atexit, sys, threading, time
    import numpy as np
    how = sys.argv[1]
    if how == "atexit":
        # Registered before kalvex's own hook, so run after it: the exiting
        # thread itself may still call.
        def last_call():
            r = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 3000, 0.01, A, A, A, threads=4)
            print("atexit call", r.out0 == want, flush=True)
        atexit.register(last_call)
    import kalvex
    n = 200000
    A = np.linspace(0.5, 1.5, n)
    want = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 3000, 0.01, A, A, A).out0
    started = threading.Event()

    def work():
        started.set()
        if how == "batch":
            kalvex.batch(np.tile([0.3, 0.6, 0.05, 0.5, 0, 40000, 0.01], (40, 1)), A, A, A, threads=4)
        elif how == "short":
            while True:  # calls that run on this thread, the GIL released
                kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 1500, 0.01, A, A, A, threads=2)
        else:
            kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, n, 0.01, A, A, A, threads=4)

    threads = [threading.Thread(target=work, daemon=True) for _ in range(3 if how == "short" else 1)]
    for t in threads:
        t.start()
    started.wait()
    time.sleep(0.3)
    print("exiting", flush=True)
""")


@pytest.mark.parametrize("how", ["moments", "batch", "short", "atexit"])
def test_clean_exit_with_a_daemon_thread_inside_a_call(how):
    # Python ends such threads when they take the GIL back during its
    # finalization; they must wait for the process's end instead, and the
    # pool's teardown must not wait for their calls' whole length.
    for _ in range(3):
        p = subprocess.run([sys.executable, "-c", EXIT_CHILD, how], capture_output=True, text=True, timeout=120)
        assert p.returncode == 0, "status %d: %s" % (p.returncode, p.stderr[-2000:])
        assert "terminate" not in p.stderr and p.stdout.startswith("exiting")
        if how == "atexit":
            assert "atexit call True" in p.stdout
