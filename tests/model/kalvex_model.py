"""A second, independent transcription of the kalvex kernel in Python.

Python floats are IEEE doubles, so with the same evaluation order this model
gives the same bits as the C++ kernel. Its powers are its own: the exact
x^y rounded to nearest, from MPFR (gmpy2) at 53 bits with the double
exponent range and subnormals, so it judges the kernel's power function
instead of sharing it. Python raises where IEEE arithmetic gives infinities
or NaN; dv() restores the IEEE results. The model is slow and meant for
small N.
"""

import math

import gmpy2

INF = float("inf")
NAN = float("nan")
_PLAIN = (float, int)


def dv(a, b):
    """a / b with IEEE results for a zero divisor. Other number types (the
    high-precision and tangent evaluations of kalvex_exact.py) divide as
    they define it."""
    if type(b) not in _PLAIN or type(a) not in _PLAIN:
        return a / b
    if b == 0.0:
        if a == 0.0 or math.isnan(a):
            return NAN
        neg = (math.copysign(1.0, a) < 0) != (math.copysign(1.0, b) < 0)
        return -INF if neg else INF
    return a / b


# Doubles in MPFR: 53 bits, exponents of 2^-1074 (a subnormal, which
# subnormalize rounds as a double would) up to just below 2^1024, rounding
# to nearest even, no traps (overflow gives an infinity, an invalid power NaN).
_DOUBLE = gmpy2.context(precision=53, emin=-1073, emax=1024, subnormalize=True,
                        round=gmpy2.RoundToNearest)
_mpfr = gmpy2.mpfr
_powers = {}


def pw(x, y):
    """x^y correctly rounded, with C's special values (a negative base with
    an integral exponent, signed zeros, infinities), except that a NaN base
    gives NaN at every exponent, 0 included. Another number type for x
    takes its own power."""
    if type(x) not in _PLAIN:
        return x ** y
    if math.isnan(x):
        return NAN
    if math.isnan(y):
        return 1.0 if x == 1.0 else NAN
    # A power depends on the two doubles alone; the sign of a zero base is
    # part of the key, since 0.0 == -0.0.
    key = (x, y, math.copysign(1.0, x))
    v = _powers.get(key)
    if v is None:
        v = float(_DOUBLE.pow(_mpfr(x), _mpfr(y)))
        if len(_powers) > 1 << 20:
            _powers.clear()
        _powers[key] = v
    return v


def convert_count(v):
    """Truncate toward zero to 64 bits, keep the low 32 as a signed count."""
    if math.isnan(v) or math.isinf(v) or abs(v) >= 2.0 ** 63:
        return 0
    t = int(math.trunc(v)) & 0xFFFFFFFF
    return t - (1 << 32) if t >= (1 << 31) else t


def moments(P2, P3, P4):
    """q4, m1, m2 and m3 from the inputs."""
    q4 = P4 * P4
    m1 = (q4 + 1) * P3 + P2
    m2 = (q4 * P4 * P4 + 6 * q4 + 3) * (P3 * P3) + 2 * ((q4 + 1) * P3 * P2) + P2 * P2
    m3 = (q4 + 3) * P3 + P2
    return q4, m1, m2, m3


def factors(P2, P3, P4):
    q4, m1, m2, m3 = moments(P2, P3, P4)
    f = factors_of(m1, m2)
    f["q4"] = q4
    f["m3"] = m3
    return f


def factors_of(m1, m2):
    """The factors the walk reads, formed from m1 and m2."""
    f = {}
    g1 = 1 - m1
    g2 = 1 - m2
    d12 = m1 - m2
    rA = dv(m1 + 1, g1)
    rB = dv(m1 + m1, g1)
    f.update(m1=m1, m2=m2, g1=g1, g2=g2, d12=d12, rA=rA, rB=rB)
    f["kA"] = dv(m1, g1)
    f["kB"] = dv(1, d12) * dv(m1 * m1 + m1 * m1, g1)
    f["kC"] = dv(m2, d12) * rB - dv(m2, g2) * rA
    f["kD"] = dv(1, g1) * dv(1, g2)
    f["kE"] = d12 * g1
    f["kF"] = g2 * d12
    f["kG"] = (m1 - 1) * m1
    f["g1sq"] = g1 * g1
    return f


SINGLE = ["sumA", "sumB", "sumC", "sumT15", "cumA", "cumB", "geoB", "geoBm", "geoCm",
          "geo2Cm", "geoT15", "geoT25", "geo2T25", "mixB", "mixT15", "tailU25", "tailAB", "linA"]
CROSS = ["crA", "crB", "crC", "crD", "crE", "crF", "crG", "crH", "crI"]
PAIR = ["psT15", "peT25", "pqT25", "pqE", "plT15", "plM", "plqT15", "pgR", "pvA", "pfE",
        "pzM", "prT15", "prM", "plqM", "pgs", "pzq", "psM"]


def observation(f, s, N, i, a, b, c):
    m1, m2 = f["m1"], f["m2"]
    M = N - i
    M1 = float(M - 1)
    Md = float(M)
    u25 = pw(a, 2.5)
    if m2 >= 1:
        t15 = pw(a, 1.5)
        t25 = u25
        a05 = pw(a, 0.5)
    else:
        d = b - a * a
        t15 = pw(a, 1.5) - pw(a, -0.5) * d * (-0.375)
        a05 = pw(a, 0.5)
        t25 = u25 - a05 * d * (-1.875)
    p1M1 = pw(m1, M1)
    p2M1 = pw(m2, M1)
    p1M = pw(m1, Md)
    p2M = pw(m2, Md)
    geo1 = dv(1 - p1M1, f["g1"])
    geo2 = dv(1 - p2M1, f["g2"])
    cum1 = dv(M1, f["g1"]) - geo1 * f["kA"]
    mix = f["kD"] - dv(p1M, f["kE"]) + dv(p2M, f["kF"])
    tail1 = -dv(m1 - p1M, f["kG"])
    lin2 = dv(M1, f["g2"]) * f["rA"] - f["kB"] * geo1 + f["kC"] * geo2
    s["sumA"] += a
    s["sumB"] += b
    s["sumC"] += c
    s["sumT15"] += t15
    s["cumA"] += cum1 * a
    s["cumB"] += cum1 * b
    s["geoB"] += geo1 * b
    s["geoBm"] += geo1 * b * m1
    s["geoCm"] += geo1 * c * m1
    s["geo2Cm"] += geo2 * m2 * c
    s["geoT15"] += geo1 * t15
    s["geoT25"] += geo1 * t25
    s["geo2T25"] += geo2 * t25
    s["mixB"] += mix * m1 * b
    s["mixT15"] += (f["kD"] + dv(p2M, f["kF"]) - dv(p1M, f["kE"])) * t15
    s["tailU25"] += u25 * tail1
    s["tailAB"] += a05 * tail1 * b
    s["linA"] += lin2 * a
    return t15, t25


def pairs(f, P1, N, i, A, a, t15, t25, start=None):
    """Observation i's pair sums; start() gives the fresh sums when they
    are not plain doubles (kalvex_exact.py's tangent evaluation)."""
    p = dict.fromkeys(PAIR, 0.0) if start is None else start()
    m1, m2, g1, g2 = f["m1"], f["m2"], f["g1"], f["g2"]
    for j in range(i + 1, N):
        h = float(j - i)
        r = float(N - 1 - j)
        x = A[j]
        qj = 0.375 * pw(x, -0.5)
        sj = 1.5 * pw(x, 0.5) - (qj * x + qj * x)
        vj = pw(x, 1.5) + x * x * qj - 1.5 * pw(x, 0.5) * x
        fr = dv(1 - pw(m1, r), g1)
        m1h = pw(m1, h)
        m2h = pw(m2, h)
        lh = dv(m1h - m2h, f["d12"])
        gh = dv(1 - m1h, g1)
        rr = dv(r, g1) - dv((1 - pw(m1, r)) * m1, f["g1sq"])
        zh = dv(1 - m2h, g2) * f["rA"] - lh * f["rB"]
        e1 = pw(m1, h - 1)
        e2 = pw(m2, h - 1)
        p["psT15"] += e1 * sj * fr * t15
        p["peT25"] += e2 * (fr * m1) * t25
        p["pqT25"] += e2 * qj * fr * t25
        p["pqE"] += qj * m2h * fr
        p["plT15"] += fr * m1 * lh * t15
        p["plM"] += lh * m1 * (fr * m1)
        p["plqT15"] += lh * qj * fr * t15
        p["pgR"] += gh * rr * P1
        p["pvA"] += vj * fr * a
        p["pfE"] += fr * m1 * m2h
        p["pzM"] += zh * (fr * m1)
        p["prT15"] += e1 * rr * t15
        p["prM"] += m1h * rr
        p["plqM"] += lh * qj * fr * m1
        p["pgs"] += gh * sj * fr * P1
        p["pzq"] += zh * qj * fr
        p["psM"] += sj * m1h * fr
    return p


def fold(p, s, P1, a, b, c):
    s["crA"] += p["plqT15"]
    s["crB"] += p["pqT25"]
    s["crC"] += p["peT25"]
    s["crD"] += p["prT15"]
    s["crE"] += (P1 * P1 * p["pzq"] * a + 2 * (p["plqM"] * b * P1) + p["pqE"] * c
                 + p["pgs"] * a + p["psM"] * b + p["pvA"])
    s["crF"] += p["plT15"]
    s["crG"] += p["psT15"]
    s["crH"] += p["pgR"] * a + p["prM"] * b
    s["crI"] += P1 * P1 * p["pzM"] * a + 2 * (p["plM"] * b * P1) + p["pfE"] * c


def outputs(s, m3, P1, P3, P4, P7, N):
    n = float(N)
    o1 = [None] * 14
    o1[1] = s["cumA"] * P1 + s["geoBm"]
    o1[2] = -2 * (s["geoB"] * P4 * P3)
    o1[3] = -2 * (s["geoT25"] * P4 * P3)
    o1[4] = -2 * (s["geoT15"] * P4 * P3)
    o1[5] = s["cumB"] * P1 + s["geoCm"]
    o1[6] = m3 * s["geoB"] + s["cumA"] * P1
    o1[7] = -2 * (s["crE"] * P4 * P3)
    h7 = -2 * (s["crG"] * P4 * P3) - 4 * (s["crA"] * P4 * P3 * P1) - 4 * (m3 * s["crB"] * P4 * P3)
    o1[8] = -2 * (h7 * P4 * P3)
    o1[9] = P1 * P1 * s["linA"] + 2 * (s["mixB"] * P1) + s["geo2Cm"]
    o1[10] = -4 * (s["mixT15"] * P4 * P3 * P1) - 4 * (m3 * s["geo2T25"] * P4 * P3)
    o1[11] = s["crH"] * P1 + s["crI"]
    o1[12] = -4 * (m3 * s["crC"] * P4 * P3) - 2 * (s["crD"] * P4 * P3 * P1) - 4 * (s["crF"] * P4 * P3 * P1)
    o1[13] = (5.25 * s["tailU25"] - 11.25 * s["tailAB"]) * P4 * P3
    o2 = [None] * 8
    o2[1] = s["sumC"] + (3 * (o1[9] + o1[5]) + 6 * o1[11])
    o2[2] = 3 * o1[4]
    o2[3] = s["sumB"] + 2 * o1[1]
    o2[4] = o1[10] + 2 * (o1[12] + o1[7] + o1[3])
    o2[5] = s["sumA"]
    o2[6] = o1[6] + 2 * o1[8] + o1[1] + s["sumB"]
    o2[7] = o1[4]
    o3 = [s["sumA"], s["sumB"], s["sumT15"], s["sumC"]]
    terms = [
        P7 * P7 * P7 * (n * n * n),
        0.75 * (n * o2[3] * P7),
        -3 * (n * o1[4] * P7),
        3 * (n * s["sumA"] * P7),
        -1.5 * ((n * n) * (P7 * P7) * s["sumA"]),
        -0.125 * o2[1],
        0.75 * o2[4],
        -1.5 * o2[6],
        o2[2],
    ]
    out0 = terms[0]
    for t in terms[1:]:
        out0 = out0 + t
    return [out0], o1[1:], o2[1:], o3


def kernel(P1, P2, P3, P4, P5, N, P7, A, B, C):
    f = factors(P2, P3, P4)
    s = dict.fromkeys(SINGLE + CROSS, 0.0)
    for i in range(N):
        a, b, c = A[i], B[i], C[i]
        t15, t25 = observation(f, s, N, i, a, b, c)
        p = pairs(f, P1, N, i, A, a, t15, t25)
        fold(p, s, P1, a, b, c)
    return outputs(s, f["m3"], P1, P3, P4, P7, N)


def fmt(v):
    if math.isnan(v):
        return "nan"
    if math.isinf(v):
        return "-inf" if v < 0 else "inf"
    return "%.17g" % v


def block(outs):
    names = ["out0", "out1", "out2", "out3"]
    return "".join("%s = %s\n" % (n, " ".join(fmt(v) for v in o)) for n, o in zip(names, outs)) + "\n"
