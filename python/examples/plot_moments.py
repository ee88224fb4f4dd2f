#!/usr/bin/env python3
"""kalvex over a parameter grid, drawn with matplotlib.

    plot_moments.py [OUTPUT.png]

One batch of 4 x 120 calls: out0 and the first element of out2 against P2
for four values of P4, on one series of 400 observations. Draws headless
(the Agg backend) and writes OUTPUT.png (default kalvex_moments.png)."""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import kalvex  # noqa: E402


def main(path="kalvex_moments.png"):
    rng = np.random.default_rng(2024)
    n = 400
    A = rng.gamma(4.0, 0.25, n)
    B = A * rng.uniform(0.8, 1.2, n)
    C = rng.normal(0.0, 0.5, n)

    P2 = np.linspace(-0.3, 0.8, 120)
    P4s = [0.0, 0.4, 0.8, 1.2]
    rows = [[0.3, p2, 0.05, p4, 0.0, n, 0.01] for p4 in P4s for p2 in P2]
    r = kalvex.batch(rows, A, B, C, threads="auto")
    out0 = r.out0.reshape(len(P4s), len(P2))
    out2 = r.out2[:, 0].reshape(len(P4s), len(P2))

    fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4), constrained_layout=True)
    for k, p4 in enumerate(P4s):
        left.plot(P2, out0[k], label="P4 = %g" % p4)
        right.plot(P2, out2[k], label="P4 = %g" % p4)
    left.set(xlabel="P2", ylabel="out0", title="out0 over P2")
    right.set(xlabel="P2", ylabel="out2[0]", title="out2[0] over P2")
    right.set_yscale("symlog")
    left.legend()
    fig.suptitle("kalvex %s, N = %d observations" % (kalvex.__version__, n))
    fig.savefig(path, dpi=100)
    print("wrote %s" % path)


if __name__ == "__main__":
    main(*sys.argv[1:2])
