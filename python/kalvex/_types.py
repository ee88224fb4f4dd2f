"""The types that kalvex and kalvex.dask share: the outputs of a call and
the thread-limit argument. kalvex re-exports the public ones."""

from typing import Any, NamedTuple, Union

import numpy as np

Threads = Union[None, int, str]


class Moments(NamedTuple):
    """The four outputs of a call.

    For :func:`moments`, ``out0`` is a float and ``out1``, ``out2``,
    ``out3`` are arrays of 13, 7 and 4 doubles; for :func:`batch` they have
    shapes (K,), (K, 13), (K, 7) and (K, 4), row k for call k.
    """

    out0: Any
    out1: np.ndarray
    out2: np.ndarray
    out3: np.ndarray


# Named where users find it, in pickles, reprs and help(), as before it
# moved here.
Moments.__module__ = "kalvex"
