#!/usr/bin/env python3
"""Writes the small phase-shift and cross-section files of the reader tests.

Two atoms, l = 0..3, 30 energy points E = k^2 (Rydberg) on a uniform k
mesh; t = exp(i delta) sin(delta) with smooth model phase shifts; the files
hold complex conjugates (Im k = -1/free path).  Variants: one record per
line, the same records split over two or three lines, the last record cut,
an energy that comes back, and cross-section files with 4-decimal energies
or of another mesh.  Run in this folder: python3 make_phase_files.py
"""
import cmath
import math

NP, KMIN, KMAX, PATH = 30, 0.9, 3.3, 25.0


def k_of(e, kmin=KMIN, kmax=KMAX):
    return kmin + (kmax - kmin) * e / (NP - 1)


def delta(atom, l, k):
    return (1.1 - 0.3 * l) * math.exp(-0.15 * k) * (1.0 + 0.2 * (atom - 1)) + 0.05 * k


def records(kmin=KMIN, kmax=KMAX):
    out = []
    for e in range(NP):
        k = k_of(e, kmin, kmax)
        for atom in (1, 2):
            for l in range(4):
                d = delta(atom, l, k)
                t = (cmath.exp(1j * d) * math.sin(d)).conjugate()
                out.append([k * k, k, -1.0 / PATH, atom, l, t.real, t.imag])
    return out


def field(v):
    return str(v) if isinstance(v, int) else "%15.8E" % v


def one_line(r):
    return " ".join(field(v) for v in r) + "\n"


def write(name, text):
    with open(name, "w") as f:
        f.write(text)


recs = records()
write("ps_lines.dat", "# synthetic phase shifts, one record per line\n" +
      "".join(one_line(r) for r in recs))
# Split after 1..6 values, some records over three lines.
split = "# synthetic phase shifts, records split over lines\n"
for i, r in enumerate(recs):
    f = [field(v) for v in r]
    a = 1 + i % 6
    if i % 4 == 3 and a < 6:
        split += " ".join(f[:a]) + "\n" + " ".join(f[a:a + 1]) + "\n" + " ".join(f[a + 1:]) + "\n"
    else:
        split += " ".join(f[:a]) + "\n" + " ".join(f[a:]) + "\n"
write("ps_split.dat", split)
lines = [one_line(r) for r in recs]
lines[-1] = " ".join(field(v) for v in recs[-1][:6]) + "\n"
write("ps_cut.dat", "# synthetic phase shifts, last record cut\n" + "".join(lines))
# Point 3 carries the energy of point 1 again: 1st, 2nd, 1st, 4th, ...
per_point = 8
rec2 = [list(r) for r in recs]
for r in rec2[2 * per_point:3 * per_point]:
    r[0] = recs[0][0]
write("ps_recurring.dat", "# synthetic phase shifts, an energy that comes back\n" +
      "".join(one_line(r) for r in rec2))


def sigma(kmin=KMIN, kmax=KMAX, efmt="%15.8E"):
    s = "# synthetic cross sections\n"
    for e in range(NP):
        k = k_of(e, kmin, kmax)
        m = cmath.exp(2j * delta(1, 1, k)).conjugate()
        s += (efmt % (k * k)) + " 0.0 0.0 %15.8E 1.0E-4 %15.8E %15.8E\n" % (PATH, m.real, m.imag)
    return s


write("xs_lines.dat", sigma())
write("xs_4dec.dat", sigma(efmt="%.4f"))
write("xs_other.dat", sigma(kmin=0.95, kmax=3.35, efmt="%.4f"))
