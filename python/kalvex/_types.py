"""The types that kalvex and kalvex.dask share: the outputs of a call (with
partial derivatives too) and the arguments' types. kalvex re-exports the public ones."""

import sys
from typing import (TYPE_CHECKING, Any, Generic, Literal, NamedTuple, Optional, Sequence, SupportsFloat, SupportsIndex,
                    TypeVar, Union)

import numpy as np
import numpy.typing as npt

# A thread count: None (KALVEX_THREADS, else one), a count, or "auto" (every
# CPU of the affinity mask; for threads= only).
Workers = Optional[int]
Threads = Union[None, int, Literal["auto"]]

# A parameter P1 .. P7: a scalar gives scalar outputs, an array broadcasts.
Scalar = Union[SupportsFloat, SupportsIndex]
Param = npt.ArrayLike
ArrayParam = Union[npt.NDArray[Any], Sequence[Any]]
FloatArray = npt.NDArray[np.float64]

Out0 = TypeVar("Out0")
Out = TypeVar("Out")

if TYPE_CHECKING or sys.version_info >= (3, 11):
    class Moments(NamedTuple, Generic[Out0, Out]):
        """The four outputs of a call.

        For :func:`kalvex.moments` with scalar parameters, ``out0`` is a
        float and ``out1``, ``out2``, ``out3`` arrays of 13, 7 and 4 doubles;
        with parameters that broadcast to a shape S, they have shapes S,
        S + (13,), S + (7,) and S + (4,). For :func:`kalvex.batch` S is
        (K,), row k for call k.
        """

        out0: Out0
        out1: Out
        out2: Out
        out3: Out
else:  # Python before 3.11: NamedTuple cannot be generic; the same fields.
    class Moments(NamedTuple):
        """The four outputs of a call (see kalvex.moments)."""

        out0: Any
        out1: Any
        out2: Any
        out3: Any

    def _subscript(cls: Any, _item: Any) -> Any:
        return cls

    Moments.__class_getitem__ = classmethod(_subscript)  # type: ignore[attr-defined]

if TYPE_CHECKING or sys.version_info >= (3, 11):
    class Jacobian(NamedTuple, Generic[Out0, Out]):
        """The four outputs of a call and their partial derivatives.

        ``d0``, ``d1``, ``d2``, ``d3`` hold the partials of ``out0`` ..
        ``out3`` with respect to P1, P2, P3, P4 and P7 (the columns of
        :data:`kalvex.JACOBIAN_WRT`), in the last axis: shapes (5,),
        (13, 5), (7, 5) and (4, 5) for scalar parameters, S + those for
        parameters broadcast to S.
        """

        out0: Out0
        out1: Out
        out2: Out
        out3: Out
        d0: Out
        d1: Out
        d2: Out
        d3: Out

    class BatchJacobian(NamedTuple, Generic[Out]):
        """The outputs of a batch and their partial derivatives: row k of
        each (shapes (K,), (K, 13), (K, 7), (K, 4), (K, 5), (K, 13, 5),
        (K, 7, 5), (K, 4, 5)) is call k's."""

        out0: Out
        out1: Out
        out2: Out
        out3: Out
        d0: Out
        d1: Out
        d2: Out
        d3: Out
else:  # as Moments above
    class Jacobian(NamedTuple):
        """The outputs of a call and their partials (see kalvex.jacobian)."""

        out0: Any
        out1: Any
        out2: Any
        out3: Any
        d0: Any
        d1: Any
        d2: Any
        d3: Any

    class BatchJacobian(NamedTuple):
        """The outputs of a batch and their partials (see kalvex.batch)."""

        out0: Any
        out1: Any
        out2: Any
        out3: Any
        d0: Any
        d1: Any
        d2: Any
        d3: Any

    Jacobian.__class_getitem__ = classmethod(_subscript)  # type: ignore[attr-defined]
    BatchJacobian.__class_getitem__ = classmethod(_subscript)  # type: ignore[attr-defined]

# Named where users find them, in pickles, reprs and help(), as before it
# moved here.
Moments.__module__ = "kalvex"
Jacobian.__module__ = "kalvex"
BatchJacobian.__module__ = "kalvex"

# The results of one call with scalar parameters, and of broadcast
# parameters or a batch.
ScalarMoments = Moments[float, FloatArray]
ArrayMoments = Moments[FloatArray, FloatArray]
ScalarJacobian = Jacobian[float, FloatArray]
ArrayJacobian = Jacobian[FloatArray, FloatArray]
ArrayBatchJacobian = BatchJacobian[FloatArray]
