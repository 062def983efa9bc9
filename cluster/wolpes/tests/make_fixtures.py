#!/usr/bin/python3
"""Cluster files and brute-force peak tables for the wolpes tests.

Run with Debian's python3 (numpy) from this folder:  /usr/bin/python3 make_fixtures.py
It writes, into fixtures/:
  cu6.ato, cu10.ato   fcc Cu (a = 3.615 A) clusters of radius 6 and 10 A
  si6.ato             diamond Si (a = 5.431 A), radius 6 A
  nacl6.ato           rock-salt NaCl (a = 5.64 A) around Na, radius 6 A, two labels
  cudis.ato           Cu radius 6 A with seeded random displacements (sigma 0.05 A)
  *.oracle            the peaks of each cluster found by plain enumeration:
    G2 <label> <mean distance> <count> <population variance>
    G3 <count> <r1> <r2> <r3> <theta> then three vertices "opp:label:central"
  cu10.g4count        accepted four-atom configurations of cu10 per g4 cutoff
  cu10.g4shapes       for g4 cutoffs 6 and 7 A: the configurations of cu10
                      grouped by shape ("<cutoff> <count> <sextet in mA>", the
                      sextet d12 d13 d23 d14 d24 d34 smallest over the orders
                      of atoms 2, 3, 4)
The cluster files follow the layout the cluster builder writes: the tree mark
of every atom record is a NUL byte.
"""
import itertools
import os

import numpy as np

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def lattice(basis, a, radius, labels):
    """All sites of a cubic lattice (conventional cell a, basis in cell
    fractions with labels) within `radius` of the origin, which is a site."""
    n = int(np.ceil(radius / a)) + 1
    pts, labs = [], []
    for i, j, k in itertools.product(range(-n, n + 1), repeat=3):
        for b, lab in zip(basis, labels):
            p = (np.array([i, j, k]) + np.array(b)) * a
            if np.linalg.norm(p) <= radius + 1e-6:
                pts.append(p)
                labs.append(lab)
    pts = np.array(pts)
    order = np.lexsort((pts[:, 2], pts[:, 1], pts[:, 0], np.round(np.linalg.norm(pts, axis=1), 6)))
    return pts[order], [labs[i] for i in order]


def write_ato(path, name, pts, labs, bond, label_table, cutoff, shift=None):
    """label_table: list of (label, neighbour count, Z, (exc, neu, nbr))."""
    xyz = pts if shift is None else pts + shift
    xyz = np.round(xyz, 5)
    nat = len(pts)
    # Bonds from the ideal positions (the cluster builder's bond rule).
    d = np.linalg.norm(pts[:, None, :] - pts[None, :, :], axis=2)
    centre = xyz.mean(axis=0)
    rfar = 1.001 * np.max(np.linalg.norm(xyz - centre, axis=1))
    with open(path, "wb") as f:
        def rec(s):
            f.write(s.encode("latin-1") + b"\n")
        rec(" CRYSTAL    %-20s" % name)
        rec(" CENTRO DEL CLUSTER  %10.5f%10.5f%10.5f" % tuple(centre))
        rec(" DISTANZA DI CUTOFF  %10.5f%10.5f" % (rfar, cutoff))
        rec(" %5d  SIMBOLI" % len(label_table))
        for lab, nv, z, fasi in label_table:
            rec(" %5s  %2d VICINI   Z=%3d    FASI: %5d%5d%5d" % (lab, nv, z, *fasi))
        rec("")
        for i in range(nat):
            nb = [j + 1 for j in range(nat) if j != i and d[i, j] <= bond]
            line = " %5d  %5s%10.5f%10.5f%10.5f \x00   %3d" % (i + 1, labs[i], *xyz[i], len(nb))
            line += "".join("%5d" % j for j in nb)
            rec(line)
    return xyz


def read_back(xyz):
    # Distances as the program sees them: single-precision coordinates.
    return xyz.astype(np.float32).astype(np.float64)


def clusters_of(values, tol):
    """Representative of every value: values closer than tol chain together."""
    order = np.argsort(values)
    rep = np.empty(len(values))
    start = 0
    for n in range(1, len(order) + 1):
        if n == len(order) or values[order[n]] - values[order[n - 1]] > tol:
            idx = order[start:n]
            rep[idx] = values[idx].mean()
            start = n
    return rep


def oracle(path, xyz, labs, rmax, shells=None, g3=True):
    x = read_back(xyz)
    r0 = np.linalg.norm(x - x[0], axis=1)
    lines = []
    # g2: atoms within rmax grouped by label and distance (or by ideal shell).
    inside = [i for i in range(1, len(x)) if r0[i] <= rmax]
    key = shells if shells is not None else np.round(clusters_of(r0, 1e-3), 4)
    groups = {}
    for i in inside:
        groups.setdefault((labs[i], key[i]), []).append(r0[i])
    for (lab, _), ds in sorted(groups.items(), key=lambda kv: np.mean(kv[1])):
        ds = np.array(ds)
        lines.append("G2 %s %.6f %d %.9e" % (lab.strip(), ds.mean(), len(ds), ds.var()))
    # g3: triangles (central atom, j, k) within rmax, grouped by their
    # vertices' opposite sides, labels and which vertex is central.
    d = np.linalg.norm(x[:, None, :] - x[None, :, :], axis=2)
    classes = {}
    for a, b in itertools.combinations(inside if g3 else [], 2):
        s = (r0[a], r0[b], d[a, b])
        if max(s) > rmax or sum(s) > 2 * rmax:
            continue
        verts = [(d[a, b], labs[0].strip(), 1), (r0[b], labs[a].strip(), 0), (r0[a], labs[b].strip(), 0)]
        desc = tuple(sorted((int(round(o * 1000)), l, c) for o, l, c in verts))
        r = sorted(s)
        cth = (r[0] ** 2 + r[1] ** 2 - r[2] ** 2) / (2 * r[0] * r[1])
        th = np.degrees(np.arccos(np.clip(cth, -1, 1)))
        classes.setdefault(desc, []).append((r[0], r[1], r[2], th))
    for desc, tri in sorted(classes.items()):
        t = np.array(tri)
        m = t.mean(axis=0)
        lines.append("G3 %d %.6f %.6f %.6f %.5f " % (len(t), *m) +
                     " ".join("%d:%s:%d" % v for v in desc))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def g4_count(xyz, rc, shapes=None):
    """Configurations (1, j, k, l) that pass the enumeration's tests; with
    `shapes` (a dict) also their count per shape."""
    x = read_back(xyz)
    rel = (x[1:] - x[0]).astype(np.float32).astype(np.float64)
    d0 = np.linalg.norm(rel, axis=1)
    keep = d0 <= rc
    rel, d0 = rel[keep], d0[keep]
    d = np.linalg.norm(rel[:, None, :] - rel[None, :, :], axis=2)
    n = len(d0)
    total = 0
    for j in range(n):
        for k in range(j + 1, n):
            if d[j, k] > rc or d0[j] + d0[k] + d[j, k] > 2 * rc:
                continue
            l = np.arange(k + 1, n)
            ok = (d[j, l] <= rc) & (d0[j] + d0[l] + d[j, l] <= 2 * rc) & (d0[k] + d0[l] + d[k, l] <= 2 * rc)
            p = np.minimum.reduce([d0[j] + d[j, l] + d[k, l] + d0[k], d0[j] + d[j, k] + d[k, l] + d0[l],
                                   d0[k] + d[j, k] + d[j, l] + d0[l]]).astype(np.float32)
            acc = ok & (p.astype(np.float64) <= 2 * rc)
            total += int(np.count_nonzero(acc))
            if shapes is not None:
                for m in l[acc]:
                    shapes[canonical(d0, d, (j, k, m))] = shapes.get(canonical(d0, d, (j, k, m)), 0) + 1
    return total


def canonical(d0, d, v):
    """The smallest sextet (in mA) over the orders of three atoms."""
    best = None
    for a, b, c in itertools.permutations(v):
        s = tuple(int(round(x * 1000)) for x in (d0[a], d0[b], d[a, b], d0[c], d[a, c], d[b, c]))
        if best is None or s < best:
            best = s
    return best


def main():
    os.makedirs(OUT, exist_ok=True)
    fcc = [(0, 0, 0), (0.5, 0.5, 0), (0.5, 0, 0.5), (0, 0.5, 0.5)]
    cu_tab = [("   Cu", 12, 29, (1, 2, 2))]
    for size in (6, 10):
        pts, labs = lattice(fcc, 3.615, size, ["   Cu"] * 4)
        xyz = write_ato(os.path.join(OUT, "cu%d.ato" % size), "Cu fcc 3.615", pts, labs, 2.6, cu_tab, size)
        if size == 6:
            oracle(os.path.join(OUT, "cu6.oracle"), xyz, labs, 6.0)
        else:
            with open(os.path.join(OUT, "cu10.g4count"), "w") as f:
                for rc in (6, 7, 8, 9, 10):
                    f.write("%d %d\n" % (rc, g4_count(xyz, float(np.float32(rc)))))
            with open(os.path.join(OUT, "cu10.g4shapes"), "w") as f:
                for rc in (6, 7):
                    shapes = {}
                    g4_count(xyz, float(np.float32(rc)), shapes)
                    for key, n in sorted(shapes.items()):
                        f.write("%d %d %s\n" % (rc, n, " ".join(str(x) for x in key)))

    diamond = fcc + [(x + 0.25, y + 0.25, z + 0.25) for x, y, z in fcc]
    pts, labs = lattice(diamond, 5.431, 6, ["   Si"] * 8)
    xyz = write_ato(os.path.join(OUT, "si6.ato"), "Si diamond 5.431", pts, labs, 2.5,
                    [("   Si", 4, 14, (1, 2, 3))], 6)
    oracle(os.path.join(OUT, "si6.oracle"), xyz, labs, 6.0)

    rocksalt = fcc + [(x + 0.5, y, z) for x, y, z in fcc]
    pts, labs = lattice(rocksalt, 5.64, 6, ["   Na"] * 4 + ["   Cl"] * 4)
    xyz = write_ato(os.path.join(OUT, "nacl6.ato"), "NaCl rock salt 5.64", pts, labs, 2.9,
                    [("   Na", 6, 11, (1, 2, 3)), ("   Cl", 6, 17, (0, 4, 5))], 6)
    oracle(os.path.join(OUT, "nacl6.oracle"), xyz, labs, 6.0)

    # Disordered Cu: seeded displacements, clipped so that every distance
    # stays within 0.2 A of its shell (EPSILON 0.4 then groups by shell).
    pts, labs = lattice(fcc, 3.615, 6, ["   Cu"] * 4)
    rng = np.random.default_rng(20261214)
    shift = np.clip(rng.normal(0.0, 0.05, pts.shape), -0.1, 0.1)
    shift[0] = 0.0
    xyz = write_ato(os.path.join(OUT, "cudis.ato"), "Cu disordered", pts, labs, 2.6, cu_tab, 6, shift)
    ideal = np.round(np.linalg.norm(pts, axis=1), 4)
    r = np.linalg.norm(read_back(xyz) - read_back(xyz)[0], axis=1)
    assert np.max(np.abs(r - ideal)) < 0.2
    oracle(os.path.join(OUT, "cudis.oracle"), xyz, labs, 4.0, shells=ideal, g3=False)


if __name__ == "__main__":
    main()
