"""kalvex: the kalvex moment kernel for NumPy.

The same doubles as the Octave module and ``kalvex-cli``, bit for bit: the
package is built from the kernel's own sources with the same floating-point
contract (IEEE doubles, no fused multiply-add contraction).

Functions
---------
moments
    One call: seven parameters and three observation arrays give four
    outputs; array parameters broadcast, one call an element.
jacobian
    The same outputs with their exact partial derivatives with respect to
    P1, P2, P3, P4 and P7 (``JACOBIAN_WRT``).
batch
    K calls at once, one row of parameters each, on threads if asked; with
    ``jacobian=True`` their partials too.
set_workers
    The default thread limit inside a ``with`` block.
build_info
    The facts of this build (version, compiler, vector unit, ...).

:mod:`kalvex.dask` spreads batches and single large calls over a Dask
cluster with the same bits. ``python -m kalvex CASEFILE`` runs a case file
as ``kalvex-cli`` does.
"""

import os as _os
from typing import TYPE_CHECKING, Any, Dict, List, Literal, Optional, Tuple, Union, overload

try:
    from . import _core
except ImportError as _e:  # pragma: no cover (only without a built module)
    _here = _os.path.dirname(_os.path.abspath(__file__))
    if _os.path.exists(_os.path.join(_here, "..", "setup.py")) and not any(
            n.startswith("_core.") and not n.endswith(".pyi") for n in _os.listdir(_here)):
        raise ImportError(
            "Error importing kalvex: you should not try to import kalvex from its source folder (%s) without "
            "building it, as its compiled module kalvex._core is not there. Install the package (see "
            "python/README.md: pip install --no-build-isolation --no-index ./python) and run Python from "
            "another folder." % _os.path.dirname(_here)) from _e
    raise

from ._args import (KalvexError, batch_args, broadcast_args, call_args, call_threads, is_array_param, set_workers,
                    thread_limit)
from ._types import (ArrayBatchJacobian, ArrayJacobian, ArrayMoments, ArrayParam, BatchJacobian, Jacobian, Moments,
                     Param, Scalar, ScalarJacobian, ScalarMoments, Threads, Workers)

__all__ = ["Moments", "Jacobian", "BatchJacobian", "KalvexError", "JACOBIAN_WRT", "moments", "jacobian", "batch",
           "build_info", "set_workers", "__version__"]

__version__: str = _core.VERSION

# The inputs of the derivatives' columns, in order: the last axis of d0 .. d3.
JACOBIAN_WRT: Tuple[str, str, str, str, str] = ("P1", "P2", "P3", "P4", "P7")
assert len(JACOBIAN_WRT) == _core.JACOBIAN_WRT

# Public submodules, listed once imported (kalvex.dask needs Dask).
_SUBMODULES = ("dask",)


def __dir__() -> List[str]:
    # The public names only; the private modules stay importable, unlisted.
    return __all__ + [m for m in _SUBMODULES if m in globals()]


_NOTES = """
    Notes
    -----
    Reproducibility: the outputs are the same doubles, bit for bit, as the
    Octave module's and ``kalvex-cli``'s for the same inputs, on every thread
    count, every path (one call, a batch, broadcasting, :mod:`kalvex.dask`)
    and in the caller's rounding mode; flush-to-zero is held off during a
    call. Every NaN among the outputs is the one default quiet NaN.

    N is truncated toward zero to a 32-bit count, as every build does (3.9
    gives 3, 2**32 + 5 gives 5, NaN gives 0); zero or negative counts are
    not errors: the walk over the observations is then empty.

    P5 is accepted, checked and never read: it keeps the arguments in the
    order every build takes them."""


# Any array parameter (an ndarray or a sequence) gives arrays; scalars alone,
# a float out0.
@overload
def moments(P1: ArrayParam, P2: Param, P3: Param, P4: Param, P5: Param, N: Param, P7: Param,
            A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayMoments: ...


@overload
def moments(P1: Param, P2: ArrayParam, P3: Param, P4: Param, P5: Param, N: Param, P7: Param,
            A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayMoments: ...


@overload
def moments(P1: Param, P2: Param, P3: ArrayParam, P4: Param, P5: Param, N: Param, P7: Param,
            A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayMoments: ...


@overload
def moments(P1: Param, P2: Param, P3: Param, P4: ArrayParam, P5: Param, N: Param, P7: Param,
            A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayMoments: ...


@overload
def moments(P1: Param, P2: Param, P3: Param, P4: Param, P5: ArrayParam, N: Param, P7: Param,
            A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayMoments: ...


@overload
def moments(P1: Param, P2: Param, P3: Param, P4: Param, P5: Param, N: ArrayParam, P7: Param,
            A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayMoments: ...


@overload
def moments(P1: Param, P2: Param, P3: Param, P4: Param, P5: Param, N: Param, P7: ArrayParam,
            A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayMoments: ...


@overload
def moments(P1: Scalar, P2: Scalar, P3: Scalar, P4: Scalar, P5: Scalar, N: Scalar, P7: Scalar,
            A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ScalarMoments: ...


def moments(P1: Param, P2: Param, P3: Param, P4: Param, P5: Param, N: Param, P7: Param,
            A: Param, B: Param, C: Param, *, workers: Workers = None,
            threads: Threads = None) -> Union[ScalarMoments, ArrayMoments]:
    """One call of the kalvex moment kernel, or one call for every element
    of broadcast parameters.

    Parameters
    ----------
    P1, P2, P3, P4, P5, P7 : float or array_like
        The parameters: Python or NumPy real scalars, 0-d arrays, or arrays
        (not strings or booleans). Arrays broadcast against each other, as
        NumPy's functions do, to a shape S: one call for every element.
    N : float or array_like
        The observation count, broadcast with the others; each element is
        truncated toward zero to a 32-bit count (see Notes).
    A, B, C : array_like
        The observations, shared by every element of S; elements 0 .. N-1
        are read in C order, their lengths independent of each other, each
        at least the largest N. A C-contiguous float64 array is read where
        it is, without a copy; anything else is converted as
        ``numpy.asarray(x, dtype=float64)`` would.
    workers : int, optional
        The thread limit, as ``scipy.fft`` takes it: n allows at most n
        threads, -1 every CPU this process may use (-2 one less, ...). None
        (the default) takes :func:`set_workers`' count inside its block,
        else the environment variable KALVEX_THREADS, else one thread.
    threads : None, int or "auto", optional
        The older name of ``workers`` ("auto" is -1); give one or the other.

    Returns
    -------
    Moments
        ``out0``, ``out1``, ``out2``, ``out3``. For scalar parameters, a
        float and arrays of 13, 7 and 4 doubles; for parameters broadcast to
        S, arrays of shapes S, S + (13,), S + (7,) and S + (4,), element s
        holding the doubles of the call with the parameters at s. The
        elements are: out1, the 13 weighted series terms; out2, the 7
        moments built from them; out3, the four plain sums of A, B, the
        corrected A**1.5 terms and C; out0, the one scalar moment (the guide's
        table names each element).

    Raises
    ------
    KalvexError
        A, B or C has fewer than N elements (reason ``"arrayTooShort"``,
        naming the element of N that asks for them), or parameters that do
        not broadcast (``"wrongShape"``).
    TypeError
        A complex, boolean, string or object argument, named in the message;
        both ``workers`` and ``threads`` given.
    ValueError
        A thread limit of 0, or one that leaves no CPU.
    KeyboardInterrupt
        Ctrl-C during the call; it is abandoned and holds nothing.

    See Also
    --------
    batch : K calls from the rows of a table of parameters.
    kalvex.dask.moments : one call of large N over a Dask cluster.
    set_workers : the default thread limit inside a block.
    {notes}

    Examples
    --------
    >>> import numpy as np, kalvex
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

    Parameters broadcast; each element is the call with its parameters:

    >>> g = kalvex.moments(0.3, np.array([[0.5], [0.6]]), 0.05, [0.4, 0.5, 0.6], 0, 5, 0.01,
    ...                    [0.8, 1.3, 0.6, 1.1, 0.9], [0.9, 2.0, 0.5, 1.5, 1.0],
    ...                    [0.2, -0.4, 0.7, 0.1, 0.3])
    >>> g.out0.shape, g.out1.shape
    ((2, 3), (2, 3, 13))
    >>> bool(g.out0[1, 1] == r.out0)  # P2 = 0.6, P4 = 0.5
    True

    A zero count is not an error:

    >>> kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 0, 0.01, [], [], []).out3
    array([0., 0., 0., 0.])
    """
    limit = call_threads(workers, threads)
    values = (P1, P2, P3, P4, P5, N, P7)
    if not any(is_array_param(v) for v in values):
        args = call_args(P1, P2, P3, P4, P5, N, P7, A, B, C)
        return Moments(*_core.moments(*args, limit))
    shape, rows, (a, b, c) = broadcast_args(values, A, B, C)
    o0, o1, o2, o3 = _core.batch(rows, a, b, c, limit)
    return Moments(o0.reshape(shape), o1.reshape(shape + (13,)), o2.reshape(shape + (7,)), o3.reshape(shape + (4,)))


@overload
def jacobian(P1: ArrayParam, P2: Param, P3: Param, P4: Param, P5: Param, N: Param, P7: Param,
             A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayJacobian: ...


@overload
def jacobian(P1: Param, P2: ArrayParam, P3: Param, P4: Param, P5: Param, N: Param, P7: Param,
             A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayJacobian: ...


@overload
def jacobian(P1: Param, P2: Param, P3: ArrayParam, P4: Param, P5: Param, N: Param, P7: Param,
             A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayJacobian: ...


@overload
def jacobian(P1: Param, P2: Param, P3: Param, P4: ArrayParam, P5: Param, N: Param, P7: Param,
             A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayJacobian: ...


@overload
def jacobian(P1: Param, P2: Param, P3: Param, P4: Param, P5: ArrayParam, N: Param, P7: Param,
             A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayJacobian: ...


@overload
def jacobian(P1: Param, P2: Param, P3: Param, P4: Param, P5: Param, N: ArrayParam, P7: Param,
             A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayJacobian: ...


@overload
def jacobian(P1: Param, P2: Param, P3: Param, P4: Param, P5: Param, N: Param, P7: ArrayParam,
             A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ArrayJacobian: ...


@overload
def jacobian(P1: Scalar, P2: Scalar, P3: Scalar, P4: Scalar, P5: Scalar, N: Scalar, P7: Scalar,
             A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None) -> ScalarJacobian: ...


def jacobian(P1: Param, P2: Param, P3: Param, P4: Param, P5: Param, N: Param, P7: Param,
             A: Param, B: Param, C: Param, *, workers: Workers = None,
             threads: Threads = None) -> Union[ScalarJacobian, ArrayJacobian]:
    """The outputs of :func:`moments` and their exact partial derivatives
    with respect to P1, P2, P3, P4 and P7.

    Parameters
    ----------
    P1, P2, P3, P4, P5, N, P7 : float or array_like
        As for :func:`moments`: scalars give one call, arrays broadcast to a
        shape S, one call an element.
    A, B, C : array_like
        As for :func:`moments`.
    workers : int, optional
        The thread limit, as for :func:`moments`. Every limit gives the same
        doubles.
    threads : None, int or "auto", optional
        The older name of ``workers``; give one or the other.

    Returns
    -------
    Jacobian
        ``out0``, ``out1``, ``out2``, ``out3``: the doubles of
        :func:`moments`, bit for bit. ``d0``, ``d1``, ``d2``, ``d3``: their
        partials, the inputs in the last axis in the order of
        :data:`JACOBIAN_WRT` (P1, P2, P3, P4, P7); shapes (5,), (13, 5),
        (7, 5) and (4, 5) for scalar parameters, so that ``d1[e, j]`` is
        the partial of ``out1[e]`` with respect to ``JACOBIAN_WRT[j]``, and
        S + those for parameters broadcast to S.

    Raises
    ------
    KalvexError
        As :func:`moments`: ``"arrayTooShort"``, ``"wrongShape"``.
    TypeError
        As :func:`moments`.
    ValueError
        A thread limit of 0, or one that leaves no CPU.
    KeyboardInterrupt
        Ctrl-C during the call; it is abandoned and holds nothing.

    See Also
    --------
    moments : the outputs alone.
    batch : ``jacobian=True`` gives the partials of K calls.
    kalvex.dask.moments : ``jacobian=True`` over a Dask cluster.
    {notes}

    Derivatives: each partial is the forward-mode derivative of the
    kernel's own evaluation, every operation differentiated by fixed rules
    in the order the kernel evaluates it (the repository's
    jacobian/README.md), so every path gives the same bits. P5 is never
    read and N is a count, so neither has a column. A partial that is
    structurally zero is +0.0 and never multiplied out (every partial of
    out3 and of out2[4], the plain sums, and every P7 partial but out0's),
    so ``0 * inf`` makes no NaN the outputs do not have. Every NaN partial
    is the default quiet NaN. At the factors' singular points (m1 = 1,
    m2 = 1, m1 = m2) the outputs that divide by the vanishing factor are
    NaN or infinite, and so are their partials; near them the partials
    lose the digits the outputs' formulas lose.

    Examples
    --------
    >>> import numpy as np, kalvex
    >>> A = [0.8, 1.3, 0.6, 1.1, 0.9]
    >>> B = [0.9, 2.0, 0.5, 1.5, 1.0]
    >>> C = [0.2, -0.4, 0.7, 0.1, 0.3]
    >>> j = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 123, 5, 0.01, A, B, C)
    >>> j.out0 == kalvex.moments(0.3, 0.6, 0.05, 0.5, 123, 5, 0.01, A, B, C).out0
    True
    >>> j.d0.shape, j.d1.shape, j.d2.shape, j.d3.shape
    ((5,), (13, 5), (7, 5), (4, 5))
    >>> dict(zip(kalvex.JACOBIAN_WRT, j.d2[4].tolist()))  # out2[4] is the sum of A
    {{'P1': 0.0, 'P2': 0.0, 'P3': 0.0, 'P4': 0.0, 'P7': 0.0}}

    The partial with respect to P2 against a central difference:

    >>> h = 1e-6
    >>> up = kalvex.moments(0.3, 0.6 + h, 0.05, 0.5, 123, 5, 0.01, A, B, C).out0
    >>> down = kalvex.moments(0.3, 0.6 - h, 0.05, 0.5, 123, 5, 0.01, A, B, C).out0
    >>> bool(abs((up - down) / (2 * h) - j.d0[1]) < 1e-6 * abs(j.d0[1]))
    True

    Broadcast parameters add their shape in front:

    >>> g = kalvex.jacobian(0.3, [0.5, 0.6], 0.05, 0.5, 0, 5, 0.01, A, B, C)
    >>> g.d1.shape
    (2, 13, 5)
    >>> bool((g.d1[1] == j.d1).all())
    True
    """
    limit = call_threads(workers, threads)
    values = (P1, P2, P3, P4, P5, N, P7)
    if not any(is_array_param(v) for v in values):
        args = call_args(P1, P2, P3, P4, P5, N, P7, A, B, C)
        return Jacobian(*_core.jacobian(*args, limit))
    shape, rows, (a, b, c) = broadcast_args(values, A, B, C)
    o0, o1, o2, o3, d0, d1, d2, d3 = _core.jacobian_batch(rows, a, b, c, limit)
    w = len(JACOBIAN_WRT)
    return Jacobian(o0.reshape(shape), o1.reshape(shape + (13,)), o2.reshape(shape + (7,)), o3.reshape(shape + (4,)),
                    d0.reshape(shape + (w,)), d1.reshape(shape + (13, w)), d2.reshape(shape + (7, w)),
                    d3.reshape(shape + (4, w)))


@overload
def batch(params: Any, A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None,
          jacobian: Literal[False] = False) -> ArrayMoments: ...


@overload
def batch(params: Any, A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None,
          jacobian: Literal[True]) -> ArrayBatchJacobian: ...


@overload
def batch(params: Any, A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None,
          jacobian: bool = False) -> Union[ArrayMoments, ArrayBatchJacobian]: ...


def batch(params: Any, A: Param, B: Param, C: Param, *, workers: Workers = None, threads: Threads = None,
          jacobian: bool = False) -> Union[ArrayMoments, ArrayBatchJacobian]:
    """K calls of the kernel at once.

    Parameters
    ----------
    params : array_like of shape (K, 7), DataFrame or structured array
        Row k holds P1, P2, P3, P4, P5, N, P7 of call k (N converted as in
        :func:`moments`). A pandas DataFrame or a NumPy structured array of
        K records gives them by name: its columns are exactly P1, P2, P3,
        P4, P5, N and P7, in any order.
    A, B, C : array_like, shape (n,) or (K, n)
        Each either one series that every row shares, or one row per call
        (a shape (1, n) is shared too).
    workers : int, optional
        As for :func:`moments`; with more than one thread the rows are spread
        over them. Every row gives the same doubles whatever the limit.
    threads : None, int or "auto", optional
        The older name of ``workers``; give one or the other.
    jacobian : bool, optional
        True: every row's partial derivatives too, as :func:`jacobian`
        gives them.

    Returns
    -------
    Moments or BatchJacobian
        Arrays of shapes (K,), (K, 13), (K, 7) and (K, 4); row k holds the
        same doubles as ``moments(*params[k], A_k, B_k, C_k)``. With
        ``jacobian=True``, a BatchJacobian: those and ``d0`` .. ``d3`` of
        shapes (K, 5), (K, 13, 5), (K, 7, 5) and (K, 4, 5), row k the
        partials of ``jacobian(*params[k], A_k, B_k, C_k)``, the inputs in
        the last axis in the order of :data:`JACOBIAN_WRT`.

    Raises
    ------
    KalvexError
        params is not (K, 7), or A, B or C neither (n,) nor (K, n); a
        DataFrame or structured array lacks one of the seven columns or has
        another (``"wrongShape"``, naming the column); a row's N exceeds the
        elements its series has (``"arrayTooShort"``, naming the row). Every
        row is checked before any runs.
    TypeError
        A complex, boolean, string or object argument; both ``workers`` and
        ``threads`` given.
    ValueError
        A thread limit of 0, or one that leaves no CPU.
    KeyboardInterrupt
        Ctrl-C during the batch; it is abandoned and holds nothing.

    See Also
    --------
    moments : one call, or broadcast parameters.
    jacobian : one call's partials, or broadcast parameters'.
    kalvex.dask.batch : the same rows as lazy Dask arrays.
    {notes}

    Examples
    --------
    >>> import numpy as np, kalvex
    >>> A = np.array([0.8, 1.3, 0.6, 1.1, 0.9])
    >>> B = np.array([0.9, 2.0, 0.5, 1.5, 1.0])
    >>> C = np.array([0.2, -0.4, 0.7, 0.1, 0.3])
    >>> params = np.array([[0.3, 0.6, 0.05, 0.5, 123, 5, 0.01],
    ...                    [0.3, 0.6, 0.05, 0.5, 123, 3, 0.01]])
    >>> r = kalvex.batch(params, A, B, C, workers=-1)
    >>> r.out0.shape, r.out1.shape
    ((2,), (2, 13))
    >>> r.out0[0] == kalvex.moments(*params[0], A, B, C).out0
    True
    >>> d = kalvex.batch(params, A, B, C, jacobian=True)
    >>> d.d1.shape
    (2, 13, 5)
    >>> bool((d.d1[1] == kalvex.jacobian(*params[1], A, B, C).d1).all())
    True
    """
    limit = call_threads(workers, threads)
    p, a, b, c = batch_args(params, A, B, C)
    if jacobian:
        return BatchJacobian(*_core.jacobian_batch(p, a, b, c, limit))
    return Moments(*_core.batch(p, a, b, c, limit))


def build_info() -> Dict[str, Any]:
    """The facts of this build.

    Parameters
    ----------
    None
        It takes no argument.

    Returns
    -------
    dict
        ``version``, ``host_api``, ``compiler``, ``vector_unit``,
        ``power_function``, ``max_threads`` (the thread limit a call with
        ``workers=None`` takes now: :func:`set_workers`' inside its block,
        else KALVEX_THREADS, else 1) and ``entries`` (the package's
        functions, those of :mod:`kalvex.dask` among them where Dask is
        installed).

    Raises
    ------
    Nothing
        It reads no argument; an invalid KALVEX_THREADS counts as unset.

    See Also
    --------
    set_workers : changes ``max_threads`` inside a block.
    {notes}

    Examples
    --------
    >>> import kalvex
    >>> info = kalvex.build_info()
    >>> info["version"] == kalvex.__version__
    True
    >>> sorted(info)
    ['compiler', 'entries', 'host_api', 'max_threads', 'power_function', 'vector_unit', 'version']
    """
    info = dict(_core.build_facts(", ".join(_entries())))
    info["max_threads"] = thread_limit(None)
    return info


def _entries() -> List[str]:
    # The functions the package exports, and kalvex.dask's when it imports.
    import inspect
    names = [n for n in __all__ if inspect.isfunction(globals()[n])]
    try:
        from . import dask
    except ImportError:
        return names
    return names + ["dask." + n for n in dask.__all__]


def _set_workers_doc() -> None:
    set_workers.__doc__ = """The default thread limit of kalvex's calls inside a ``with`` block,
    as ``scipy.fft.set_workers`` sets SciPy's.

    Parameters
    ----------
    workers : int
        n threads at most, -1 every CPU this process may use (-2 one less,
        ...). Calls with ``workers=None`` (the default) in the block, on
        this thread or context, take it; an explicit ``workers`` still wins.

    Returns
    -------
    context manager
        Restores the previous default when the block ends, also on error.

    Raises
    ------
    TypeError
        workers is not an int.
    ValueError
        workers is 0, or leaves no CPU.

    See Also
    --------
    moments, batch : the calls it sets the default of.
    build_info : its ``max_threads`` shows the default in force.
    {notes}

    Examples
    --------
    >>> import kalvex
    >>> with kalvex.set_workers(3):
    ...     kalvex.build_info()["max_threads"]
    3
    """.format(notes=_NOTES)


for _fn in (moments, jacobian, batch, build_info):
    _fn.__doc__ = _fn.__doc__.format(notes=_NOTES) if _fn.__doc__ else None
_set_workers_doc()
