"""The kernel's partial derivatives two ways, for judging kalvex's.

exact_jacobian: the outputs evaluated at 60 digits with mpmath (the model's
formulas run on mpf numbers, powers exact) and differentiated numerically
with mpmath.diff with respect to P1, P2, P3, P4 and P7. Away from the
factors' singular points this is the derivative of the real function to
far more digits than a double has.

tangent_jacobian: the model's formulas run on tangents in doubles by the
derivative rules (sum, difference, product, quotient, power; structurally
zero partials left out, x^0 with none), with m1, m2 and P1 as the
directions inside the walk and every sum chained to the five inputs after
it, as kalvex documents them. It gives two things per partial: its double,
which must be kalvex's bits, and a first-order running error bound S (in
units of u = 2^-53): every double operation of the evaluation, values and
partials alike, adds u times its result's magnitude, and each operand's
bound is carried through the operation's own sensitivity:

    e(u + v) = e(u) + e(v) + |u + v|
    e(u v)   = e(u) |v| + |u| e(v) + |u v|
    e(u / v) = (e(u) + |u/v| e(v)) / |v| + |u/v|
    e(x^k)   = |k x^(k-1)| e(x) + |x^k|      (kx_pow correctly rounded)

Inputs and data are exact (e = 0). To first order in u the double an
evaluation gives differs from the exact value of the same formulas by at
most u S (Wilkinson's running error analysis): a division by a cancelled
difference such as g1 = 1 - m1 is charged by |u/v| e(v) / |v|, so S grows
as the evaluation's condition does and stays tight where it is benign.
"""

import math

import kalvex_model as model

U = 2.0 ** -53
WRT = ("P1", "P2", "P3", "P4", "P7")
LENGTHS = (1, 13, 7, 4)

# Which walk partials each sum holds: the union of what its terms carry.
M1, M2, WP1 = "m1", "m2", "P1"
_BOTH = (M1, M2)
HOLDS = {
    "sumA": (), "sumB": (), "sumC": (), "sumT15": (),
    "cumA": (M1,), "cumB": (M1,), "geoB": (M1,), "geoBm": (M1,), "geoCm": (M1,),
    "geoT15": (M1,), "geoT25": (M1,), "geo2Cm": (M2,), "geo2T25": (M2,),
    "mixB": _BOTH, "mixT15": _BOTH, "tailU25": (M1,), "tailAB": (M1,), "linA": _BOTH,
    "psT15": (M1,), "peT25": _BOTH, "pqT25": _BOTH, "pqE": _BOTH, "plT15": _BOTH,
    "plM": _BOTH, "plqT15": _BOTH, "pgR": (M1, WP1), "pvA": (M1,), "pfE": _BOTH,
    "pzM": _BOTH, "prT15": (M1,), "prM": (M1,), "plqM": _BOTH, "pgs": (M1, WP1),
    "pzq": _BOTH, "psM": (M1,),
}
HOLDS.update(crA=HOLDS["plqT15"], crB=HOLDS["pqT25"], crC=HOLDS["peT25"], crD=HOLDS["prT15"],
             crE=(M1, M2, WP1), crF=HOLDS["plT15"], crG=HOLDS["psT15"], crH=(M1, WP1),
             crI=(M1, M2, WP1))


class R:
    """A double v and its running error bound e, in units of u."""
    __slots__ = ("v", "e")

    def __init__(self, v, e=0.0):
        self.v = v
        self.e = e

    def __add__(self, o):
        if isinstance(o, T):
            return NotImplemented
        o = _r(o)
        v = self.v + o.v
        return R(v, self.e + o.e + abs(v))

    __radd__ = __add__

    def __sub__(self, o):
        if isinstance(o, T):
            return NotImplemented
        o = _r(o)
        v = self.v - o.v
        return R(v, self.e + o.e + abs(v))

    def __rsub__(self, o):
        return _r(o) - self

    def __neg__(self):
        return R(-self.v, self.e)

    def __mul__(self, o):
        if isinstance(o, T):
            return NotImplemented
        o = _r(o)
        v = self.v * o.v
        return R(v, self.e * abs(o.v) + abs(self.v) * o.e + abs(v))

    __rmul__ = __mul__

    def __truediv__(self, o):
        if isinstance(o, T):
            return NotImplemented
        o = _r(o)
        q = model.dv(self.v, o.v)
        return R(q, model.dv(self.e + abs(q) * o.e, abs(o.v)) + abs(q))

    def __rtruediv__(self, o):
        return _r(o) / self

    def __pow__(self, k):
        v = model.pw(self.v, k)
        if k == 0:
            return R(v, 0.0)
        slope = abs(k * model.pw(self.v, k - 1))
        return R(v, (slope * self.e if self.e else 0.0) + abs(v))

    def __ge__(self, o):
        return self.v >= _r(o).v


def _r(x):
    return x if isinstance(x, R) else R(float(x))


class T:
    """A value with its partials by direction; a direction it lacks is a
    structurally zero partial, left out of every rule."""
    __slots__ = ("v", "d")

    def __init__(self, v, d=None):
        self.v = v
        self.d = d if d is not None else {}

    def __add__(self, o):
        o = _t(o)
        d = {}
        for k in _keys(self.d, o.d):
            if k in self.d and k in o.d:
                d[k] = self.d[k] + o.d[k]
            else:
                d[k] = self.d[k] if k in self.d else o.d[k]
        return T(self.v + o.v, d)

    def __radd__(self, o):
        return _t(o) + self

    def __sub__(self, o):
        o = _t(o)
        d = {}
        for k in _keys(self.d, o.d):
            if k in self.d and k in o.d:
                d[k] = self.d[k] - o.d[k]
            else:
                d[k] = self.d[k] if k in self.d else -o.d[k]
        return T(self.v - o.v, d)

    def __rsub__(self, o):
        return _t(o) - self

    def __neg__(self):
        return T(-self.v, {k: -x for k, x in self.d.items()})

    def __mul__(self, o):
        o = _t(o)
        d = {}
        for k in _keys(self.d, o.d):
            if k in self.d and k in o.d:
                d[k] = self.d[k] * o.v + self.v * o.d[k]
            elif k in self.d:
                d[k] = self.d[k] * o.v
            else:
                d[k] = self.v * o.d[k]
        return T(self.v * o.v, d)

    def __rmul__(self, o):
        return _t(o) * self

    def __truediv__(self, o):
        o = _t(o)
        q = self.v / o.v
        d = {}
        for k in _keys(self.d, o.d):
            if k in self.d and k in o.d:
                d[k] = (self.d[k] - q * o.d[k]) / o.v
            elif k in self.d:
                d[k] = self.d[k] / o.v
            else:
                d[k] = -(q * o.d[k]) / o.v
        return T(q, d)

    def __rtruediv__(self, o):
        return _t(o) / self

    def __pow__(self, k):
        if k == 0:
            return T(self.v ** 0.0)
        slope = k * (self.v ** (k - 1))
        return T(self.v ** k, {j: slope * x for j, x in self.d.items()})

    def __ge__(self, o):
        return self.v >= _t(o).v


_ORDER = (M1, M2, WP1) + WRT


def _keys(a, b):
    return [k for k in _ORDER if k in a or k in b]


def _t(x):
    return x if isinstance(x, T) else T(_r(x))


def _sum(name):
    return T(R(0.0), {k: R(0.0) for k in HOLDS[name]})


def _seed(v, direction):
    return T(v if isinstance(v, R) else R(v), {direction: R(1.0)})


def tangent_jacobian(P1, P2, P3, P4, P5, N, P7, A, B, C):
    """The outputs and their partials by the rules, each an R: per output
    k a list of elements, each (value, [five partials])."""
    ins = {w: _seed(v, w) for w, v in zip(WRT, (P1, P2, P3, P4, P7))}
    q4, m1, m2, m3 = model.moments(ins["P2"], ins["P3"], ins["P4"])
    f = model.factors_of(_seed(m1.v, M1), _seed(m2.v, M2))
    s = {name: _sum(name) for name in model.SINGLE + model.CROSS}
    A, B, C = ([R(x) for x in X] for X in (A, B, C))
    P1w = _seed(P1, WP1)
    for i in range(N):
        a, b, c = A[i], B[i], C[i]
        t15, t25 = model.observation(f, s, N, i, a, b, c)
        p = model.pairs(f, P1w, N, i, A, a, t15, t25, start=lambda: {n: _sum(n) for n in model.PAIR})
        model.fold(p, s, P1w, a, b, c)
    chained = {name: _chain(t, m1, m2) for name, t in s.items()}
    outs = model.outputs(chained, m3, ins["P1"], ins["P3"], ins["P4"], ins["P7"], N)
    return [[(_t(x).v, [_t(x).d.get(w, R(0.0)) for w in WRT]) for x in o] for o in outs]


def _chain(t, m1, m2):
    d = {}
    if WP1 in t.d:
        d["P1"] = t.d[WP1]
    if M1 in t.d or M2 in t.d:
        for w in ("P2", "P3", "P4"):
            if M1 in t.d and M2 in t.d:
                d[w] = t.d[M1] * m1.d[w] + t.d[M2] * m2.d[w]
            elif M1 in t.d:
                d[w] = t.d[M1] * m1.d[w]
            else:
                d[w] = t.d[M2] * m2.d[w]
    return T(t.v, d)


def exact_jacobian(P1, P2, P3, P4, P5, N, P7, A, B, C, dps=60):
    """The outputs at dps digits and their partials by mpmath.diff: per
    output k a list of elements, each (value, [five partials]), as mpf."""
    import mpmath
    mp = mpmath.mp
    saved = mp.dps
    mp.dps = dps
    try:
        base = [mpmath.mpf(x) for x in (P1, P2, P3, P4, P5)] + [N, mpmath.mpf(P7)]
        data = [[mpmath.mpf(x) for x in X] for X in (A, B, C)]
        where = {"P1": 0, "P2": 1, "P3": 2, "P4": 3, "P7": 6}

        def flat(args):
            return [x for o in model.kernel(*args, *data) for x in o]

        values = flat(base)
        partials = []
        for w in WRT:
            seen = {}

            def at(t, w=w, seen=seen):
                if t not in seen:
                    args = list(base)
                    args[where[w]] = t
                    seen[t] = flat(args)
                return seen[t]
            partials.append([mpmath.diff(lambda t, e=e: at(t)[e], base[where[w]]) for e in range(len(values))])
        flat_out = [(values[e], [partials[w][e] for w in range(len(WRT))]) for e in range(len(values))]
    finally:
        mp.dps = saved
    out, k = [], 0
    for n in LENGTHS:
        out.append(flat_out[k:k + n])
        k += n
    return out


def parse_jacobian_blocks(text):
    """kalvex-cli --jacobian's blocks: per case a dict outK -> values and
    dK -> list of rows of five partials."""
    blocks, cur = [], {}
    for line in text.split("\n"):
        key, sep, rest = line.partition(" = ")
        if not sep:
            if cur:
                blocks.append(cur)
                cur = {}
            continue
        nums = [float(x) for x in rest.split(" ")]
        if key.startswith("d"):
            nums = [nums[j:j + 5] for j in range(0, len(nums), 5)]
        cur[key] = nums
    if cur:
        blocks.append(cur)
    return blocks


def fmt(v):
    return model.fmt(v)
