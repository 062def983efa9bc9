#!/usr/bin/python3
"""Writes gr2.dat: the g(r) of two neighbour shells of a dense fcc metal
(12 at 2.55 A, sigma^2 0.006; 6 at 3.61 A, sigma^2 0.010, skewness 0.3) at
density 0.0847 atoms/A^3, on a continuum that rises to 1 from about 4.6 A,
on 0.01 A steps from 1.5 to 8 A, with Gaussian noise of standard deviation
1e-3 (fixed seed).  The shells are gamma distributions of r (skewness beta,
shape 4/beta^2), the first one the Gaussian limit; g(r) is their sum divided
by 4 pi rho r^2, plus the continuum."""
import math
import numpy as np

rho = 0.0847
shells = [(12.0, 2.55, 0.006, 0.0), (6.0, 3.61, 0.010, 0.3)]
r = np.round(np.arange(1.5, 8.0 + 1e-9, 0.01), 4)
g = 1 / (1 + np.exp(-(r - 4.6) / 0.1))
for n, R, s2, beta in shells:
    s = math.sqrt(s2)
    if beta == 0:
        d = n * np.exp(-0.5 * ((r - R) / s) ** 2) / (math.sqrt(2 * math.pi) * s)
    else:
        p = 4 / beta ** 2
        u = p + (r - R) * 2 / (beta * s)
        d = np.where(u > 0, 2 * n / (beta * s) * np.exp((p - 1) * np.log(np.maximum(u, 1e-300)) - u - math.lgamma(p)), 0.0)
    g += d / (4 * math.pi * rho * r ** 2)
g += np.random.default_rng(20231214).normal(0.0, 1e-3, r.size)
with open("gr2.dat", "w") as f:
    f.write("# r (A)   g(r): two shells on a continuum, noise 1e-3\n")
    for a, b in zip(r, g):
        f.write(f"{a:8.3f} {b:12.6f}\n")
