#!/usr/bin/python3
"""A plain brute force of wolpes' g4 enumeration, for side-by-side timing.

It reads a cluster file and enumerates the four-atom configurations that
wolpes' g4 search accepts around atom 1, with the same tests in the same
precision, and counts them; it builds no peak table.

    g4_brute.py CLUSTER.ato G4CUTOFF [EXPECTED_COUNT|-] [REPEATS]

The atoms are those within the cutoff of atom 1, in file order, with their
differences to atom 1 formed in single precision and widened.  A triple
J < K < L (file order) is accepted when
  - J-K and J-L are at most the cutoff apart,
  - each of the triangles 1-J-K, 1-J-L and 1-K-L has a perimeter of at most
    twice the cutoff,
  - the shortest of the three closed paths 1-J-L-K-1, 1-J-K-L-1 and
    1-K-J-L-1, rounded to single precision, is at most twice the cutoff.
Prints the count and the processor time of the enumeration (the file read
excluded); with EXPECTED_COUNT, exits 1 when the count differs.
"""
import sys
import time

import numpy as np


def read_cluster(path):
    """Atom numbers and single-precision coordinates of the atom records."""
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").split("\n")
    nlab = int(lines[3][1:6])
    numbers, xyz = [], []
    for rec in lines[5 + nlab:]:
        if not rec.strip():
            continue
        try:
            n = int(rec[1:6])
            x = [float(rec[13 + 10 * k:23 + 10 * k]) for k in range(3)]
        except ValueError:
            break
        numbers.append(n)
        xyz.append(x)
    return np.array(numbers), np.array(xyz, dtype=np.float32)


def enumerate_configurations(numbers, xyz, cutoff):
    rc = float(np.float32(cutoff))
    centre = xyz[numbers == 1][0]
    rel = (xyz[numbers != 1] - centre).astype(np.float32).astype(np.float64)
    d0 = np.sqrt(rel[:, 0] * rel[:, 0] + rel[:, 1] * rel[:, 1] + rel[:, 2] * rel[:, 2])
    keep = d0 <= rc
    rel, d0 = rel[keep], d0[keep]
    diff = rel[:, None, :] - rel[None, :, :]
    d = np.sqrt(diff[:, :, 0] * diff[:, :, 0] + diff[:, :, 1] * diff[:, :, 1] + diff[:, :, 2] * diff[:, :, 2])
    tri = ~(d0[:, None] + d0[None, :] + d > 2 * rc)
    full = tri & ~(d > rc)
    n = len(d0)
    count = 0
    for j in range(n):
        ks = np.nonzero(full[j, j + 1:])[0] + j + 1
        if len(ks) < 2:
            continue
        # Pairs K < L among the partners of J.
        a, b = np.triu_indices(len(ks), 1)
        k, l = ks[a], ks[b]
        ok = tri[k, l]
        k, l = k[ok], l[ok]
        djk, djl, dkl = d[j, k], d[j, l], d[k, l]
        p1 = d0[j] + djl + dkl + d0[k]
        p2 = d0[j] + djk + dkl + d0[l]
        p3 = d0[k] + djk + djl + d0[l]
        path = np.minimum(np.minimum(p1, p2), p3).astype(np.float32).astype(np.float64)
        count += int(np.count_nonzero(~(path > 2 * rc)))
    return count


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    numbers, xyz = read_cluster(sys.argv[1])
    cutoff = float(sys.argv[2])
    expected = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] != "-" else None
    repeats = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    times = []
    for _ in range(repeats):
        t0 = time.process_time()
        count = enumerate_configurations(numbers, xyz, cutoff)
        times.append(time.process_time() - t0)
    times.sort()
    print(f"atoms {len(numbers)} configurations {count} cpu_s median {times[len(times) // 2]:.4f} "
          f"min {times[0]:.4f}")
    if expected is not None and count != expected:
        print(f"expected {expected} configurations", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
