"""kalvex: the kalvex moment kernel for NumPy.

The same doubles as the Octave module and ``kalvex-cli``, bit for bit: the
package is built from the kernel's own sources with the same floating-point
contract (IEEE doubles, no fused multiply-add contraction).

Functions
---------
moments
    One call: seven scalars and three observation arrays give four outputs.
batch
    K calls at once, one row of parameters each, on threads if asked.
build_info
    The facts of this build (version, compiler, vector unit, ...).

:mod:`kalvex.dask` spreads batches and single large calls over a Dask
cluster with the same bits.
"""

from typing import Any, Dict, List

from . import _core
from ._args import KalvexError, batch_args, call_args, thread_limit
from ._types import Moments, Threads

__all__ = ["Moments", "KalvexError", "moments", "batch", "build_info", "__version__"]

__version__: str = _core.VERSION

# Public submodules, listed once imported (kalvex.dask needs Dask).
_SUBMODULES = ("dask",)


def __dir__() -> List[str]:
    # The public names only; the private modules stay importable, unlisted.
    return __all__ + [m for m in _SUBMODULES if m in globals()]


def moments(P1: float, P2: float, P3: float, P4: float, P5: float, N: float, P7: float,
            A: Any, B: Any, C: Any, *, threads: Threads = None) -> Moments:
    """One call of the kalvex moment kernel.

    Parameters
    ----------
    P1, P2, P3, P4, P5, P7 : float
        The scalar parameters: anything ``float()`` accepts, size-1 arrays
        included (not strings or booleans). P5 is accepted and never read.
    N : float
        The observation count, truncated toward zero to a 32-bit count as the
        other builds do (so 3.9 gives 3 and 2**32 + 5 gives 5). Zero or
        negative counts are not errors: the walk is then empty.
    A, B, C : array_like
        The observations; elements 0 .. N-1 are read, in C order. A
        C-contiguous float64 array is read where it is, without a copy;
        anything else is converted as ``numpy.asarray(x, dtype=float64)``
        would.
    threads : None, int or "auto", optional
        None reads the thread limit from KALVEX_THREADS (one thread when it
        is unset or invalid); an int n allows at most n threads; "auto" the
        CPUs this process may run on. The outputs are the same doubles for
        every limit.

    Returns
    -------
    Moments
        ``out0`` (float), ``out1`` (13,), ``out2`` (7,), ``out3`` (4,).
        NaN, infinities and zero counts are never errors: they flow into the
        outputs.

    Raises
    ------
    KalvexError
        A, B or C has fewer than N elements (reason ``"arrayTooShort"``), or
        a scalar is an empty array (``"emptyScalar"``).
    TypeError
        A complex, boolean, string or object argument, named in the message.
    KeyboardInterrupt
        Ctrl-C during the call; it is abandoned and holds nothing.

    Examples
    --------
    >>> import kalvex
    >>> r = kalvex.moments(0.3, 0.6, 0.05, 0.5, 123, 5, 0.01,
    ...                    [0.8, 1.3, 0.6, 1.1, 0.9],
    ...                    [0.9, 2.0, 0.5, 1.5, 1.0],
    ...                    [0.2, -0.4, 0.7, 0.1, 0.3])
    >>> r.out0
    -54.449262491087424
    >>> r.out1.shape, r.out2.shape, r.out3.shape
    ((13,), (7,), (4,))
    >>> float(r.out3[0])
    4.7

    A zero count is not an error:

    >>> kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 0, 0.01, [], [], []).out3
    array([0., 0., 0., 0.])
    """
    args = call_args(P1, P2, P3, P4, P5, N, P7, A, B, C)
    return Moments(*_core.moments(*args, thread_limit(threads)))


def batch(params: Any, A: Any, B: Any, C: Any, *, threads: Threads = None) -> Moments:
    """K calls of the kernel at once.

    Parameters
    ----------
    params : array_like, shape (K, 7)
        Row k holds P1, P2, P3, P4, P5, N, P7 of call k (N converted as in
        :func:`moments`).
    A, B, C : array_like, shape (n,) or (K, n)
        Each either one series that every row shares, or one row per call
        (a shape (1, n) is shared too).
    threads : None, int or "auto", optional
        As for :func:`moments`; with more than one thread the rows are spread
        over them. Every row gives the same doubles whatever the limit.

    Returns
    -------
    Moments
        Arrays of shapes (K,), (K, 13), (K, 7) and (K, 4); row k holds the
        same doubles as ``moments(*params[k], A_k, B_k, C_k)``.

    Raises
    ------
    KalvexError
        params is not (K, 7), or A, B or C neither (n,) nor (K, n)
        (``"wrongShape"``); a row's N exceeds the elements its series has
        (``"arrayTooShort"``, naming the row). Every row is checked before
        any runs.
    TypeError
        A complex, boolean, string or object argument.

    Examples
    --------
    >>> import numpy as np, kalvex
    >>> A = np.array([0.8, 1.3, 0.6, 1.1, 0.9])
    >>> B = np.array([0.9, 2.0, 0.5, 1.5, 1.0])
    >>> C = np.array([0.2, -0.4, 0.7, 0.1, 0.3])
    >>> params = np.array([[0.3, 0.6, 0.05, 0.5, 123, 5, 0.01],
    ...                    [0.3, 0.6, 0.05, 0.5, 123, 3, 0.01]])
    >>> r = kalvex.batch(params, A, B, C, threads="auto")
    >>> r.out0.shape, r.out1.shape
    ((2,), (2, 13))
    >>> r.out0[0] == kalvex.moments(*params[0], A, B, C).out0
    True
    """
    p, a, b, c = batch_args(params, A, B, C)
    return Moments(*_core.batch(p, a, b, c, thread_limit(threads)))


def build_info() -> Dict[str, Any]:
    """The facts of this build, as ``kalvex_version('verbose')`` gives them.

    Returns
    -------
    dict
        ``version``, ``host_api``, ``compiler``, ``vector_unit``,
        ``power_function``, ``max_threads`` (the thread limit a call with
        ``threads=None`` would have now, from KALVEX_THREADS) and
        ``entries`` (the package's functions, those of :mod:`kalvex.dask`
        among them where Dask is installed).

    Examples
    --------
    >>> import kalvex
    >>> info = kalvex.build_info()
    >>> info["version"] == kalvex.__version__
    True
    >>> sorted(info)
    ['compiler', 'entries', 'host_api', 'max_threads', 'power_function', 'vector_unit', 'version']
    """
    return dict(_core.build_facts(", ".join(_entries())))


def _entries() -> List[str]:
    # The functions the package exports, and kalvex.dask's when it imports.
    import inspect
    names = [n for n in __all__ if inspect.isfunction(globals()[n])]
    try:
        from . import dask
    except ImportError:
        return names
    return names + ["dask." + n for n in dask.__all__]
