#!/usr/bin/env python3
"""Writes cu_gr.dat: a model radial distribution function of fcc copper
(a = 3.61 A) around one atom, its first two shells as Gaussians:
12 neighbours at 2.5527 A (sigma 0.085 A) and 6 at 3.61 A (sigma 0.10 A),
tabulated from 2.00 to 4.20 A in steps of 0.02 A, so that
4 pi rho r^2 g(r) integrates to the coordination numbers
(rho = 4 / a^3 atoms per cubic Angstrom)."""
import math

A = 3.61
RHO = 4.0 / A**3
SHELLS = [(12.0, 2.5527, 0.085), (6.0, 3.61, 0.10)]

with open("cu_gr.dat", "w") as out:
    for i in range(111):
        r = 2.0 + 0.02 * i
        dens = sum(n / (s * math.sqrt(2 * math.pi)) * math.exp(-0.5 * ((r - r0) / s) ** 2)
                   for n, r0, s in SHELLS)
        out.write(f"{r:8.4f} {dens / (4 * math.pi * RHO * r * r):12.6e}\n")
