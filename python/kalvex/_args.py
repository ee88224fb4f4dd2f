"""Argument conversion and the call contract's checks, shared by the calls
of kalvex and kalvex.dask. Everything that decides which memory a call
reads is checked here, before the kernel runs or a task is sent. The kind
and shape checks take Dask arrays too, which kalvex.dask checks without
reading them."""

import contextlib
import contextvars
import operator
from typing import Any, Dict, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _core
from ._types import Threads, Workers

_F64 = np.dtype(np.float64)
_REJECTED_KINDS = {"b": "boolean", "c": "complex", "O": "object", "U": "string", "S": "string",
                   "V": "structured", "M": "datetime", "m": "timedelta"}

SCALAR_NAMES = ("P1", "P2", "P3", "P4", "P5", "N", "P7")
# The columns of a batch's params by name (a DataFrame or a structured array).
COLUMN_NAMES = SCALAR_NAMES
ARRAY_NAMES = ("A", "B", "C")
# Where messages place each argument, counted from 1 as in the messages of
# the other builds: in a call, and in a batch, whose params holds the scalars.
CALL_POSITIONS = {"P1": 1, "P2": 2, "P3": 3, "P4": 4, "P5": 5, "N": 6, "P7": 7, "A": 8, "B": 9, "C": 10}
BATCH_POSITIONS = {"params": 1, "A": 2, "B": 3, "C": 4}


class KalvexError(ValueError):
    """A call that breaks the call contract (the outputs would need memory
    the inputs do not have).

    Attributes
    ----------
    reason : str
        The reason part of the identifier the Octave module raises for the
        same call, such as ``"arrayTooShort"`` or ``"wrongShape"``.
    """

    def __init__(self, reason: str, message: str) -> None:
        super().__init__(message)
        self.reason = reason

    def __reduce__(self) -> Tuple[Any, Tuple[str, str]]:
        # Crosses process boundaries (Dask workers) with its reason.
        return (type(self), (self.reason, str(self)))


def label(name: str, positions: Dict[str, int] = CALL_POSITIONS, row: Optional[int] = None) -> str:
    """An argument as messages name it: "A (argument 8)", or one row of a
    batch's series, "B[2] (argument 3)"."""
    if row is None:
        return "%s (argument %d)" % (name, positions[name])
    return "%s[%d] (argument %d)" % (name, row, positions[name])


def _kind_error(what: str, kind: str) -> TypeError:
    return TypeError("%s must be real numeric; it is %s" % (what, kind))


def check_kind(dtype: Any, what: str) -> None:
    """A dtype that is never a number (boolean, complex, string, ...) is a
    TypeError naming the argument."""
    dtype = np.dtype(dtype)
    kind = _REJECTED_KINDS.get(dtype.kind)
    if kind:
        raise _kind_error(what, "of %s dtype %s" % (kind, dtype))


def scalar(x: Any, name: str) -> float:
    """A scalar argument as float() reads it; size-1 arrays included."""
    t = type(x)
    if t is float:
        return x
    if t is int:
        return float(x)
    what = label(name)
    if isinstance(x, (str, bytes, bytearray)):
        raise _kind_error(what, "a string")
    if isinstance(x, (bool, np.bool_)):
        raise _kind_error(what, "a boolean")
    if isinstance(x, (complex, np.complexfloating)):
        raise _kind_error(what, "complex")
    if isinstance(x, np.ndarray) or hasattr(x, "__array__") and not hasattr(x, "__float__"):
        a = np.asarray(x)
        check_kind(a.dtype, what)
        if a.size == 0:
            raise KalvexError("emptyScalar", "%s must be a scalar; it is an empty array." % what)
        if a.size != 1:
            raise TypeError("%s must be a scalar or an array of one element; it has %d elements"
                            % (what, a.size))
        x = a.reshape(()).item()
    try:
        return float(x)
    except TypeError as e:
        raise TypeError("%s must be a real number: %s" % (what, e)) from None
    except ValueError as e:
        raise TypeError("%s must be a real number: %s" % (what, e)) from None


def array(x: Any, name: str, positions: Dict[str, int] = CALL_POSITIONS) -> np.ndarray:
    """A C-contiguous float64 array of x: x itself when it is one, otherwise
    as numpy.asarray(x, dtype=float64) converts it."""
    if type(x) is np.ndarray and x.dtype is _F64 and x.flags.c_contiguous and x.ndim:
        return x
    what = label(name, positions)
    if isinstance(x, (str, bytes, bytearray)):
        raise _kind_error(what, "a string")
    a = np.asarray(x)
    check_kind(a.dtype, what)
    # ascontiguousarray makes 0-d input one element, 0-d arrays included.
    return np.ascontiguousarray(a.reshape(1) if a.ndim == 0 else a, dtype=_F64)


# The default of workers=None inside a set_workers block.
_default_workers: "contextvars.ContextVar[Optional[int]]" = contextvars.ContextVar("kalvex_workers", default=None)


def _cpus() -> int:
    return min(_core.available_cpu_count(), _core.MAX_CALL_THREADS)


def workers_count(workers: Any, what: str = "workers") -> int:
    """workers= as scipy.fft reads it: n >= 1 threads at most, -1 every CPU
    this process may use, -k that less k - 1."""
    expect = "%s must be None or a nonzero int (-1: every CPU)" % what
    if isinstance(workers, (bool, np.bool_)):
        raise TypeError("%s; it is a boolean" % expect)
    try:
        n = operator.index(workers)
    except TypeError:
        raise TypeError("%s; it is %r" % (expect, workers)) from None
    if n < 0:
        n += _cpus() + 1
        if n < 1:
            raise ValueError("%s; %d asks for fewer than one of the %d CPUs" % (expect, workers, _cpus()))
    elif n == 0:
        raise ValueError("%s; it is 0" % expect)
    return min(n, _core.MAX_CALL_THREADS)


@contextlib.contextmanager
def set_workers(workers: int) -> Iterator[None]:
    """The default thread limit (workers=None) inside a with block."""
    n = workers_count(workers)
    token = _default_workers.set(n)
    try:
        yield
    finally:
        _default_workers.reset(token)


def call_threads(workers: Workers, threads: Threads, default: Optional[int] = None) -> int:
    """The thread limit of a call from its workers= and threads= (its alias);
    both given is a TypeError. `default` stands for both unset (None: the
    set_workers block's, else KALVEX_THREADS)."""
    if workers is not None and threads is not None:
        raise TypeError("give workers= or its alias threads=, not both")
    if workers is not None:
        return workers_count(workers)
    if threads is not None:
        return thread_limit(threads)
    return default if default is not None else thread_limit(None)


def thread_limit(threads: Threads) -> int:
    """The kernel's thread limit: None reads KALVEX_THREADS (one thread when
    unset) or, inside set_workers, its count; an int n allows at most n,
    "auto" the CPUs of the affinity mask."""
    if threads is None:
        inside = _default_workers.get()
        return inside if inside is not None else _core.environment_thread_limit()
    if isinstance(threads, str):
        if threads == "auto":
            return min(_core.available_cpu_count(), _core.MAX_CALL_THREADS)
        raise ValueError("threads must be None, a positive int or 'auto'; it is %r" % threads)
    if isinstance(threads, (bool, np.bool_)):
        raise TypeError("threads must be None, a positive int or 'auto'; it is a boolean")
    try:
        n = operator.index(threads)
    except TypeError:
        raise TypeError("threads must be None, a positive int or 'auto'; it is %r" % (threads,)) from None
    if n < 1:
        raise ValueError("threads must be None, a positive int or 'auto'; it is %d" % n)
    return min(n, _core.MAX_CALL_THREADS)


def is_array_param(x: Any) -> bool:
    """Whether a parameter P1 .. P7 is an array of one or more dimensions,
    which broadcasts, rather than a scalar (Python and NumPy scalars, 0-d
    arrays)."""
    if isinstance(x, np.ndarray):
        return x.ndim > 0
    if isinstance(x, (np.generic, str, bytes, bytearray)):
        return False
    if isinstance(x, (list, tuple)):
        return True
    return hasattr(x, "__array__") and np.ndim(x) > 0


def call_series(A: Any, B: Any, C: Any, count: int, where: str = "") -> List[np.ndarray]:
    """A, B and C of a call as flat float64 arrays, each checked against the
    largest count; `where` names the element of N that asks for it."""
    arrays = []
    for x, name in zip((A, B, C), ARRAY_NAMES):
        a = array(x, name)
        if a.ndim != 1:
            a = a.reshape(-1)
        if count > 0 and a.shape[0] < count:
            raise KalvexError("arrayTooShort", "%s must have at least N = %d elements%s; it has %d."
                              % (label(name), count, where, a.shape[0]))
        arrays.append(a)
    return arrays


def call_args(P1: Any, P2: Any, P3: Any, P4: Any, P5: Any, N: Any, P7: Any, A: Any, B: Any,
              C: Any) -> Tuple[Any, ...]:
    """The checked arguments of one call: seven floats, the converted count
    and three float64 arrays, flattened in C order."""
    s = [scalar(v, n) for v, n in zip((P1, P2, P3, P4, P5, N, P7), SCALAR_NAMES)]
    count = _core.count(s[5])
    a, b, c = call_series(A, B, C, count)
    return s[0], s[1], s[2], s[3], s[4], count, s[6], a, b, c


def broadcast_args(values: Sequence[Any], A: Any, B: Any, C: Any) -> Tuple[Tuple[int, ...], np.ndarray, List[np.ndarray]]:
    """P1 .. P7 broadcast against each other to a shape S, as the rows of a
    batch (S's elements in C order), and the three series, checked against
    every element's count."""
    arrays = []
    for v, name in zip(values, SCALAR_NAMES):
        what = label(name)
        if isinstance(v, (str, bytes, bytearray)):
            raise _kind_error(what, "a string")
        a = np.asarray(v) if is_array_param(v) else np.asarray(scalar(v, name))
        check_kind(a.dtype, what)
        try:
            arrays.append(a.astype(_F64, copy=False))
        except (TypeError, ValueError) as e:
            raise TypeError("%s must be real numeric: %s" % (what, e)) from None
    try:
        shape = np.broadcast(*arrays).shape
    except ValueError:
        raise KalvexError("wrongShape", "P1 .. P7 must broadcast against each other; their shapes are %s."
                          % ", ".join("%s %s" % (n, a.shape) for n, a in zip(SCALAR_NAMES, arrays))) from None
    rows = np.empty(shape + (7,), dtype=_F64)
    for k, a in enumerate(arrays):
        rows[..., k] = a
    rows = rows.reshape(-1, 7)
    counts = _core.counts(np.ascontiguousarray(rows[:, 5]))
    count, where = 0, ""
    if counts.size:
        k = int(np.argmax(counts))
        count = int(counts[k])
        if len(shape) and count > 0:
            where = " (N at index %s)" % (np.unravel_index(k, shape),)
    return shape, rows, call_series(A, B, C, count, where)


def by_name(params: Any, what: str) -> Optional[np.ndarray]:
    """params as (K, 7) float64 from the columns named P1, P2, P3, P4, P5,
    N, P7 (in any order) of a DataFrame or a structured array; None for
    anything else."""
    names = getattr(getattr(params, "dtype", None), "names", None)
    if names is None and hasattr(params, "columns") and hasattr(params, "__getitem__"):
        names = list(params.columns)
    if names is None:
        return None
    missing = [n for n in COLUMN_NAMES if n not in names]
    unknown = [n for n in names if n not in COLUMN_NAMES]
    if unknown or missing:
        problem = ("a column %r that is none of P1, P2, P3, P4, P5, N, P7" % (unknown[0],) if unknown
                   else "no column %s" % missing[0])
        raise KalvexError("wrongShape", "%s has %s: its columns must be named P1, P2, P3, P4, P5, N and P7, in any "
                          "order." % (what, problem))
    columns = []
    for n in COLUMN_NAMES:
        col = np.asarray(params[n])
        check_kind(col.dtype, "%s column %s" % (what, n))
        if col.ndim != 1:
            raise KalvexError("wrongShape", "%s column %s must be one value a row; it has shape %s."
                              % (what, n, col.shape))
        columns.append(col.astype(_F64))
    return np.ascontiguousarray(np.column_stack(columns) if columns[0].size else np.zeros((0, 7)))


def params_shape(p: Any) -> Any:
    """params of a batch, p (a NumPy or Dask array), when its shape is
    (K, 7)."""
    if p.ndim != 2 or p.shape[1] != 7:
        raise KalvexError("wrongShape",
                          "%s must have shape (K, 7), one row P1 P2 P3 P4 P5 N P7 per call; it has shape %s."
                          % (label("params", BATCH_POSITIONS), p.shape))
    return p


def series_shape(x: Any, name: str, K: int) -> Any:
    """One of A, B, C of a batch, x (a NumPy or Dask array), as the batch
    reads it: shape (n,), shared by every row, or (K, n), one row each;
    (1, n) is shared too."""
    if x.ndim == 2 and x.shape[0] == 1 and K != 1:
        x = x.reshape(-1)
    if x.ndim == 1 or (x.ndim == 2 and x.shape[0] == K):
        return x
    raise KalvexError("wrongShape",
                      "%s must have shape (n,), shared by every row of params, or (K, n) with K = %d, one row "
                      "each; it has shape %s." % (label(name, BATCH_POSITIONS), K, x.shape))


def batch_params(params: Any) -> np.ndarray:
    """params of a batch as a float64 array of shape (K, 7): columns by name
    from a DataFrame or structured array, else the array itself."""
    named = by_name(params, label("params", BATCH_POSITIONS))
    if named is not None:
        return named
    return params_shape(array(params, "params", BATCH_POSITIONS))


def batch_series(x: Any, name: str, K: int) -> np.ndarray:
    """One of A, B, C of a batch as a float64 array, shaped as the batch
    reads it."""
    return series_shape(array(x, name, BATCH_POSITIONS), name, K)


def check_batch_lengths(counts: np.ndarray, series: Sequence[np.ndarray], row0: int = 0) -> None:
    """Every row's count against the series it reads; the rows are those of
    params from row0 on (a block of a lazy batch), and messages name them so."""
    if counts.size == 0:
        return
    for name, a in zip(ARRAY_NAMES, series):
        n = a.shape[-1]
        short = np.flatnonzero(counts > n)
        if short.size:
            k = int(short[0])
            if a.ndim == 1:
                msg = ("params[%d] asks for N = %d, but %s, which every row shares, has %d elements."
                       % (row0 + k, counts[k], label(name, BATCH_POSITIONS), n))
            else:
                msg = ("params[%d] asks for N = %d, but %s has %d elements."
                       % (row0 + k, counts[k], label(name, BATCH_POSITIONS, row0 + k), n))
            raise KalvexError("arrayTooShort", msg)


def batch_args(params: Any, A: Any, B: Any, C: Any,
               row0: int = 0) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]:
    """The checked arguments of a batch: params (K, 7) and the three series
    (rows counted from row0 in messages)."""
    p = batch_params(params)
    K = p.shape[0]
    series = [batch_series(x, name, K) for x, name in zip((A, B, C), ARRAY_NAMES)]
    check_batch_lengths(_core.counts(np.ascontiguousarray(p[:, 5])), series, row0)
    return p, series[0], series[1], series[2]
