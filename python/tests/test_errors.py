"""Every rejected call: KalvexError with the reason and a message naming
the argument (and the row), TypeError for kinds that are never numbers;
values themselves are never errors."""

import math
import pickle
from fractions import Fraction

import numpy as np
import pytest

import kalvex

A5 = [0.8, 1.3, 0.6, 1.1, 0.9]
GOOD = dict(P1=0.3, P2=0.6, P3=0.05, P4=0.5, P5=0.0, N=5, P7=0.01, A=A5, B=A5, C=A5)
ORDER = ("P1", "P2", "P3", "P4", "P5", "N", "P7", "A", "B", "C")


def call(**change):
    args = dict(GOOD, **change)
    return kalvex.moments(*(args[k] for k in ORDER))


@pytest.mark.parametrize("name", ["A", "B", "C"])
@pytest.mark.parametrize("short", [[], [1.0] * 4])
def test_array_shorter_than_count(name, short):
    with pytest.raises(kalvex.KalvexError) as e:
        call(**{name: short})
    assert e.value.reason == "arrayTooShort"
    assert "%s (argument %d)" % (name, ORDER.index(name) + 1) in str(e.value)
    assert "N = 5" in str(e.value) and "has %d" % len(short) in str(e.value)


@pytest.mark.parametrize("N", [4.9, 2.0 ** 32 + 5, -1, 0, math.nan, math.inf, 3e9])
def test_counts_that_need_no_more_elements_are_not_errors(N):
    r = call(N=N)
    assert r.out1.shape == (13,)


@pytest.mark.parametrize("name", ["P1", "P2", "P3", "P4", "P5", "N", "P7"])
@pytest.mark.parametrize("bad, kind", [
    ("0.5", "string"), (b"1", "string"), (True, "boolean"), (np.bool_(False), "boolean"),
    (1 + 2j, "complex"), (np.complex128(1), "complex"), (np.array([1j]), "complex"),
    (np.array([True]), "boolean"), (np.array(["x"]), "string"), (np.array([object()]), "object"),
    (None, "real number"), (["x", "y"], "string"), ([1.0, 1j], "complex"), (np.array(True), "boolean")])
def test_scalar_kinds_rejected(name, bad, kind):
    with pytest.raises(TypeError) as e:
        call(**{name: bad})
    assert "%s (argument %d)" % (name, ORDER.index(name) + 1) in str(e.value)
    assert kind in str(e.value)


@pytest.mark.parametrize("name", ["P1", "N", "P7"])
def test_empty_parameter_arrays_broadcast_to_empty_outputs(name):
    # An empty array is an array like any other (it was once an error).
    r = call(**{name: np.zeros(0)})
    assert [x.shape for x in r] == [(0,), (0, 13), (0, 7), (0, 4)]


@pytest.mark.parametrize("good", [np.float32(0.25), np.int64(2), Fraction(1, 4), np.array(0.25), np.float64(0.25)])
def test_scalars_float_accepts(good):
    r = call(P2=good)
    assert type(r.out0) is float and r.out1.shape == (13,)
    assert r.out0 == call(P2=float(good)).out0


@pytest.mark.parametrize("name", ["A", "B", "C"])
@pytest.mark.parametrize("bad, kind", [
    (np.ones(5, dtype=complex), "complex"), (np.ones(5, dtype=bool), "boolean"), ([True] * 5, "boolean"),
    (["1"] * 5, "string"), ("12345", "string"), (np.array([1.0, None] * 3), "object"),
    ([1.0, 2.0, 1j, 1.0, 1.0], "complex")])
def test_array_kinds_rejected(name, bad, kind):
    with pytest.raises(TypeError) as e:
        call(**{name: bad})
    assert "%s (argument %d)" % (name, ORDER.index(name) + 1) in str(e.value) and kind in str(e.value)


@pytest.mark.parametrize("threads, error", [
    (0, ValueError), (-2, ValueError), ("many", ValueError), ("", ValueError), (True, TypeError),
    (1.5, TypeError), ([2], TypeError)])
def test_bad_thread_limits(threads, error):
    with pytest.raises(error, match="threads"):
        kalvex.moments(*(GOOD[k] for k in ORDER), threads=threads)
    with pytest.raises(error, match="threads"):
        kalvex.batch([[0.3, 0.6, 0.05, 0.5, 0, 5, 0.01]], A5, A5, A5, threads=threads)


@pytest.mark.parametrize("workers, error", [
    (0, ValueError), (-10000, ValueError), ("auto", TypeError), (True, TypeError), (1.5, TypeError), ([2], TypeError)])
def test_bad_workers(workers, error):
    with pytest.raises(error, match="workers"):
        kalvex.moments(*(GOOD[k] for k in ORDER), workers=workers)
    with pytest.raises(error, match="workers"):
        kalvex.batch([[0.3, 0.6, 0.05, 0.5, 0, 5, 0.01]], A5, A5, A5, workers=workers)
    with pytest.raises(error, match="workers"):
        with kalvex.set_workers(workers):
            pass


@pytest.mark.parametrize("fn", ["moments", "batch"])
def test_workers_and_threads_together_are_a_type_error(fn):
    with pytest.raises(TypeError, match="not both"):
        if fn == "moments":
            kalvex.moments(*(GOOD[k] for k in ORDER), workers=2, threads=2)
        else:
            kalvex.batch([[0.3, 0.6, 0.05, 0.5, 0, 5, 0.01]], A5, A5, A5, workers=1, threads="auto")


@pytest.mark.parametrize("zero_d", [np.array(0.7), np.float64(0.7), 0.7, [0.7]])
def test_zero_d_series_are_one_element_everywhere(zero_d):
    # A 0-d array as A, B or C is what a NumPy scalar is: one element.
    params = [[0.3, 0.6, 0.05, 0.5, 0, 1, 0.01]]
    want = kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 1, 0.01, [0.7], [0.7], [0.7])
    assert kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 1, 0.01, zero_d, zero_d, zero_d).out0 == want.out0
    assert kalvex.batch(params, zero_d, zero_d, zero_d).out0[0] == want.out0


def test_values_are_never_errors():
    A = [math.nan, math.inf, -1.0, 0.0, -0.0, 5e-324]
    r = kalvex.moments(math.nan, math.inf, -math.inf, -0.0, math.nan, 6, math.nan, A, A, A)
    assert r.out1.shape == (13,)
    assert np.isnan(r.out0)


P = [[0.3, 0.6, 0.05, 0.5, 0, 5, 0.01], [0.3, 0.6, 0.05, 0.5, 0, 3, 0.01], [0.3, 0.6, 0.05, 0.5, 0, 7, 0.01]]


@pytest.mark.parametrize("params, shape", [
    (np.zeros((3, 6)), "(3, 6)"), (np.zeros(7), "(7,)"), (np.zeros((2, 7, 1)), "(2, 7, 1)"), ([], "(0,)")])
def test_batch_params_shape(params, shape):
    with pytest.raises(kalvex.KalvexError) as e:
        kalvex.batch(params, A5, A5, A5)
    assert e.value.reason == "wrongShape"
    assert "params (argument 1)" in str(e.value) and shape in str(e.value)


@pytest.mark.parametrize("name, pos", [("A", 2), ("B", 3), ("C", 4)])
@pytest.mark.parametrize("bad", [np.zeros((2, 8)), np.zeros((4, 8)), np.zeros((3, 8, 1))])
def test_batch_series_shape(name, pos, bad):
    args = {"A": np.ones(8), "B": np.ones(8), "C": np.ones(8), name: bad}
    with pytest.raises(kalvex.KalvexError) as e:
        kalvex.batch(P, args["A"], args["B"], args["C"])
    assert e.value.reason == "wrongShape"
    assert "%s (argument %d)" % (name, pos) in str(e.value) and "K = 3" in str(e.value)


@pytest.mark.parametrize("name, pos", [("A", 2), ("B", 3), ("C", 4)])
def test_batch_shared_series_too_short_names_the_first_row(name, pos):
    args = {"A": np.ones(8), "B": np.ones(8), "C": np.ones(8), name: np.ones(4)}
    with pytest.raises(kalvex.KalvexError) as e:
        kalvex.batch(P, args["A"], args["B"], args["C"])
    assert e.value.reason == "arrayTooShort"
    assert str(e.value) == ("params[0] asks for N = 5, but %s (argument %d), which every row shares, has 4 elements."
                            % (name, pos))


def test_batch_row_series_too_short_names_its_row():
    with pytest.raises(kalvex.KalvexError) as e:
        kalvex.batch(P, np.ones(8), np.ones((3, 6)), np.ones(8))
    assert e.value.reason == "arrayTooShort"
    assert str(e.value) == "params[2] asks for N = 7, but B[2] (argument 3) has 6 elements."


@pytest.mark.parametrize("bad, kind", [(np.ones((3, 7), dtype=complex), "complex"), ([[True] * 7] * 3, "boolean"),
                                       ([["a"] * 7] * 3, "string")])
def test_batch_kinds(bad, kind):
    with pytest.raises(TypeError, match=kind) as e:
        kalvex.batch(bad, A5, A5, A5)
    assert "params" in str(e.value)
    with pytest.raises(TypeError, match="B"):
        kalvex.batch(P, np.ones(8), np.ones(8, dtype=complex), np.ones(8))


def test_batch_counts_without_data_need_none():
    params = np.array(P)
    params[:, 5] = [0, -4, math.nan]
    assert kalvex.batch(params, [], [], []).out0.shape == (3,)


def test_error_type_reason_and_pickle():
    assert issubclass(kalvex.KalvexError, ValueError)
    e = kalvex.KalvexError("arrayTooShort", "A (argument 8) is short")
    back = pickle.loads(pickle.dumps(e))
    assert type(back) is kalvex.KalvexError and back.reason == "arrayTooShort" and str(back) == str(e)


def test_missing_arguments_are_type_errors():
    with pytest.raises(TypeError):
        kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, A5, A5)
    with pytest.raises(TypeError):
        kalvex.moments(0.3, 0.6, 0.05, 0.5, 0, 5, 0.01, A5, A5, A5, 1)  # threads is keyword-only
