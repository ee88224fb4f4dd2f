"""Argument conversion and the call contract's checks, shared by the calls
of kalvex and kalvex.dask. Everything that decides which memory a call
reads is checked here, before the kernel runs or a task is sent. The kind
and shape checks take Dask arrays too, which kalvex.dask checks without
reading them."""

import operator
from typing import Any, Dict, Optional, Tuple

import numpy as np

from . import _core
from ._types import Threads

_F64 = np.dtype(np.float64)
_REJECTED_KINDS = {"b": "boolean", "c": "complex", "O": "object", "U": "string", "S": "string",
                   "V": "structured", "M": "datetime", "m": "timedelta"}

SCALAR_NAMES = ("P1", "P2", "P3", "P4", "P5", "N", "P7")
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

    def __reduce__(self):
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
    if type(x) is np.ndarray and x.dtype is _F64 and x.flags.c_contiguous:
        return x
    what = label(name, positions)
    if isinstance(x, (str, bytes, bytearray)):
        raise _kind_error(what, "a string")
    a = np.asarray(x)
    check_kind(a.dtype, what)
    return np.ascontiguousarray(a, dtype=_F64)


def thread_limit(threads: Threads) -> int:
    """The kernel's thread limit: None reads KALVEX_THREADS (one thread when
    unset), an int n allows at most n, "auto" the CPUs of the affinity
    mask."""
    if threads is None:
        return _core.environment_thread_limit()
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


def call_args(P1, P2, P3, P4, P5, N, P7, A, B, C) -> Tuple:
    """The checked arguments of one call: seven floats, the converted count
    and three float64 arrays, flattened in C order."""
    s = [scalar(v, n) for v, n in zip((P1, P2, P3, P4, P5, N, P7), SCALAR_NAMES)]
    count = _core.count(s[5])
    arrays = []
    for x, name in zip((A, B, C), ARRAY_NAMES):
        a = array(x, name)
        if a.ndim != 1:
            a = a.reshape(-1)
        if count > 0 and a.shape[0] < count:
            raise KalvexError("arrayTooShort", "%s must have at least N = %d elements; it has %d."
                              % (label(name), count, a.shape[0]))
        arrays.append(a)
    return s[0], s[1], s[2], s[3], s[4], count, s[6], arrays[0], arrays[1], arrays[2]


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
    """params of a batch as a float64 array of shape (K, 7)."""
    return params_shape(array(params, "params", BATCH_POSITIONS))


def batch_series(x: Any, name: str, K: int) -> np.ndarray:
    """One of A, B, C of a batch as a float64 array, shaped as the batch
    reads it."""
    return series_shape(array(x, name, BATCH_POSITIONS), name, K)


def check_batch_lengths(counts: np.ndarray, series) -> None:
    """Every row's count against the series it reads."""
    if counts.size == 0:
        return
    for name, a in zip(ARRAY_NAMES, series):
        n = a.shape[-1]
        short = np.flatnonzero(counts > n)
        if short.size:
            k = int(short[0])
            if a.ndim == 1:
                msg = ("params[%d] asks for N = %d, but %s, which every row shares, has %d elements."
                       % (k, counts[k], label(name, BATCH_POSITIONS), n))
            else:
                msg = ("params[%d] asks for N = %d, but %s has %d elements."
                       % (k, counts[k], label(name, BATCH_POSITIONS, k), n))
            raise KalvexError("arrayTooShort", msg)


def batch_args(params, A, B, C):
    """The checked arguments of a batch: params (K, 7) and the three series."""
    p = batch_params(params)
    K = p.shape[0]
    series = [batch_series(x, name, K) for x, name in zip((A, B, C), ARRAY_NAMES)]
    check_batch_lengths(_core.counts(np.ascontiguousarray(p[:, 5])), series)
    return p, series[0], series[1], series[2]
