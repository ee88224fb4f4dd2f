"""The Python package's benchmarks, side by side in one run:

  1. kalvex.moments per call against the installed Octave module at
     N = 10, 100, 2000 (the same parameters; Octave's times from
     bench/octave_calls.m, run here in octave-cli);
  2. kalvex.batch(threads="auto") at N = 100, K = 2000 against a Python
     loop of kalvex.moments;
  3. Python threads calling kalvex.moments at once against one thread, with
     the GIL's bound where it is and on either side (the goals: at N = 100
     at least 0.95x the serial rate, at N = 2000 at least 6x on 8 cores);
  4. kalvex.dask.moments at N = 200 000 on a LocalCluster of T one-thread
     worker processes (T = the CPUs less one, at most 14) against one
     process with T threads and one thread (the goals: at least 0.75 T
     times one thread, at least 0.9 times T threads);
  5. Ctrl-C during kalvex.batch of K = 8e6 rows of N = 1 (--stop-rows),
     one thread and threads="auto": SIGINT at a spread of moments, and the
     time from each to the KeyboardInterrupt.

    python_bench.py [--octave PREFIX LISTDIR TARBALL] [--seconds S] [--skip-dask]
                    [--stop-rows K] [--only-stop]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import threading
import time

import numpy as np

import kalvex

HERE = os.path.dirname(os.path.abspath(__file__))
P = (0.3, 0.6, 0.05, 0.5, 0.0)  # as bench/octave_calls.m: m1 = 0.6625, m2 = 0.44640625
P7 = 0.01


def data(N, seed=1):
    rng = np.random.default_rng(seed)
    return 0.2 + 1.8 * rng.random(N), 0.1 + 2.9 * rng.random(N), 2 * rng.random(N) - 1


def per_call(fn, seconds):
    """Median and fastest seconds a call, from batches of about 20 ms."""
    fn()
    t = time.perf_counter()
    fn()
    one = max(time.perf_counter() - t, 1e-7)
    calls = max(1, round(0.02 / one))
    batches = max(5, min(200, round(seconds / (calls * one))))
    times = []
    for _ in range(batches):
        t = time.perf_counter()
        for _ in range(calls):
            fn()
        times.append((time.perf_counter() - t) / calls)
    return statistics.median(times), min(times)


def octave_per_call(octave, Ns, seconds):
    prefix, lists, tarball = octave
    expr = "addpath ('%s'); octave_calls ('%s', '%s', '%s', [%s], %g)" % (
        HERE, prefix, lists, tarball, " ".join(map(str, Ns)), seconds)
    p = subprocess.run(["octave-cli", "--no-gui", "--norc", "--no-history", "--silent", "--eval", expr],
                       capture_output=True, text=True, cwd=os.path.dirname(prefix))
    if p.returncode != 0:
        raise SystemExit("octave_calls failed:\n" + p.stderr)
    out = {}
    for line in p.stdout.splitlines():
        f = line.split()
        if len(f) == 7 and f[0].isdigit():
            out[int(f[0])] = (float(f[3]) * 1e-6, float(f[4]) * 1e-6)
    return out


def bench_calls(octave, seconds):
    Ns = [10, 100, 2000]
    oct = octave_per_call(octave, Ns, seconds) if octave else {}
    print("kalvex.moments against the Octave module, per call (median of batches; fastest in brackets)")
    print("%7s %20s %20s %12s" % ("N", "Python us", "Octave us", "Py / Oct"))
    for N in Ns:
        A, B, C = data(N)
        med, best = per_call(lambda: kalvex.moments(*P, N, P7, A, B, C), seconds)
        if N in oct:
            om, ob = oct[N]
            print("%7d %12.2f [%5.2f] %12.2f [%5.2f] %12.2f" % (N, med * 1e6, best * 1e6, om * 1e6, ob * 1e6, med / om))
        else:
            print("%7d %12.2f [%5.2f] %20s %12s" % (N, med * 1e6, best * 1e6, "-", "-"))
    print()


def bench_batch(seconds):
    K, N = 2000, 100
    A, B, C = data(N)
    rng = np.random.default_rng(2)
    params = np.tile([*P, N, P7], (K, 1))
    params[:, 1] = rng.uniform(0.1, 0.7, K)
    params[:, 3] = rng.uniform(0.0, 1.0, K)
    rows = [tuple(r) for r in params]

    def loop():
        for r in rows:
            kalvex.moments(*r, A, B, C)

    batch_t, _ = per_call(lambda: kalvex.batch(params, A, B, C, threads="auto"), seconds)
    loop_t, _ = per_call(loop, seconds)
    print("kalvex.batch(threads='auto') at N = %d, K = %d against a Python loop of kalvex.moments (%d CPUs)"
          % (N, K, len(os.sched_getaffinity(0))))
    print("%22s %12s %12s" % ("batch ms", "loop ms", "loop / batch"))
    print("%22.2f %12.2f %12.1f" % (batch_t * 1e3, loop_t * 1e3, loop_t / batch_t))
    print()


def threads_rate(N, threads, seconds):
    """Calls a second of kalvex.moments(workers=1) at N from `threads`
    Python threads at once (each calling in a loop), best of three runs."""
    import threading
    A, B, C = data(N)
    call = lambda: kalvex.moments(*P, N, P7, A, B, C, workers=1)  # noqa: E731
    call()
    t = time.perf_counter()
    call()
    per = max(time.perf_counter() - t, 1e-7)
    n = max(1, int(seconds / per / max(threads, 1) / 3))
    best = 0.0
    for _ in range(3):
        go = threading.Barrier(threads + 1)

        def work():
            go.wait()
            for _ in range(n):
                call()

        ts = [threading.Thread(target=work) for _ in range(threads)]
        for th in ts:
            th.start()
        go.wait()
        t = time.perf_counter()
        for th in ts:
            th.join()
        best = max(best, threads * n / (time.perf_counter() - t))
    return best


def bench_gil(seconds):
    """Python threads calling kalvex.moments at once against one thread, with
    the GIL bound where it is (calls under it keep the GIL) and moved to
    either side, so that both choices show at every N."""
    from kalvex import _core
    threads = min(8, len(os.sched_getaffinity(0)))
    bound = _core.KEEP_GIL_PAIRS
    print("%d Python threads calling kalvex.moments against one thread (calls a second, best of 3); calls of "
          "fewer than %d pairs keep the GIL (load %.1f on %d CPUs)"
          % (threads, bound, os.getloadavg()[0], len(os.sched_getaffinity(0))))
    print("%6s %8s %12s %14s %8s %16s %8s %16s %8s" % ("N", "pairs", "1 thread/s", "threads/s", "ratio",
                                                    "always release", "ratio", "always keep", "ratio"))
    for N in (100, 150, 200, 250, 300, 500, 2000):
        serial = threads_rate(N, 1, seconds / 4)
        here = threads_rate(N, threads, seconds / 2)
        _core.keep_gil_bound(0)
        release = threads_rate(N, threads, seconds / 4)
        _core.keep_gil_bound(1 << 62)
        keep = threads_rate(N, threads, seconds / 4)
        _core.keep_gil_bound(bound)
        print("%6d %8d %12.0f %14.0f %8.2f %16.0f %8.2f %16.0f %8.2f"
              % (N, N * (N - 1) // 2, serial, here, here / serial, release, release / serial, keep, keep / serial))
    print("goals: at N = 100 at least 0.95x, at N = 2000 at least 6x on 8 cores")
    print()


def best_of(fn, turns):
    times = []
    for _ in range(turns):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times), statistics.median(times)


def _pool_init(N):
    global _A, _B
    _A, _B, _ = data(N)


def _pool_range(args):
    from kalvex import _core
    N, i0, i1 = args
    return _core.pair_sums_range(*P[:4], N, _A, _B, i0, i1)  # the tables from i0 on, as the tasks


def plain_processes(N, workers, turns):
    """The same pair ranges in a pool of plain processes, without Dask (and
    without the fold): what separate processes cost by themselves."""
    from concurrent.futures import ProcessPoolExecutor
    import kalvex.dask
    ranges = [(N, a, b) for a, b in kalvex.dask.pair_ranges(N, 2 * workers)]
    with ProcessPoolExecutor(workers, initializer=_pool_init, initargs=(N,)) as ex:
        list(ex.map(_pool_range, [(N, 0, 1)] * workers))
        return best_of(lambda: list(ex.map(_pool_range, ranges)), turns)


def bench_dask(turns):
    import distributed
    import kalvex.dask

    N, workers = 200000, max(1, min(14, len(os.sched_getaffinity(0)) - 1))
    A, B, C = data(N)
    args = (*P, N, P7, A, B, C)
    one, _ = best_of(lambda: kalvex.moments(*args, threads=1), 1)
    threads, threads_med = best_of(lambda: kalvex.moments(*args, threads=workers), turns)
    import logging
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=":0", silence_logs=logging.CRITICAL) as cluster, \
            distributed.Client(cluster) as client:
        client.wait_for_workers(workers)
        kalvex.dask.moments(*args, client=client)  # workers import kalvex, the data's first trip
        dsk, dsk_med = best_of(lambda: kalvex.dask.moments(*args, client=client), turns)
    plain, plain_med = plain_processes(N, workers, turns)
    print("kalvex.dask.moments at N = %d: LocalCluster of %d one-thread worker processes, one process with %d "
          "threads, one thread (fastest of %d; median in brackets)" % (N, workers, workers, turns))
    print("%18s %18s %12s %14s %14s" % ("dask s", "%d threads s" % workers, "1 thread s",
                                        "thr%d / dask" % workers, "thr1 / dask"))
    print("%10.3f [%5.3f] %10.3f [%5.3f] %12.3f %14.2f %14.2f"
          % (dsk, dsk_med, threads, threads_med, one, threads / dsk, one / dsk))
    print("goals: thr1 / dask at least %.2f (0.75 T), thr%d / dask at least 0.90; load %.1f on %d CPUs"
          % (0.75 * workers, workers, os.getloadavg()[0], len(os.sched_getaffinity(0))))
    print("the same pair ranges in %d plain processes, no Dask, no fold: %.3f s [%.3f]" % (workers, plain, plain_med))
    print()


def interrupted_after(delay, call):
    """Seconds from a SIGINT sent `delay` seconds into call() to the
    KeyboardInterrupt, and when it went; None when the call ended first."""
    sent = []

    def send():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(delay, send)
    t0 = time.perf_counter()
    timer.start()
    try:
        call()
    except KeyboardInterrupt:
        caught = time.perf_counter()
    else:
        try:
            timer.join()
            time.sleep(0.1)
        except KeyboardInterrupt:
            pass
        return None, delay
    timer.join()
    return caught - sent[0], sent[0] - t0


def bench_stop(K, trials=5):
    params = np.tile([*P, 1, P7], (K, 1))
    A, B, C = data(1)
    print("Ctrl-C during kalvex.batch of K = %d rows of N = 1: SIGINT at moments through the call,"
          " milliseconds to the KeyboardInterrupt" % K)
    print("%-8s %9s %12s" % ("threads", "sent s", "latency ms"))
    for threads in (1, "auto"):
        whole, _ = best_of(lambda: kalvex.batch(params, A, B, C, threads=threads), 2)
        print("%-8s %9.3f %12s   (the whole call)" % (threads, whole, "-"))
        worst = 0.0
        for d in np.linspace(0.02, 0.6 * whole, trials):
            latency, at = interrupted_after(d, lambda: kalvex.batch(params, A, B, C, threads=threads))
            if latency is None:
                print("%-8s %9.3f %12s   (the call ended first)" % (threads, at, "-"))
                continue
            worst = max(worst, latency)
            print("%-8s %9.3f %12.1f" % (threads, at, 1e3 * latency))
        print("%-8s %9s %12.1f   (worst)" % (threads, "", 1e3 * worst))
    print()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--octave", nargs=3, metavar=("PREFIX", "LISTDIR", "TARBALL"))
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--turns", type=int, default=3)
    ap.add_argument("--skip-dask", action="store_true")
    ap.add_argument("--stop-rows", type=int, default=8000000)
    ap.add_argument("--only-stop", action="store_true")
    a = ap.parse_args()
    info = kalvex.build_info()
    print("kalvex %s for Python %s, %s, vector unit %s" % (kalvex.__version__, sys.version.split()[0],
                                                           info["compiler"], info["vector_unit"]))
    print()
    if not a.only_stop:
        bench_calls(a.octave, a.seconds)
        bench_batch(a.seconds)
        bench_gil(a.seconds)
        if not a.skip_dask:
            bench_dask(a.turns)
    bench_stop(a.stop_rows)


if __name__ == "__main__":
    main()
