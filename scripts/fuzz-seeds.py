#!/usr/bin/env python3
"""Makes the seed corpora of the libFuzzer targets (fuzz/corpus/<target>/)
from the example decks and files; the output is committed.

    scripts/fuzz-seeds.py --bin build/bin

The signal-file seeds come from a korva run of examples/chain/korva.deck in
a scratch folder (--bin names the folder with korva).  Seeds are kept small:
files are cut to their first lines, signal files to their first points.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EX = os.path.join(ROOT, "examples")
OUT = os.path.join(ROOT, "fuzz", "corpus")


def read(*parts):
    with open(os.path.join(EX, *parts), "rb") as f:
        return f.read()


def head(data, n):
    return b"".join(data.splitlines(keepends=True)[:n])


def renamed(deck, old, new):
    return deck.replace(old.encode(), new.encode())


def text_der(data, keep):
    """A text signal file cut to its first `keep` points (count fixed)."""
    lines = data.splitlines(keepends=True)
    path = lines[1]
    lines[1] = path[:2] + b"%4d" % keep + path[6:]
    return b"".join(lines[: 2 + keep])


def binary_der(data, keep):
    """A binary signal file cut to its first `keep` point records."""
    out, at, rec = [], 0, 0
    while at + 4 <= len(data) and rec < 2 + keep:
        (n,) = struct.unpack_from("<i", data, at)
        body = bytearray(data[at + 4: at + 4 + n])
        if rec == 1:
            struct.pack_into("<i", body, 0, keep)
        out.append(struct.pack("<i", n) + bytes(body) + struct.pack("<i", n))
        at += n + 8
        rec += 1
    return b"".join(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    args = ap.parse_args()
    seeds = {}

    def add(target, name, data):
        seeds.setdefault(target, {})[name] = data

    # The list-directed reader: a plan byte, then a deck.
    for name, deck in [("korva", read("korva", "deck")), ("korva-ge", read("chain", "korva.deck")),
                       ("tamrel", read("chain", "tamrel.deck"))]:
        add("fuzz_listread", name, b"\x2a" + deck)
    # The card reader and the card-level readers: a plan byte, then a deck.
    add("fuzz_cards", "solba", b"\x00" + read("solba", "solba.deck").split(b"\n\n", 1)[1])
    add("fuzz_cards", "kivru", b"\x35" + read("kivru", "kivru.deck"))
    add("fuzz_cards", "nemrol", b"\x92" + read("nemrol", "nemrol.deck").split(b"\n\n", 1)[1])
    add("fuzz_cards", "wolpes", b"\x2d" + read("wolpes", "deck"))
    add("fuzz_cards", "pairs", b"\x00" + head(read("solba", "gr2.dat"), 20))
    # The runtime format interpreter: a layout, NUL, the bytes of the values.
    add("fuzz_format", "f1", b"(1X,F8.3,2X,3E12.4)\0abcdefgh12345678ABCDEFGH87654321ijklmnop")
    add("fuzz_format", "f2", b"(1H ,'R=',F7.4,I5/(2X,4(G12.5,:,','))\0\x01\x02\x03\x04\x05\x06\x07\x08")
    add("fuzz_format", "f3", b"(A,T10,ES12.3E3,TL4,1P,D14.6,L3)\0zzzzzzzz")
    # Phase-shift and cross-section files: the two files split at a NUL.
    add("fuzz_psread", "cu", head(read("korva", "cu_phase.dat"), 50) + b"\0" +
        head(read("korva", "cu_sigma0.dat"), 40) + b"\n")  # odd size: lin 1
    add("fuzz_psread", "ge", head(read("chain", "ge_phase.dat"), 50) + b"\0" +
        head(read("chain", "ge_sigma0.dat"), 40))
    # The absorption data file of the fit: a column byte, then the file.
    add("fuzz_avafile", "ge", b"\x03" + head(read("chain", "ge_kedge_measured.dat"), 60))
    add("fuzz_avafile", "cu", b"\x03" + head(read("tamrel_vk", "cu_synth.dat"), 60))
    # The minimiser's input.
    add("fuzz_minuit", "m1", b"fit\n 1 'A' 1.0 0.1\n 2 'B' 2.0 0.1 -5 5\n 3 'C' 3.0 0.0\n\n"
        b"MIGRAD\nHESSE\nMINOS\nEXIT\n")
    add("fuzz_minuit", "m2", b"title\n1,A,0.5,0.2\n2,B,1.5,0.2\n\nSET ERR 0.5\nSIMPLEX 200\nFIX 1\n"
        b"MIGRAD 500 1.E-6\nRELEASE 1\nIMPROVE\nSHOW PAR\nRETURN\n")
    add("fuzz_minuit", "nemrol", read("nemrol", "nemrol.deck").split(b"\n\n", 1)[0] + b"\n\nMIGRAD\nEND\n")
    # Measured spectra of quom and ribolt: a reader byte, the deck, NUL, the file.
    spec = head(read("quom", "ge_kedge_measured.dat"), 150)
    add("fuzz_measured", "quom", b"\x00" + renamed(read("quom", "quom.deck"), "ge_kedge_measured.dat",
                                                    "spectrum.dat") + b"\0" + spec)
    add("fuzz_measured", "ribolt", b"\x01" + renamed(read("ribolt", "ribolt.deck"), "ge_kedge_measured.dat",
                                                      "spectrum.dat") + b"\0" + spec)
    # tasbin decks.
    add("fuzz_tasbin", "cu", read("tasbin", "cu.deck"))
    add("fuzz_tasbin", "rutile", read("tasbin", "rutile.deck"))
    # wolpes's cluster file.
    add("fuzz_wolpes", "cu", read("wolpes", "cu_.ato"))
    # The radial programs: a program byte, the deck, NUL, the data file.
    solba = renamed(read("solba", "solba.deck").split(b"\n\n", 1)[1], "gr2.dat", "data.dat")
    add("fuzz_radial", "solba", b"\x00" + solba.split(b"\nSET", 1)[0] + b"\n\0" + head(read("solba", "gr2.dat"), 150))
    nemrol = read("nemrol", "nemrol.deck").split(b"\n\n", 1)[1]
    nemrol = renamed(nemrol, "ge_kedge_measured.dat", "data.dat").split(b"\nSET", 1)[0] + b"\n"
    add("fuzz_radial", "nemrol", b"\x01" + nemrol + b"\0" + spec)
    add("fuzz_radial", "kivru", b"\x02" + renamed(read("kivru", "kivru.deck"), "gr2.dat", "data.dat") + b"\0" +
        head(read("kivru", "gr2.dat"), 150))
    # dunev's g(r) file: a phase byte, then the file.
    add("fuzz_dunev", "cu", b"\x00" + read("dunev", "cu_gr.dat"))
    # The phase-shift viewer's file.
    add("fuzz_zendri", "cu", head(read("zendri", "cu.phs"), 120))
    add("fuzz_zendri", "ge", head(read("chain", "ge_phase.dat"), 120))
    # bertz's formula card.
    for f in [b"BaTiO3", b"Fe2O3", b"H2O", b"CuSO4", b"GeO2", b"Y1Ba2Cu3O7"]:
        add("fuzz_bertz", f.decode(), f)

    # Signal files from a korva run of the example chain (the order byte first:
    # 0 for g2, 1 for g3).
    korva = os.path.join(os.path.abspath(args.bin), "korva")
    if not os.access(korva, os.X_OK):
        print(f"fuzz-seeds: no {korva}: build korva first", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="korva_seeds_")
    try:
        shutil.copytree(os.path.join(EX, "chain"), work, dirs_exist_ok=True)
        with open(os.path.join(work, "korva.deck"), "rb") as deck:
            subprocess.run([korva], stdin=deck, cwd=work, stdout=subprocess.DEVNULL, check=True,
                           env=dict(os.environ, KORVA_THREADS="1", PATH="/nonexistent"))
        for name, order in [("GE_G21", 0), ("GE_G31P1G", 1)]:
            with open(os.path.join(work, name + ".der"), "rb") as f:
                add("fuzz_sigread", name + "_text", bytes([order]) + text_der(f.read(), 12))
            with open(os.path.join(work, name + ".DER"), "rb") as f:
                add("fuzz_sigread", name + "_binary", bytes([order]) + binary_der(f.read(), 12))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    for target, files in sorted(seeds.items()):
        d = os.path.join(OUT, target)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        for name, data in files.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        print(f"{target:16s} {len(files):3d} seeds {sum(len(v) for v in files.values()):7d} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
