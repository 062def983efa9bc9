#!/usr/bin/python3
"""The edge-fit residual (polynomial background, one arctangent step, one
Lorentzian and one Fano line, all under one Gaussian resolution in the
50-term convolution), minimised by iminuit: the oracle for the program's
minimum.

usage: nemrol_iminuit.py data emin emax start(13 numbers)
Parameters: step height, width, position; Lorentzian area, width, position;
Fano area, width, position, q; sigma; c0, c1.
Prints: fmin edm and the thirteen values."""
import sys

import numpy as np
from iminuit import Minuit

d = np.loadtxt(sys.argv[1], comments="#")
emin, emax = float(sys.argv[2]), float(sys.argv[3])
start = list(map(float, sys.argv[4:17]))
E, P = d[:, 0], d[:, 1]
E = np.where(E < 200, E * 1000, E)
below = np.nonzero(E < emin)[0]
jmin = below[-1] + 1 if below.size else 1
jmax = np.nonzero(E < emax)[0][-1]
Ew, Pw, E1 = E[jmin:jmax + 1], P[jmin:jmax + 1], E[0]

m = np.arange(1, 51)
wm = np.exp(-0.005 * m * m)
PI, S2P = 3.1415927, 2.5066283


def conv_peak(A, x0, w, sigma, q=None):
    e = sigma / w
    u = ((Ew - x0) / w)[:, None]
    t = (0.1 * e * m)[None, :]
    d = np.arctan(u + t) - np.arctan(u - t)
    if q is not None:
        d = (1 - q * q) * d + q * (np.log((u + t) ** 2 + 1) - np.log((u - t) ** 2 + 1))
    return A * 0.01 / (S2P * PI * sigma) * (m * wm * d).sum(axis=1)


def conv_step(A, x0, w, sigma):
    e = sigma / w
    u = ((Ew - x0) / w)[:, None]
    t = (0.1 * e * m)[None, :]
    s = np.arctan(u[:, 0]) + (wm * (np.arctan(u + t) + np.arctan(u - t))).sum(axis=1)
    return A * (0.5 + 0.012698727 * s)


def f(a1, w1, e1, a2, w2, e2, a3, w3, e3, q3, sigma, c0, c1):
    model = c0 + c1 * (Ew - E1 + 0.01)
    model = model + conv_step(a1, e1, w1, sigma) + conv_peak(a2, e2, w2, sigma) + conv_peak(a3, e3, w3, sigma, q3)
    return float(np.sum((model - Pw) ** 2))


names = ["a1", "w1", "e1", "a2", "w2", "e2", "a3", "w3", "e3", "q3", "sigma", "c0", "c1"]
mi = Minuit(f, *start, name=names)
mi.errordef = 1e-6
mi.limits = [(0.5, 2), (0.5, 4), (8970, 8990), (0.5, 5), (0.5, 5), (8975, 8995), (0.3, 5), (0.5, 6),
             (8985, 9000), (-2, 2), (0.3, 3), (-1, 1), (-0.01, 0.01)]
mi.migrad()
mi.hesse()
print(mi.fval, mi.fmin.edm, *mi.values)
