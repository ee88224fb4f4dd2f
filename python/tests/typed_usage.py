"""A user's script for `mypy --strict` (test_docs.py): what the documented
arguments accept and what the results are typed as."""

from dask.array.core import Array as DaskArray
import numpy as np
import numpy.typing as npt

import kalvex
import kalvex.dask

A = [0.8, 1.3, 0.6, 1.1, 0.9]
one = kalvex.moments(np.float32(0.3), 0.6, 0.05, 0.5, 0, 5, 0.01, A, A, np.array(A))
x: float = one.out0
row: npt.NDArray[np.float64] = one.out1
grid = kalvex.moments(np.array([0.3]), 0.6, 0.05, [0.4, 0.5], 0, 5, 0.01, A, A, A, workers=-1)
g0: npt.NDArray[np.float64] = grid.out0
b = kalvex.batch(np.zeros((2, 7)), A, A, A, threads="auto")
b0: npt.NDArray[np.float64] = b.out0
with kalvex.set_workers(2):
    n: int = kalvex.build_info()["max_threads"]
lazy = kalvex.dask.batch(np.zeros((2, 7)), A, A, A, workers=1)
d1: DaskArray = lazy.out1
split = kalvex.dask.moments(0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, A, A, A, compute=False)
err: kalvex.KalvexError = kalvex.KalvexError("wrongShape", "text")
j = kalvex.jacobian(0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, A, A, A)
j0: float = j.out0
jd1: npt.NDArray[np.float64] = j.d1
jg = kalvex.jacobian(0.3, [0.5, 0.6], 0.05, 0.5, 0, 5, 0.01, A, A, A, workers=2)
jg0: npt.NDArray[np.float64] = jg.out0
wrt: str = kalvex.JACOBIAN_WRT[4]
bj = kalvex.batch(np.zeros((2, 7)), A, A, A, jacobian=True)
bj3: npt.NDArray[np.float64] = bj.d3
plain: kalvex.Moments[npt.NDArray[np.float64], npt.NDArray[np.float64]] = kalvex.batch(np.zeros((2, 7)), A, A, A,
                                                                                       jacobian=False)
lazy_j = kalvex.dask.batch(np.zeros((2, 7)), A, A, A, jacobian=True)
lj2: DaskArray = lazy_j.d2
split_j = kalvex.dask.moments(0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, A, A, A, jacobian=True)
sj: kalvex.Jacobian[float, npt.NDArray[np.float64]] = split_j
