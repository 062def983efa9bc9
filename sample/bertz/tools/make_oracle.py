#!/usr/bin/python3
"""Writes tests/xraylib_cs_total.txt: total mass attenuation coefficients
(cm2/g) of python3-xraylib (CS_Total) at energies above 4 keV, away from the
absorption edges, for a dozen elements.  bertz's tests compare its McMaster
cross-sections with them (an independent compilation: a few per cent apart).
Run by a developer:

    /usr/bin/python3 sample/bertz/tools/make_oracle.py > sample/bertz/tests/xraylib_cs_total.txt
"""
import xraylib

ELEMENTS = (13, 22, 26, 29, 32, 40, 47, 50, 56, 64, 74, 79, 82, 92)
ENERGIES_KEV = (4.5, 6.0, 8.5, 12.0, 17.0, 23.0, 33.0, 45.0, 55.0, 70.0)
SHELLS = (xraylib.K_SHELL, xraylib.L1_SHELL, xraylib.L2_SHELL, xraylib.L3_SHELL)
# The McMaster fits know one M edge: stay 1.5 keV above the M1 edge, where the
# M sub-edges are left behind.

print("# Z  E(eV)  CS_Total(cm2/g) of xraylib %s" % xraylib.__version__)
for z in ELEMENTS:
    edges = []
    for s in SHELLS:
        try:
            edges.append(xraylib.EdgeEnergy(z, s))
        except ValueError:
            pass
    try:
        m1 = xraylib.EdgeEnergy(z, xraylib.M1_SHELL)
    except ValueError:
        m1 = 0.0
    taken = 0
    for e in ENERGIES_KEV:
        if any(abs(e - x) < 0.5 for x in edges) or e < m1 + 1.5:
            continue
        print("%d %.1f %.6g" % (z, e * 1000.0, xraylib.CS_Total(z, e)))
        taken += 1
        if taken == 5:
            break
