"""kalvex.batch: every row bit-identical to kalvex.moments on that row,
for generated batches with shared and per-row series and any thread limit."""

import math

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import kalvex
from conftest import describe_difference, same_bits

SPECIAL = [math.nan, math.inf, -math.inf, 0.0, -0.0, 5e-324, 2.2250738585072014e-308 / 3, 1e300, -1e-300]

value = st.one_of(st.floats(-3, 3), st.sampled_from(SPECIAL), st.floats(allow_nan=True, allow_infinity=True))
positive = st.one_of(st.floats(0.05, 2.5), st.sampled_from(SPECIAL))
# Factors near the degenerate ones (m1 = 1, m2 = 1, m1 = m2, m1 = 0) as well as anywhere.
factor_triple = st.one_of(
    st.tuples(st.floats(-0.4, 0.8), st.floats(0.0, 0.3), st.floats(-1.2, 1.2)),
    st.sampled_from([(0.5, 0.25, 1.0), (1.0, 0.0, 0.3), (-1.0, 0.0, 0.3), (0.0, 0.0, 0.0), (0.6, -0.0, 0.5),
                     (1.5, 0.2, 0.5), (math.nan, 0.1, 0.2), (0.3, math.inf, 0.2), (0.3, 0.1, -0.0)]),
    st.tuples(value, value, value))


@st.composite
def batches(draw):
    K = draw(st.integers(0, 6))
    n = draw(st.integers(0, 14))
    rows = []
    for _ in range(K):
        P2, P3, P4 = draw(factor_triple)
        count = draw(st.one_of(st.integers(-3, n).map(float), st.floats(-1, n + 0.99),
                               st.sampled_from([math.nan, -math.inf, 2.0 ** 32 + 1, -2.0 ** 31])))
        if kalvex._core.count(count) > n:
            count = float(n)
        rows.append([draw(value), P2, P3, P4, draw(value), count, draw(value)])
    params = np.array(rows, dtype=np.float64).reshape(K, 7)
    series = []
    for kind in ("A", "B", "C"):
        shared = draw(st.booleans())
        elem = positive if kind == "A" else value
        shape = (n,) if shared else (K, n)
        flat = draw(st.lists(elem, min_size=int(np.prod(shape)), max_size=int(np.prod(shape))))
        series.append(np.array(flat, dtype=np.float64).reshape(shape))
    return params, series


def row_series(x, k):
    return x if x.ndim == 1 else x[k]


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(batches(), st.sampled_from([None, 1, 2, 5, "auto"]))
def test_rows_match_single_calls(batch, threads):
    params, (A, B, C) = batch
    got = kalvex.batch(params, A, B, C, threads=threads)
    K = params.shape[0]
    assert [x.shape for x in got] == [(K,), (K, 13), (K, 7), (K, 4)]
    for k in range(K):
        want = kalvex.moments(*params[k], row_series(A, k), row_series(B, k), row_series(C, k))
        row = (got.out0[k], got.out1[k], got.out2[k], got.out3[k])
        assert same_bits(row, want), "row %d: %s" % (k, describe_difference(row, want))


def test_large_batch_on_threads_matches_one_thread():
    # Enough pair work that the threaded batch and the waiting thread run.
    rng = np.random.default_rng(7)
    K, n = 300, 400
    params = np.column_stack([rng.uniform(-1, 1, K), rng.uniform(-0.4, 0.8, K), rng.uniform(0, 0.3, K),
                              rng.uniform(-1.2, 1.2, K), np.zeros(K), rng.integers(0, n + 1, K), rng.uniform(-0.5, 0.5, K)])
    A = rng.uniform(0.05, 2.5, n)
    B = rng.uniform(-2.5, 2.5, (K, n))
    C = rng.uniform(-2.5, 2.5, n)
    one = kalvex.batch(params, A, B, C, threads=1)
    many = kalvex.batch(params, A, B, C, threads="auto")
    assert same_bits(one, many)
    for k in (0, 17, K - 1):
        want = kalvex.moments(*params[k], A, B[k], C)
        assert same_bits((one.out0[k], one.out1[k], one.out2[k], one.out3[k]), want)


def test_series_of_one_row_is_shared_and_lists_are_accepted():
    params = [[0.3, 0.6, 0.05, 0.5, 0, 5, 0.01], [-0.4, 0.1, 0.5, 0.5, 0, 4, 0.02]]
    A = [[0.8, 1.3, 0.6, 1.1, 0.9]]
    B = [0.9, 2.0, 0.5, 1.5, 1.0]
    C = np.array([[0.2, -0.4, 0.7, 0.1, 0.3]] * 2, dtype=np.float32)
    got = kalvex.batch(params, A, B, C)
    for k in range(2):
        want = kalvex.moments(*params[k], A[0], B, C[k].astype(np.float64))
        assert same_bits((got.out0[k], got.out1[k], got.out2[k], got.out3[k]), want)


def test_empty_batch():
    got = kalvex.batch(np.zeros((0, 7)), [], [], [])
    assert [x.shape for x in got] == [(0,), (0, 13), (0, 7), (0, 4)]
