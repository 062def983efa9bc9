#!/usr/bin/python3
"""The decomposition residual of two distribution peaks, minimised by
iminuit: the oracle for the program's minimum.

usage: solba_iminuit.py data rho rmin rmax  start(8 numbers)
Parameters: N1 s2_1 R1 (Gaussian), N2 s2_2 R2 beta2 (gamma-like).
Prints: fmin edm and the seven values."""
import math
import sys

import numpy as np
from iminuit import Minuit

data = np.loadtxt(sys.argv[1], comments="#")
rho, rmin, rmax = map(float, sys.argv[2:5])
start = list(map(float, sys.argv[5:12]))
r, g = data[:, 0], data[:, 1]
# The fit window: from the point after the last one below rmin (never the
# first point) to the last one below rmax.
below = np.nonzero(r < rmin)[0]
jmin = below[-1] + 1 if below.size else 1
jmax = np.nonzero(r < rmax)[0][-1]
rw, gw = r[jmin:jmax + 1], g[jmin:jmax + 1]


def shell(n, s2, R, beta):
    s = math.sqrt(s2)
    if beta <= 0.001:
        m = (rw - R) / s
        d = np.where(np.abs(m) < 6, n * np.exp(-m * m / 2) / (math.sqrt(2 * math.pi) * s), 0.0)
    else:
        p = 4 / beta ** 2
        ok = (rw > R - 2 * s / beta) & (np.abs(rw - R) <= 6 * s)
        u = np.where(ok, p + (rw - R) * 2 / (beta * s), 1.0)
        L = (p - 1) * np.log(u) - u - math.lgamma(p)
        d = np.where(ok & (L > -70), 2 * n / (beta * s) * np.exp(L), 0.0)
        d = np.where(d < 1e-6, 0.0, d)
    return d / (4 * math.pi * rho * rw ** 2)


def f(n1, s1, r1, n2, s2, r2, b2):
    q = shell(n1, s1, r1, 0.0) + shell(n2, s2, r2, b2)
    return float(np.sum((q - gw) ** 2))


m = Minuit(f, *start, name=["n1", "s1", "r1", "n2", "s2", "r2", "b2"])
m.errordef = 1e-6
m.limits = [(5, 20), (0.001, 0.05), (2.3, 2.8), (1, 12), (0.001, 0.05), (3.3, 3.9), (0.01, 0.8)]
m.migrad()
m.hesse()
print(m.fval, m.fmin.edm, *m.values)
