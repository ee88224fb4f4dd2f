"""kalvex on Dask: batches and single large calls beyond one machine, with
the same bits as one machine.

Every observation's pair pass is evaluated alone and folded in storage
order, and every row of a batch is a call of its own. So the rows of a batch
can run on any worker, and so can the pair passes of a call, as long as
their sums come back and are folded in order here.

Functions
---------
batch
    :func:`kalvex.batch` as lazy Dask arrays, blocks of rows as tasks; any
    Dask scheduler.
moments
    One call of :func:`kalvex.moments`, its pair passes spread over a Dask
    cluster in ranges of observations balanced by pair count.
"""

from typing import Any, List, Optional, Sequence, Tuple

import numpy as np

import dask
import dask.array as da

from . import _core
from ._args import (ARRAY_NAMES, BATCH_POSITIONS, batch_args, batch_params, batch_series, call_args, check_kind,
                    label, params_shape, series_shape, thread_limit)
from ._types import Moments, Threads

__all__ = ["batch", "moments", "pair_ranges"]

# Columns of out0 .. out3 of a batch (None: out0 is one double a row).
_WIDTHS = (None, 13, 7, 4)


def _batch_block(p: np.ndarray, a: np.ndarray, b: np.ndarray, c: np.ndarray,
                 threads: Threads) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    # A task: the rows of one block, checked as kalvex.batch checks them.
    p, a, b, c = batch_args(p, a, b, c)
    return tuple(_core.batch(p, a, b, c, thread_limit(threads)))


def _lazy_params(params: Any, chunk_rows: Optional[int]) -> Tuple[Any, bool]:
    """params as a Dask array of whole rows, and whether its values were
    checkable here (they were when it was not already a Dask array)."""
    if isinstance(params, da.Array):
        # Its kind and shape as kalvex.batch checks them; its values only in the tasks.
        what = label("params", BATCH_POSITIONS)
        check_kind(params.dtype, what)
        params_shape(params)
        if any(np.isnan(c) for c in params.chunks[0]):
            raise ValueError("%s must have known chunk sizes along its rows (call compute_chunk_sizes() first)"
                             % what)
        p = params.astype(np.float64)
        if chunk_rows is not None:
            p = p.rechunk((chunk_rows, 7))
        return p.rechunk({1: 7}), False
    p = batch_params(params)
    K = p.shape[0]
    rows = chunk_rows if chunk_rows is not None else max(1, -(-K // 32))
    return da.from_array(p, chunks=(rows, 7)), True


def batch(params: Any, A: Any, B: Any, C: Any, *, threads: Threads = 1,
          chunk_rows: Optional[int] = None) -> Moments:
    """:func:`kalvex.batch` as lazy Dask arrays.

    Parameters
    ----------
    params : array_like or dask.array.Array, shape (K, 7)
        One row P1, P2, P3, P4, P5, N, P7 per call. A Dask array keeps its
        chunks along rows (each block of rows becomes one task).
    A, B, C : array_like or dask.array.Array, shape (n,) or (K, n)
        As for :func:`kalvex.batch`: shared by every row, or one row each
        (rechunked to match params' rows).
    threads : None, int or "auto", optional
        The thread limit of each task (default one thread: the scheduler
        already runs tasks side by side).
    chunk_rows : int, optional
        Rows per task; by default about a 32nd of the rows for array input,
        and params' own chunks for a Dask array.

    Returns
    -------
    Moments
        Dask arrays of shapes (K,), (K, 13), (K, 7), (K, 4). Computed on any
        scheduler (threads, processes, a distributed Client), they hold the
        doubles of :func:`kalvex.batch`.

    Raises
    ------
    KalvexError
        At once for shapes and, when params is not a Dask array, for every
        row's count; for a Dask params the counts are checked in the tasks,
        and the error reaches the caller when the result is computed.
    TypeError
        A complex, boolean, string or object argument.

    Examples
    --------
    >>> import numpy as np, kalvex, kalvex.dask
    >>> A = np.linspace(0.5, 1.5, 50)
    >>> params = np.tile([0.3, 0.6, 0.05, 0.5, 0.0, 50, 0.01], (100, 1))
    >>> params[:, 1] = np.linspace(0.1, 0.7, 100)
    >>> lazy = kalvex.dask.batch(params, A, A, A, chunk_rows=25)
    >>> lazy.out1.shape, lazy.out1.numblocks
    ((100, 13), (4, 1))
    >>> out1 = lazy.out1.compute(scheduler="threads")
    >>> bool((out1 == kalvex.batch(params, A, A, A).out1).all())
    True
    """
    thread_limit(threads)  # a bad limit fails here, not in every task
    p, concrete = _lazy_params(params, chunk_rows)
    K = p.shape[0]
    row_chunks = p.chunks[0]
    series: List[List[Any]] = []
    checked = []
    for x, name in zip((A, B, C), ARRAY_NAMES):
        if isinstance(x, da.Array):
            check_kind(x.dtype, label(name, BATCH_POSITIONS))
            x = series_shape(x, name, K)
            if x.ndim == 1:
                one = dask.delayed(x.rechunk(-1))
                series.append([one] * len(row_chunks))
            else:
                blocks = x.astype(np.float64).rechunk((row_chunks, -1)).to_delayed()
                series.append([blocks[i, 0] for i in range(len(row_chunks))])
            concrete = False
            checked.append(None)
        else:
            a = batch_series(x, name, K)
            checked.append(a)
            if a.ndim == 1:
                one = dask.delayed(a, pure=True)
                series.append([one] * len(row_chunks))
            else:
                starts = np.concatenate([[0], np.cumsum(row_chunks)])
                series.append([dask.delayed(a[starts[i]:starts[i + 1]], pure=True)
                               for i in range(len(row_chunks))])
    if concrete:
        # Every row's count before any task exists.
        batch_args(p.compute(scheduler="sync"), *checked)

    blocks = p.to_delayed().ravel()
    parts: List[List[Any]] = [[], [], [], []]
    widths = _WIDTHS
    for i, rows in enumerate(row_chunks):
        res = dask.delayed(_batch_block, nout=4, pure=True)(blocks[i], series[0][i], series[1][i],
                                                             series[2][i], threads)
        for k in range(4):
            shape = (rows,) if widths[k] is None else (rows, widths[k])
            parts[k].append(da.from_delayed(res[k], shape=shape, dtype=np.float64))
    if not row_chunks:
        empty = [da.zeros((0,) if w is None else (0, w), dtype=np.float64) for w in widths]
        return Moments(*empty)
    return Moments(*(da.concatenate(parts[k], axis=0) for k in range(4)))


def pair_ranges(N: int, blocks: int) -> List[Tuple[int, int]]:
    """Observation ranges [i0, i1) covering 0 .. N-1 in order, about equal
    in work: observation i pairs with the N - 1 - i observations after it
    (and has some work of its own, counted as one pair).

    Examples
    --------
    >>> from kalvex.dask import pair_ranges
    >>> pair_ranges(10, 3)
    [(0, 2), (2, 5), (5, 10)]
    >>> pair_ranges(3, 8)
    [(0, 1), (1, 2), (2, 3)]
    """
    if N <= 0:
        return []
    blocks = max(1, min(int(blocks), N))
    work = np.cumsum(np.arange(N, 0, -1, dtype=np.float64))  # work of 0 .. i, for each i
    total = work[-1]
    cuts = [0]
    for b in range(1, blocks):
        i = int(np.searchsorted(work, total * b / blocks, side="left")) + 1
        i = min(max(i, cuts[-1] + 1), N - (blocks - b))
        cuts.append(i)
    cuts.append(N)
    return [(cuts[k], cuts[k + 1]) for k in range(blocks)]


def _pair_block(P1: float, P2: float, P3: float, P4: float, N: int, A: np.ndarray, B: np.ndarray,
                i0: int, i1: int) -> np.ndarray:
    # A task: the pair sums of observations i0 .. i1-1, one row of 17 each.
    return _core.pair_sums_range(P1, P2, P3, P4, N, A, B, i0, i1)


def _default_client():
    try:
        from distributed import default_client
    except ImportError:
        return None
    try:
        return default_client()
    except ValueError:
        return None


def moments(P1: float, P2: float, P3: float, P4: float, P5: float, N: float, P7: float,
            A: Any, B: Any, C: Any, *, client: Any = None, blocks: Optional[int] = None) -> Moments:
    """One call of :func:`kalvex.moments`, its pair passes spread over Dask.

    Workers compute the pair sums of ranges of observations, balanced by
    pair count, from A and B scattered to every worker once; the caller
    folds them with the observations' own terms in storage order. The
    outputs are the doubles of :func:`kalvex.moments`, bit for bit.

    Parameters
    ----------
    P1, P2, P3, P4, P5, N, P7, A, B, C
        As for :func:`kalvex.moments`.
    client : distributed.Client, optional
        The cluster to use; by default the current client if there is one,
        otherwise Dask's default scheduler in this process.
    blocks : int, optional
        Number of observation ranges (tasks); by default two for every
        worker thread of the client (eight without one).

    Returns
    -------
    Moments
        As :func:`kalvex.moments`.

    Raises
    ------
    KalvexError, TypeError
        As :func:`kalvex.moments`, before any task is sent.
    Exception
        An error inside a task, as the task raised it; no partial result is
        returned.

    Examples
    --------
    >>> import numpy as np, kalvex, kalvex.dask
    >>> A = np.linspace(0.5, 1.5, 300)
    >>> r = kalvex.dask.moments(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, A, A, A, blocks=5)
    >>> bool((r.out1 == kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, A, A, A).out1).all())
    True
    """
    args = call_args(P1, P2, P3, P4, P5, N, P7, A, B, C)
    p1, p2, p3, p4, p5, count, p7, a, b, c = args
    if blocks is not None:
        if isinstance(blocks, bool) or int(blocks) != blocks or blocks < 1:
            raise ValueError("blocks must be a positive int; it is %r" % (blocks,))
    if client is None:
        client = _default_client()
    if count <= 0:
        pairs = np.zeros((0, _core.PAIR_FIELDS))
    else:
        if blocks is None:
            # Two ranges a worker thread: a straggler's share can move, and
            # each range's tables (O(N) per range) stay a small part.
            threads = sum(client.nthreads().values()) if client is not None else 4
            blocks = 2 * max(1, threads)
        ranges = pair_ranges(count, blocks)
        pairs = _gather_pairs(client, (p1, p2, p3, p4, count), a, b, ranges)
    return Moments(*_core.moments_with_pairs(p1, p2, p3, p4, p5, count, p7, a, b, c, pairs))


def _gather_pairs(client: Any, factors: Sequence[Any], A: np.ndarray, B: np.ndarray,
                  ranges: Sequence[Tuple[int, int]]) -> np.ndarray:
    P1, P2, P3, P4, N = factors
    if client is None:
        dA, dB = dask.delayed(A, pure=True), dask.delayed(B, pure=True)
        tasks = [dask.delayed(_pair_block, pure=True)(P1, P2, P3, P4, N, dA, dB, i0, i1) for i0, i1 in ranges]
        parts = dask.compute(*tasks)
    else:
        # Fresh keys for every call: keys named by the data could be released
        # by the end of an earlier call with the same data while this one uses them.
        fA, fB = client.scatter([A, B], broadcast=True, hash=False)
        futures = [client.submit(_pair_block, P1, P2, P3, P4, N, fA, fB, i0, i1, pure=True)
                   for i0, i1 in ranges]
        try:
            parts = client.gather(futures)
        except BaseException:
            client.cancel(futures)
            raise
        finally:
            del fA, fB
    out = np.concatenate(parts, axis=0)
    if out.shape != (N, _core.PAIR_FIELDS):
        raise RuntimeError("the tasks returned %s pair records for N = %d" % (out.shape, N))
    return np.ascontiguousarray(out)
