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

Both take ``jacobian=True`` for the partial derivatives of
:func:`kalvex.jacobian`: the split call's tasks then hand over every
observation's pair sums with their partials, folded in storage order too.
"""

from typing import Any, List, Literal, Optional, Sequence, Tuple, Union, overload

import numpy as np

import dask
import dask.array as da
from dask.array.core import Array as DaskArray

from . import _core
from ._args import (ARRAY_NAMES, BATCH_POSITIONS, batch_args, batch_params, batch_series, call_args, call_threads,
                    check_kind, label, params_shape, series_shape)
from ._types import BatchJacobian, Jacobian, Moments, Threads, Workers

__all__ = ["batch", "moments", "pair_ranges"]

# The shapes of a call's out0 .. out3, and of its partials d0 .. d3 (the
# inputs in the last axis); a batch's row k has them after k.
_SHAPES = ((), (13,), (7,), (4,))
_JACOBIAN_SHAPES = _SHAPES + ((5,), (13, 5), (7, 5), (4, 5))

# The outputs of kalvex.dask.batch, and of kalvex.dask.moments(compute=False).
DaskMoments = Moments[DaskArray, DaskArray]
DaskBatchJacobian = BatchJacobian[DaskArray]
DaskJacobian = Jacobian[DaskArray, DaskArray]

_NOTES = """
    Notes
    -----
    Reproducibility: the outputs are the doubles of the one-process call,
    bit for bit, on any scheduler and whatever the workers' own
    floating-point settings: every task runs in the rounding mode of the
    thread that built the graph (read when it is built), with
    flush-to-zero held off, and gives the worker's mode back afterwards. A
    task that fails, or a worker that dies, never leaves a partial result.

    N is truncated toward zero to a 32-bit count, as every build does; zero
    or negative counts are not errors.

    P5 is accepted, checked and never read, as in every build."""


def _positive_int(value: Any, name: str) -> int:
    """A count argument (blocks, chunk_rows): a positive int, or a
    ValueError naming it."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise ValueError("%s must be a positive int; it is %r" % (name, value))
    if value < 1:
        raise ValueError("%s must be a positive int; it is %r" % (name, value))
    return int(value)


def _batch_block(p: np.ndarray, a: np.ndarray, b: np.ndarray, c: np.ndarray, threads: int, row0: int,
                 rounding: str, jacobian: bool = False) -> Tuple[np.ndarray, ...]:
    # A task: the rows row0 .. of one block, checked as kalvex.batch checks
    # them (and named as rows of the whole params), in the caller's rounding;
    # with their partials when asked.
    p, a, b, c = batch_args(p, a, b, c, row0)
    if jacobian:
        return tuple(_core.jacobian_batch(p, a, b, c, threads, rounding))
    return tuple(_core.batch(p, a, b, c, threads, rounding))


def _lazy_params(params: Any, chunk_rows: Optional[int]) -> Tuple[Any, Optional[np.ndarray]]:
    """params as a Dask array of whole rows, and its NumPy values when they
    were checkable here (they were when it was not already a Dask array)."""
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
        return p.rechunk({1: 7}), None
    values = batch_params(params)
    K = values.shape[0]
    rows = chunk_rows if chunk_rows is not None else max(1, -(-K // 32))
    return da.from_array(values, chunks=(rows, 7)), values


@overload
def batch(params: Any, A: Any, B: Any, C: Any, *, workers: Workers = None, threads: Threads = None,
          chunk_rows: Optional[int] = None, jacobian: Literal[False] = False) -> DaskMoments: ...


@overload
def batch(params: Any, A: Any, B: Any, C: Any, *, workers: Workers = None, threads: Threads = None,
          chunk_rows: Optional[int] = None, jacobian: Literal[True]) -> DaskBatchJacobian: ...


@overload
def batch(params: Any, A: Any, B: Any, C: Any, *, workers: Workers = None, threads: Threads = None,
          chunk_rows: Optional[int] = None, jacobian: bool = False) -> Union[DaskMoments, DaskBatchJacobian]: ...


def batch(params: Any, A: Any, B: Any, C: Any, *, workers: Workers = None, threads: Threads = None,
          chunk_rows: Optional[int] = None, jacobian: bool = False) -> Union[DaskMoments, DaskBatchJacobian]:
    """:func:`kalvex.batch` as lazy Dask arrays.

    Parameters
    ----------
    params : array_like, DataFrame, structured array or dask.array.Array
        Shape (K, 7), one row P1, P2, P3, P4, P5, N, P7 per call, or
        columns by name as :func:`kalvex.batch` takes them. A Dask array
        keeps its chunks along rows (each block of rows becomes one task).
    A, B, C : array_like or dask.array.Array, shape (n,) or (K, n)
        As for :func:`kalvex.batch`: shared by every row, or one row each
        (rechunked to match params' rows).
    workers : int, optional
        The thread limit of each task (default one thread: the scheduler
        already runs tasks side by side); -1 every CPU of the worker.
    threads : None, int or "auto", optional
        The older name of ``workers``; give one or the other.
    chunk_rows : int, optional
        Rows per task, a positive int; by default about a 32nd of the rows
        for array input, and params' own chunks for a Dask array.
    jacobian : bool, optional
        True: the rows' partial derivatives too, as
        ``kalvex.batch(..., jacobian=True)`` gives them.

    Returns
    -------
    Moments or BatchJacobian of dask.array.Array
        Dask arrays of shapes (K,), (K, 13), (K, 7), (K, 4), and with
        ``jacobian=True`` also (K, 5), (K, 13, 5), (K, 7, 5), (K, 4, 5).
        Computed on any scheduler (threads, processes, a distributed
        Client), they hold the doubles of :func:`kalvex.batch`.

    Raises
    ------
    KalvexError
        At once for shapes and, when params is not a Dask array, for every
        row's count; for a Dask params the counts are checked in the tasks,
        and the error, naming the row of the whole params, reaches the
        caller when the result is computed.
    TypeError
        A complex, boolean, string or object argument; both ``workers`` and
        ``threads``.
    ValueError
        chunk_rows not a positive int; a bad thread limit.

    See Also
    --------
    kalvex.batch : the same rows in this process.
    moments : one call of large N over a cluster.
    {notes}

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
    >>> d = kalvex.dask.batch(params, A, A, A, chunk_rows=25, jacobian=True)
    >>> d.d2.shape
    (100, 7, 5)
    >>> bool((d.d2.compute() == kalvex.batch(params, A, A, A, jacobian=True).d2).all())
    True
    """
    limit = call_threads(workers, threads, default=1)  # a bad limit fails here, not in every task
    if chunk_rows is not None:
        chunk_rows = _positive_int(chunk_rows, "chunk_rows")
    rounding = _core.rounding_mode()
    p, values = _lazy_params(params, chunk_rows)
    K = p.shape[0]
    row_chunks = p.chunks[0]
    starts = np.concatenate([[0], np.cumsum(row_chunks)]).astype(np.int64)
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
            checked.append(None)
        else:
            a = batch_series(x, name, K)
            checked.append(a)
            if a.ndim == 1:
                one = dask.delayed(a, pure=True)
                series.append([one] * len(row_chunks))
            else:
                series.append([dask.delayed(a[starts[i]:starts[i + 1]], pure=True)
                               for i in range(len(row_chunks))])
    if values is not None and all(x is not None for x in checked):
        # Every row's count before any task exists.
        batch_args(values, *checked)

    blocks = p.to_delayed().ravel()
    shapes = _JACOBIAN_SHAPES if jacobian else _SHAPES
    result = BatchJacobian if jacobian else Moments
    parts: List[List[Any]] = [[] for _ in shapes]
    for i, rows in enumerate(row_chunks):
        res = dask.delayed(_batch_block, nout=len(shapes), pure=True)(
            blocks[i], series[0][i], series[1][i], series[2][i], limit, int(starts[i]), rounding, jacobian)
        for k, shape in enumerate(shapes):
            parts[k].append(da.from_delayed(res[k], shape=(rows,) + shape, dtype=np.float64))
    if not row_chunks:
        return result(*(da.zeros((0,) + shape, dtype=np.float64) for shape in shapes))
    return result(*(da.concatenate(part, axis=0) for part in parts))


# The pair work, in pairs, that a range's tables cost for each observation
# they hold (the range from i0 builds those of observations i0 .. N-1):
# about one pair in 200 of a pass, as bench/python_bench.py measures.
TABLE_WORK = 200.0


def _range_cuts(work: np.ndarray, N: int, blocks: int, target: float) -> List[int]:
    """Cuts of ranges taken greedily from observation 0, each as long as its
    work (pairs and tables) stays under target; at most `blocks` ranges,
    the last taking the rest."""
    cuts = [0]
    while len(cuts) < blocks and cuts[-1] < N:
        i0 = cuts[-1]
        before = work[i0 - 1] if i0 > 0 else 0.0
        # The smallest i1 whose range [i0, i1) reaches the target.
        budget = target - TABLE_WORK * (N - i0) + before
        i1 = int(np.searchsorted(work, budget, side="left")) + 1
        cuts.append(min(max(i1, i0 + 1), N))
    if cuts[-1] != N:
        cuts.append(N)
    return cuts


def pair_ranges(N: int, blocks: int) -> List[Tuple[int, int]]:
    """Observation ranges [i0, i1) covering 0 .. N-1 in order, about equal
    in work.

    Parameters
    ----------
    N : int
        The observation count (a converted count: see
        :func:`kalvex.moments`).
    blocks : int
        The number of ranges wanted, a positive int; fewer when N is smaller.

    Returns
    -------
    list of (int, int)
        ``min(N, blocks)`` ranges, in order, the first from 0 and the last to
        N; empty when N <= 0.

    Raises
    ------
    ValueError
        blocks not a positive int.

    See Also
    --------
    moments : runs one task a range.

    Notes
    -----
    Observation i pairs with the N - 1 - i observations after it (and has
    some work of its own, counted as one pair), and the task of a range from
    i0 also builds the tables of observations i0 .. N-1 (TABLE_WORK pairs
    each). So later ranges, whose passes are shorter and whose tables are
    smaller, hold more observations. The ranges decide only where work
    runs, never a bit of the outputs.

    Examples
    --------
    >>> from kalvex.dask import pair_ranges
    >>> pair_ranges(3000, 3)
    [(0, 505), (505, 1198), (1198, 3000)]
    >>> pair_ranges(3, 8)
    [(0, 1), (1, 2), (2, 3)]
    """
    blocks = _positive_int(blocks, "blocks")
    if N <= 0:
        return []
    blocks = min(blocks, N)
    work = np.cumsum(np.arange(N, 0, -1, dtype=np.float64))  # pair work of 0 .. i, for each i
    total = work[-1] + TABLE_WORK * N
    # The smallest target at which the greedy cuts fit in `blocks` ranges.
    lo, hi = total / blocks, total
    for _ in range(60):
        mid = 0.5 * (lo + hi)
        cuts = _range_cuts(work, N, blocks, mid)
        last = work[-1] - (work[cuts[-2] - 1] if cuts[-2] > 0 else 0.0) + TABLE_WORK * (N - cuts[-2])
        if last <= mid:
            hi = mid
        else:
            lo = mid
    cuts = _range_cuts(work, N, blocks, hi)
    # Exactly `blocks` ranges: split the longest while there are fewer.
    while len(cuts) - 1 < blocks:
        k = max(range(len(cuts) - 1), key=lambda r: cuts[r + 1] - cuts[r])
        cuts.insert(k + 1, (cuts[k] + cuts[k + 1]) // 2)
    return [(cuts[k], cuts[k + 1]) for k in range(blocks)]


def _pair_block(P1: float, P2: float, P3: float, P4: float, N: int, A: np.ndarray, B: np.ndarray,
                i0: int, i1: int, rounding: str, threads: int = 1, jacobian: bool = False) -> np.ndarray:
    # A task: the pair sums of observations i0 .. i1-1, one row of 17 each
    # (68 with their partials), from the tables of observations i0 .. N-1
    # alone, in the caller's rounding; with more threads, in that many
    # ranges side by side.
    piece = _core.pair_jacobian_range if jacobian else _core.pair_sums_range
    if threads <= 1 or i1 - i0 < 2:
        return piece(P1, P2, P3, P4, N, A, B, i0, i1, rounding)
    from concurrent.futures import ThreadPoolExecutor
    work = np.cumsum(np.arange(N - i0, N - i1, -1, dtype=np.float64))
    cuts = [i0] + [i0 + 1 + int(np.searchsorted(work, work[-1] * k / threads)) for k in range(1, threads)] + [i1]
    sub = [(a, b) for a, b in zip(cuts, cuts[1:]) if a < b]
    with ThreadPoolExecutor(len(sub)) as ex:
        parts = list(ex.map(lambda r: piece(P1, P2, P3, P4, N, A, B, r[0], r[1], rounding), sub))
    return np.concatenate(parts, axis=0)


def _fold(P1: float, P2: float, P3: float, P4: float, P5: float, N: int, P7: float, A: np.ndarray,
          B: np.ndarray, C: np.ndarray, rounding: str, jacobian: bool, *parts: np.ndarray) -> Tuple[Any, ...]:
    # The fold of the pair sums in storage order, in the caller's rounding.
    out = _fold_pairs((P1, P2, P3, P4, P5, N, P7, A, B, C), _joined(parts, N, jacobian), rounding, jacobian)
    return (np.float64(out[0]),) + tuple(out[1:])


def _fold_pairs(args: Sequence[Any], pairs: np.ndarray, rounding: str, jacobian: bool) -> Tuple[Any, ...]:
    if jacobian:
        return tuple(_core.jacobian_with_pairs(*args, pairs, rounding))
    return tuple(_core.moments_with_pairs(*args, pairs, rounding))


def _joined(parts: Sequence[np.ndarray], N: int, jacobian: bool = False) -> np.ndarray:
    fields = _core.PAIR_JACOBIAN_FIELDS if jacobian else _core.PAIR_FIELDS
    out = np.concatenate(parts, axis=0) if len(parts) else np.zeros((0, fields))
    if out.shape != (max(N, 0), fields):
        raise RuntimeError("the tasks returned %s pair records for N = %d" % (out.shape, N))
    return np.ascontiguousarray(out)


def _default_client() -> Any:
    try:
        from distributed import default_client
    except ImportError:
        return None
    try:
        return default_client()
    except ValueError:
        return None


@overload
def moments(P1: Any, P2: Any, P3: Any, P4: Any, P5: Any, N: Any, P7: Any, A: Any, B: Any, C: Any, *,
            client: Any = None, blocks: Optional[int] = None, workers: Workers = None, threads: Threads = None,
            compute: bool = True, jacobian: Literal[False] = False) -> Moments[Any, Any]: ...


@overload
def moments(P1: Any, P2: Any, P3: Any, P4: Any, P5: Any, N: Any, P7: Any, A: Any, B: Any, C: Any, *,
            client: Any = None, blocks: Optional[int] = None, workers: Workers = None, threads: Threads = None,
            compute: bool = True, jacobian: Literal[True]) -> Jacobian[Any, Any]: ...


@overload
def moments(P1: Any, P2: Any, P3: Any, P4: Any, P5: Any, N: Any, P7: Any, A: Any, B: Any, C: Any, *,
            client: Any = None, blocks: Optional[int] = None, workers: Workers = None, threads: Threads = None,
            compute: bool = True, jacobian: bool = False) -> Union[Moments[Any, Any], Jacobian[Any, Any]]: ...


def moments(P1: Any, P2: Any, P3: Any, P4: Any, P5: Any, N: Any, P7: Any, A: Any, B: Any, C: Any, *,
            client: Any = None, blocks: Optional[int] = None, workers: Workers = None, threads: Threads = None,
            compute: bool = True, jacobian: bool = False) -> Union[Moments[Any, Any], Jacobian[Any, Any]]:
    """One call of :func:`kalvex.moments`, its pair passes spread over Dask.

    Workers compute the pair sums of ranges of observations, balanced by
    work, each from the tables of its own observations on (not the whole
    call's), from A and B scattered to every worker once; the caller folds
    them with the observations' own terms in storage order. The outputs are
    the doubles of :func:`kalvex.moments`, bit for bit.

    Parameters
    ----------
    P1, P2, P3, P4, P5, N, P7 : float
        As for :func:`kalvex.moments` (scalars).
    A, B, C : array_like
        As for :func:`kalvex.moments`.
    client : distributed.Client, optional
        The cluster to use; by default the current client if there is one,
        otherwise Dask's default scheduler in this process.
    blocks : int, optional
        Number of observation ranges (tasks), a positive int; by default two
        for every worker thread of the client (eight without one).
    workers : int, optional
        The thread limit of each task (default one thread).
    threads : None, int or "auto", optional
        The older name of ``workers``; give one or the other.
    compute : bool, optional
        True (the default): compute now and return the outputs. False:
        return the four outputs as Dask arrays of shapes (), (13,), (7,) and
        (4,) over one graph of the range tasks and their fold, for
        ``dask.compute``, ``client.compute`` or ``distributed.progress``.
    jacobian : bool, optional
        True: the partial derivatives too, as :func:`kalvex.jacobian` gives
        them. The tasks then return every observation's pair sums with
        their partials (68 doubles an observation instead of 17), and the
        fold takes the partials in storage order with the values.

    Returns
    -------
    Moments or Jacobian
        As :func:`kalvex.moments` (out0 a float), or with ``jacobian=True``
        as :func:`kalvex.jacobian`; with ``compute=False``, Dask arrays
        that compute to those doubles.

    Raises
    ------
    KalvexError, TypeError
        As :func:`kalvex.moments`, before any task is sent.
    ValueError
        blocks not a positive int; a bad thread limit.
    Exception
        An error inside a task, as the task raised it; no partial result is
        returned.

    See Also
    --------
    kalvex.moments : the same call in this process.
    pair_ranges : the ranges of the tasks.
    batch : many calls as lazy arrays.
    {notes}

    Examples
    --------
    >>> import numpy as np, dask, kalvex, kalvex.dask
    >>> A = np.linspace(0.5, 1.5, 300)
    >>> r = kalvex.dask.moments(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, A, A, A, blocks=5)
    >>> bool((r.out1 == kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, A, A, A).out1).all())
    True
    >>> lazy = kalvex.dask.moments(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, A, A, A, blocks=5, compute=False)
    >>> out0, out1, out2, out3 = dask.compute(*lazy, scheduler="threads")
    >>> bool(out0 == r.out0)
    True
    >>> j = kalvex.dask.moments(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, A, A, A, blocks=5, jacobian=True)
    >>> bool((j.d1 == kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 300, 0.01, A, A, A).d1).all())
    True
    """
    args = call_args(P1, P2, P3, P4, P5, N, P7, A, B, C)
    p1, p2, p3, p4, p5, count, p7, a, b, c = args
    if blocks is not None:
        blocks = _positive_int(blocks, "blocks")
    limit = call_threads(workers, threads, default=1)
    rounding = _core.rounding_mode()
    if client is None:
        client = _default_client()
    if blocks is None:
        # Two ranges a worker thread: a straggler's share can move.
        nthreads = sum(client.nthreads().values()) if client is not None else 4
        blocks = 2 * max(1, nthreads)
    jacobian = bool(jacobian)
    ranges = pair_ranges(count, blocks)
    if not compute:
        return _lazy_moments(args, ranges, limit, rounding, jacobian)
    if count <= 0:
        pairs = _joined([], count, jacobian)
    else:
        pairs = _gather_pairs(client, (p1, p2, p3, p4, count), a, b, ranges, limit, rounding, jacobian)
    out = _fold_pairs(args, pairs, rounding, jacobian)
    return Jacobian(*out) if jacobian else Moments(*out)


def _lazy_moments(args: Sequence[Any], ranges: Sequence[Tuple[int, int]], limit: int,
                  rounding: str, jacobian: bool) -> Union[Moments[Any, Any], Jacobian[Any, Any]]:
    p1, p2, p3, p4, p5, count, p7, a, b, c = args
    dA, dB, dC = (dask.delayed(x, pure=True) for x in (a, b, c))
    parts = [dask.delayed(_pair_block, pure=True)(p1, p2, p3, p4, count, dA, dB, i0, i1, rounding, limit, jacobian)
             for i0, i1 in ranges]
    shapes = _JACOBIAN_SHAPES if jacobian else _SHAPES
    res = dask.delayed(_fold, nout=len(shapes), pure=True)(p1, p2, p3, p4, p5, count, p7, dA, dB, dC, rounding,
                                                          jacobian, *parts)
    lazy = [da.from_delayed(res[k], shape=shape, dtype=np.float64) for k, shape in enumerate(shapes)]
    return Jacobian(*lazy) if jacobian else Moments(*lazy)


def _gather_pairs(client: Any, factors: Sequence[Any], A: np.ndarray, B: np.ndarray,
                  ranges: Sequence[Tuple[int, int]], limit: int, rounding: str, jacobian: bool) -> np.ndarray:
    P1, P2, P3, P4, N = factors
    if client is None:
        dA, dB = dask.delayed(A, pure=True), dask.delayed(B, pure=True)
        tasks = [dask.delayed(_pair_block, pure=True)(P1, P2, P3, P4, N, dA, dB, i0, i1, rounding, limit, jacobian)
                 for i0, i1 in ranges]
        parts = dask.compute(*tasks)
    else:
        # Fresh keys for every call: keys named by the data could be released
        # by the end of an earlier call with the same data while this one uses them.
        fA, fB = client.scatter([A, B], broadcast=True, hash=False)
        futures = [client.submit(_pair_block, P1, P2, P3, P4, N, fA, fB, i0, i1, rounding, limit, jacobian,
                                 pure=True)
                   for i0, i1 in ranges]
        try:
            parts = client.gather(futures)
        except BaseException:
            client.cancel(futures)
            raise
        finally:
            del fA, fB
    return _joined(parts, N, jacobian)


for _fn in (batch, moments):
    _fn.__doc__ = _fn.__doc__.format(notes=_NOTES) if _fn.__doc__ else None
