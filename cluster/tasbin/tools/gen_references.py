#!/usr/bin/python3
"""Independent references for the TASBIN tests, written into ../tests/:

- ref/<case>.nbr: for every atom of a unit cell (fractional position modulo
  1), its neighbours (vector to the neighbouring image in Angstrom, and the
  distance) from ase.neighborlist;
- decks/rutile.deck: a SYM deck for rutile whose 16 symmetry operations come
  from spglib's database, and ref/rutile.pos, the six positions of
  ase.spacegroup.crystal modulo 1.

Run under /usr/bin/python3 from this folder:  ./gen_references.py
"""
import os

import numpy as np
import spglib
from ase import Atoms
from ase.build import bulk
from ase.neighborlist import neighbor_list
from ase.spacegroup import crystal

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")


def write_nbr(name, atoms, cutoff):
    i, j, S, d = neighbor_list("ijSd", atoms, cutoff, self_interaction=False)
    cell = np.array(atoms.cell)
    pos = atoms.positions
    frac = np.round(atoms.get_scaled_positions(wrap=False) % 1.0, 5) % 1.0
    with open(os.path.join(TESTS, "ref", name + ".nbr"), "w") as out:
        out.write("# atoms %d pairs %d\n" % (len(atoms), len(i)))
        for a in range(len(atoms)):
            out.write("ATOM %.5f %.5f %.5f\n" % tuple(frac[a]))
            rows = []
            for k in np.nonzero(i == a)[0]:
                p = pos[j[k]] + S[k] @ cell - pos[a]
                rows.append((round(d[k], 4), tuple(np.round(p, 5))))
            for dd, p in sorted(rows):
                out.write("N %.5f %.5f %.5f %.4f\n" % (p[0], p[1], p[2], dd))


def op_text(row):
    terms = ""
    for t, letter in enumerate("xyz"):
        v = int(round(row[t]))
        terms += {1: " " + letter, -1: "-" + letter, 0: "  "}[v]
    return terms


def rutile():
    hall = next(h for h in range(1, 531) if spglib.get_spacegroup_type(h)["number"] == 136)
    sym = spglib.get_symmetry_from_database(hall)
    rots, trans = sym["rotations"], sym["translations"]
    assert len(rots) == 16
    a, c, u = 4.594, 2.959, 0.3053
    lines = ["SYM", "rutile TiO2", "E", "%g %g" % (a, c), "2",
             "1 'Ti' 0.0 0.0 0.0 6 0.0 1.2",
             "2 ' O' %g %g 0.0 3 -1.0 0.9" % (u, u),
             "1", "0 0 0", str(len(rots))]
    for n, (r, t) in enumerate(zip(rots, trans), 1):
        txt = " ".join("'%s'" % op_text(r[k]) for k in range(3))
        lines.append("%d %s %g %g %g" % (n, txt, t[0], t[1], t[2]))
    lines += ["NNN", "1", "'Ti' ' O' 2.1", "4.0", "ru", "1 1", "0.01",
              "1", "0", "0.0 0.0", "3 0.5 40.0 0.1", "4 -1", "'N' 1 30.0 20.0 'N' 'N' 'Y'"]
    with open(os.path.join(TESTS, "decks", "rutile.deck"), "w") as out:
        out.write("\n".join(lines) + "\n")
    at = crystal(["Ti", "O"], basis=[(0, 0, 0), (u, u, 0)], spacegroup=136,
                 cellpar=[a, a, c, 90, 90, 90])
    with open(os.path.join(TESTS, "ref", "rutile.pos"), "w") as out:
        for s, f in zip(at.get_chemical_symbols(), at.get_scaled_positions() % 1.0):
            out.write("%s %.5f %.5f %.5f\n" % (s, f[0], f[1], f[2]))
    write_nbr("rutile", at, {("Ti", "O"): 2.1})


def main():
    write_nbr("cu", bulk("Cu", "fcc", a=3.615, cubic=True), 2.6)
    nacl = crystal(["Na", "Cl"], basis=[(0, 0, 0), (0.5, 0.5, 0.5)], spacegroup=225,
                   cellpar=[5.64, 5.64, 5.64, 90, 90, 90])
    write_nbr("nacl", nacl, {("Na", "Cl"): 3.0})
    write_nbr("si", bulk("Si", "diamond", a=5.431, cubic=True), 2.5)
    write_nbr("zn", bulk("Zn", "hcp", a=2.665, c=4.947), 2.95)
    rutile()


if __name__ == "__main__":
    main()
