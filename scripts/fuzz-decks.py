#!/usr/bin/env python3
"""Runs every program on damaged copies of its example decks and files.

Each case is one damage to one example run, described by a small JSON
object, and runs in a scratch copy of the example folder with a time limit.
The damage classes:

  outname  an input file renamed to the name of one of the run's own output
           files (plain, or as "./name"), the deck or argument changed to match;
           the long run and --systematic try every output name of the clean
           run without a blank in it under every input
  stdinname the deck itself in a file named like one of the run's outputs
           (every output name of the clean run), the program run with that
           file as standard input (not a pipe); the viewers, which take the
           file name as their argument, get it on standard input instead
  huge     a finite extreme value (1e30, 2147483648, -1, 1e-30, 0, and the
           ends of a 4-byte integer 2147483647 and -2147483648) in one
           numeric field of the deck or of a data file; signal files too,
           header words and point records of the binary edition included
  special  a FIFO, or a link to /dev/zero, under an input name (signal files
           and the names a program builds from the deck included)
  order    records of a data file out of order: two neighbours swapped, one
           doubled, or all reversed (energies, distances, wave numbers)
  misc     the older random damage: cards cut, deleted, doubled or swapped,
           nan/inf/text/1e39 in a field, files truncated or bit-flipped,
           binary record markers broken
  intmin   -2147483648 in every integer field of the deck, one at a time
           (meant for the sanitizer build: a negation or absolute value of
           it overflows, which UBSan reports)
  closedout the example run with its standard output closed (as ">&-"
           does) or open only for reading (as "1</dev/null" does), or its
           standard input, or its standard error closed
  outkind  one output name of the clean run (every one in turn) made a
           folder, a FIFO, a link into a missing folder or a link to a
           folder, the clean run's files present as the results of an
           earlier run
  extreme  1e308, -1e308 or 1.4e-45 (a single-precision denormal) in one
           numeric field of the deck, every field in turn

A case fails on:
  crash     a signal, an exit status other than 0 and 1, or a sanitizer report
            (AddressSanitizer ends with 86, UBSan with 87 and "runtime error:")
  hang      the time limit
  nonfinite nan/inf/Infinity as a number in the report or a file the run
            wrote, with exit status 0
  input     an input file whose content changed during the run (every file
            of the folder that is not one of the clean run's outputs, and the
            renamed input of an outname case, is hashed before and after)
  error0    exit status 0 after an error line (" !!! ERROR", " *** ERROR" ...)
  accepted  a stdinname case that is not refused (exit status 0); an outname
            run may end 0, as its outputs may be named after the renamed input
  leftover  an outname or stdinname case refused (exit status 1) that leaves a
            file the folder did not hold before, or rewrote one (the row's
            warning file, "log", excepted); an outkind case refused that
            changed the folder in any way (a file added, rewritten even with
            its old content, or removed; the folder, FIFO or link under the
            output name changed; a file written into the folder); a
            closedout case refused that left or rewrote a file (standard
            output closed: any file at all)
  accepted  besides, an outkind case not refused (exit status 0)
  differs   a closedout case run to exit status 0 whose files are not all
            the clean run's (CPU times in .out files masked)
  silent    a closedout case with standard output closed refused without a
            line on standard error naming the reason ("Bad file descriptor")
  netstop   an extreme case stopped by the output net (" !!! ERROR: A
            NON-FINITE NUMBER WOULD BE WRITTEN TO FILE ..." or "... ON
            STANDARD OUTPUT"), not by the check of the card that took the
            value
  asterisks an extreme case that wrote a field of asterisks (a number too
            wide for its field) into a file or into the stop message: a line
            with "**" whose shape (numbers masked) no line of the clean run's
            file has
An extreme case fails besides (nonfinite) on nan/inf/Infinity in any file
it wrote or in its stop message, whatever its exit status.

Usage:
  scripts/fuzz-decks.py --bin build-san/bin                 long campaign
        [--budget SECONDS] [--max-cases N] [--seed S] [--jobs J] [--program P ...]
        [--record FILE.jsonl] [--markdown FILE.md]
  scripts/fuzz-decks.py --bin build/bin --short             the short fixed set (ctest)
  scripts/fuzz-decks.py --bin build-san/bin --systematic --classes stdinname,outname,intmin
        every name clash and every INT_MIN card of every program, nothing random
  scripts/fuzz-decks.py --bin build/bin --jobs 3 --systematic --classes closedout,outkind,extreme
        every closed standard descriptor, output kind and extreme deck value
  scripts/fuzz-decks.py --bin build/bin --replay FILE       rerun the cases of FILE
  scripts/fuzz-decks.py --list --short                      print the cases, run nothing

--classes takes class names apart or joined by commas. --replay reads every
line of FILE that holds a JSON case (a line of a --record file, or a
reproducer line of a findings report). --open FILE names
cases still expected to fail (same format): they are reported, not counted,
and one that passes is pointed out so it can leave the list.

Exit status 1 when any case not on the open list fails (each is printed with
its case line; --keep keeps the scratch folders), else 0.
"""
import argparse
import concurrent.futures as cf
import hashlib
import json
import math
import os
import random
import re
import resource
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EX = os.path.join(ROOT, "examples")

# One row a program run: example folder, deck on standard input (None: no
# deck), command-line arguments, the runs that first make the inputs the deck
# needs, the input files the deck (or the arguments) name, the input names
# the program builds itself, and the data files whose records may be damaged.
# Optional: "counts" and "intmin", deck fields (card, field, from 0) that the
# short set sets to the ends of a 4-byte integer and to -2147483648; "clash",
# (input, output name) pairs the short set renames besides its own picks;
# "short", the only classes of the short set; "repeats", the row whose deck
# this one repeats with other files (its deck-only cases are that row's);
# "log", the warning file every stop but a name clash is copied into: a run
# the clash did not stop (a renamed signal file refused for its name) may
# leave it.  "closedout" (standard descriptors), "outkind" ((output name,
# kind) pairs) and "extreme" ((card, field, value)), the cases of those
# classes the short set runs.
PROGRAMS = {
    "korva": dict(exe="korva", folder="korva", deck="deck",
                  inputs=["cu_phase.dat", "cu_sigma0.dat"],
                  data=["cu_phase.dat", "cu_sigma0.dat"],
                  closedout=[1, "1r"], outkind=[("CU_VQ.gnu", "dir")],
                  extreme=[(7, 0, "1e308"), (11, 6, "3e38"), (7, 0, "1.0")]),
    "korva-ge": dict(exe="korva", folder="chain", deck="korva.deck",
                     inputs=["ge_phase.dat", "ge_sigma0.dat"],
                     data=["ge_phase.dat", "ge_sigma0.dat"]),
    "tamrel": dict(exe="tamrel", folder="chain", deck="tamrel.deck",
                   pre=[("korva", "korva.deck")],
                   inputs=["ge_kedge_measured.dat", "GE_G21.DER", "GE_G22.DER", "GE_G31TGA.DER"],
                   data=["ge_kedge_measured.dat", "GE_G21.DER", "GE_G22.DER", "GE_G31TGA.DER"],
                   counts=[(23, 0), (37, 0), (45, 0)], intmin=[(15, 0)],
                   closedout=[1, 2], outkind=[("absge_.dat", "dir")],
                   extreme=[(39, 1, "1e308")], log=["tamrel.wrn"]),
    # The same fit from the text edition of the signal files.
    "tamrel-text": dict(exe="tamrel", folder="chain", deck="tamrel.deck",
                        pre=[("korva", "korva.deck")],
                        deck_sub=[(".DER", ".der")],
                        inputs=["GE_G21.der", "GE_G22.der", "GE_G31TGA.der"],
                        data=["GE_G21.der", "GE_G31TGA.der"], short=["special", "files"],
                        repeats="tamrel",
                        log=["tamrel.wrn"]),
    "bertz": dict(exe="bertz", folder="bertz", deck="deck",
                  closedout=[1], outkind=[("fort.49", "fifo")], extreme=[(1, 0, "1e308")]),
    "tasbin": dict(exe="tasbin", folder="tasbin", deck="cu.deck",
                   built=["cu .ato", "cu .leg"],
                   extreme=[(3, 0, "1e308"), (3, 0, "1.4e-45")]),
    "tasbin-rutile": dict(exe="tasbin", folder="tasbin", deck="rutile.deck",
                          built=["ru .ato", "ru .leg"]),
    "wolpes": dict(exe="wolpes", folder="wolpes", deck="deck", built=["cu_.ato"],
                   data=["cu_.ato"], outkind=[("cu_.zpk", "dirlink")],
                   extreme=[(1, 0, "1e308")]),
    "dunev": dict(exe="dunev", folder="dunev", deck="deck",
                  inputs=["cu_phase.dat", "cu_sigma0.dat", "cu_gr.dat"],
                  data=["cu_gr.dat", "cu_phase.dat", "cu_sigma0.dat"],
                  outkind=[("fort.91", "dir")], extreme=[(7, 1, "1e308")]),
    "tamrel_vk": dict(exe="tamrel_vk", folder="tamrel_vk", deck="tamrel_vk.deck",
                      pre=[("korva", "korva.deck")],
                      inputs=["cu_synth.dat", "CU_G21.DER", "CU_G22.DER"],
                      data=["cu_synth.dat", "CU_G21.DER", "CU_G22.DER"],
                      counts=[(23, 0), (37, 0), (45, 0), (46, 0)], intmin=[(12, 0), (14, 0)],
                      clash=[("CU_G21.DER", "tamrel.wrn")], closedout=[1],
                      outkind=[("abscu_.gnu", "fifo")], extreme=[(58, 0, "1e308")],
                      log=["tamrel.wrn"]),
    "solba": dict(exe="solba", folder="solba", deck="solba.deck",
                  inputs=["gr2.dat"], data=["gr2.dat"],
                  closedout=[1, 0], outkind=[("cu2.SDK", "fifo")], extreme=[(18, 0, "1e308")]),
    "kivru": dict(exe="kivru", folder="kivru", deck="kivru.deck",
                  inputs=["gr2.dat", "cu2.TAI"], data=["gr2.dat", "cu2.TAI"],
                  clash=[("gr2.dat", "fort.43")], closedout=[1],
                  outkind=[("cmp.ndr", "dangling")]),
    "nemrol": dict(exe="nemrol", folder="nemrol", deck="nemrol.deck",
                   inputs=["ge_kedge_measured.dat"], data=["ge_kedge_measured.dat"],
                   closedout=[1, 0, 2], extreme=[(25, 0, "1e308")]),
    "quom": dict(exe="quom", folder="quom", deck="quom.deck",
                 inputs=["ge_kedge_measured.dat"], data=["ge_kedge_measured.dat"],
                 extreme=[(1, 0, "1.4e-45")]),
    "ribolt": dict(exe="ribolt", folder="ribolt", deck="ribolt.deck",
                   inputs=["ge_kedge_measured.dat"], data=["ge_kedge_measured.dat"]),
    "zendri": dict(exe="zendri", folder="zendri", deck=None, args=["cu.phs"],
                   inputs=["cu.phs"], data=["cu.phs"], closedout=[1, 0]),
    "zendri_gp": dict(exe="zendri_gp", folder="zendri", deck=None, args=["cu.phs"],
                      inputs=["cu.phs"], data=["cu.phs"]),
}
CLASSES = ["outname", "huge", "special", "order", "misc", "stdinname", "intmin",
           "closedout", "outkind", "extreme"]
# The classes whose every case is a name clash the run must refuse.
CLASH = ("outname", "stdinname")
# The ways a case fails, in the order the findings count them.
KINDS = ["crash", "hang", "nonfinite", "input", "error0", "accepted", "leftover",
         "differs", "silent", "netstop", "asterisks"]
INT_MIN = "-2147483648"
# The extreme values: the ends of double precision, far outside single
# precision, and the smallest single-precision denormal.
EXTREME = ["1e308", "-1e308", "1.4e-45"]
# What an output name becomes in an outkind case: an empty folder, a FIFO,
# a link into a missing folder, a link to an (empty) folder.
OUTKINDS = ["dir", "fifo", "dangling", "dirlink"]
OUTKIND_WHAT = {"dir": "a folder", "fifo": "a FIFO", "dangling": "a link into a missing folder",
                "dirlink": "a link to a folder"}
# The folder the dirlink case links to, and the missing one of dangling.
LINKED_DIR, MISSING_DIR = "fuzz_linked_dir", "fuzz_missing_dir"
# The time the earlier results of an outkind case bear (2000-01-01).
EARLIER_NS = 946_684_800 * 10**9
# The standard descriptors a closedout case closes ("1r": standard output
# open only for reading).
STD_NAMES = {0: "standard input closed", 1: "standard output closed", 2: "standard error closed",
             "1r": "standard output read-only"}
# The output net's stop (" TO FILE ..." or " ON STANDARD OUTPUT"): the last
# guard, never the message.
NET_STOP = b"A NON-FINITE NUMBER WOULD BE WRITTEN"
# The reason a closed standard output is refused with.
EBADF_TEXT = b"Bad file descriptor"
# A run of asterisks: a number too wide for its field (or a banner, which
# the clean run prints as well). Not a power ("sigma**2", "A**-1": after a
# letter or a bracket), nor the marker that opens a message line
# (" *** WARNING", " ** ...").
STARS = re.compile(rb"(?<![A-Za-z)\]*])\*{2,}")
# Files whose layout writes such a number as asterisks on purpose: the fit's
# running file shows a negative parameter value or residual as ten asterisks.
STARS_BY_LAYOUT = {"runfit.par"}
MARKER = re.compile(rb"^\s*\*+(?=\s+[A-Za-z!>(])")
# gnuplot's power sign between a number (or a column, "$1") and its
# exponent ("$1**0.0"), which the clean run's shapes may not hold when the
# exponent's width changed.
POWER = re.compile(rb"(?<=[0-9])\*\*(?=[-+0-9.(])")
SHAPE_NUM = re.compile(rb"[-+]?[0-9.]+(?:[eEdD][-+]?[0-9]+)?")
# The CPU times of the reports, which differ from run to run (as
# scripts/compare-outputs.sh masks them).
CPU_MASKS = [(re.compile(rb" *[0-9.*]+( CPU)? ms"), rb" T\1 ms"),
             (re.compile(rb" *[0-9.*]+ *CPU sec"), rb" T CPU sec"),
             (re.compile(rb"(CPU[ A-Za-z()-]*[:=]?) *[0-9.E+-]+ *"), rb"\1 T"),
             (re.compile(rb"[0-9.]+ *(s|sec|seconds) *(CPU|cpu)"), rb"T \2")]

# The ends of a 4-byte integer: read as counts, they overflow any sum a
# limit check might form (2147483648 is refused by the reader itself).
INT_ENDS = ["2147483647", "-2147483648"]
HUGE_FIRST = ["1e30", "2147483648", "-1", "1e-30", "0"]
HUGE = HUGE_FIRST + INT_ENDS
# The same values for a 4-byte integer word of a binary file: the largest
# integer, the bit pattern 2147483648 reads back as, -1 and 0.
HUGE_INT = {"1e30": 2147483647, "2147483648": -2147483648, "-1": -1, "1e-30": 0, "0": 0,
            "2147483647": 2147483647, "-2147483648": -2147483648}
INT = re.compile(r"^[-+]?\d+$")
NUMBERS = ["0", "-1", "1e30", "1e-30", "nan", "inf", "-inf", "2147483648", "text", "1e39"]
NAMES = ["missing.dat", "adir", "afifo", "/dev/zero", "alink", "../outside.dat"]
# "nan" or "inf" as a number: not inside a word or a name (SIG-inf_1).
NONFINITE = re.compile(rb"(?:(?<![A-Za-z0-9_])[-+]|(?<![A-Za-z0-9_+-]))(?:nan|inf|infinity)(?![A-Za-z0-9_])",
                       re.I)
# The minimiser's echo of a command card as typed (" **    1 **SET ERR NAN"):
# a word of the user's, not a number the run produced.
ECHO = re.compile(rb"^ \*\*\s*\d+ \*\*.*$", re.M)
# The lines the programs print when they stop on an error. (The minimiser's
# "FORMAT ERROR IN NUMERIC FIELD" is not one: it skips the command it cannot
# read and goes on.)
ERROR_LINE = re.compile(rb"^.*(?:(?:!!!|\*\*+)\s*(?:DIMENSION\s+)?ERROR|DIMENSION ERROR IN|"
                        rb"TERMINATED BY ERROR|TERMINATED : FATAL ERROR).*$", re.M)
SANITIZER = re.compile(rb"runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|"
                       rb"SUMMARY: (?:Address|UndefinedBehavior)Sanitizer")
NUM = re.compile(r"[-+]?(\d+\.?\d*|\.\d+)([eEdD][-+]?\d+)?")
FULLNUM = re.compile(r"^[-+]?(\d+\.?\d*|\.\d+)([eEdD][-+]?\d+)?$")
TOKEN = re.compile(r"\S+")


# ----------------------------------------------------------------------------
# Files

def is_binary(path):
    return path.endswith(".DER")


def read_records(data):
    """The payloads of a file of Fortran unformatted records (4-byte markers)."""
    recs, at = [], 0
    while at + 8 <= len(data):
        n = int.from_bytes(data[at:at + 4], "little", signed=True)
        if n < 0 or at + 8 + n > len(data):
            break
        recs.append(data[at + 4:at + 4 + n])
        at += n + 8
    return recs


def write_records(recs):
    out = bytearray()
    for r in recs:
        m = len(r).to_bytes(4, "little", signed=True)
        out += m + r + m
    return bytes(out)


def word_kind(recs, r, w):
    """'i' or 'f': the type of word w of record r of a binary signal file."""
    nw = len(recs[r]) // 4
    if r == 0:
        return "i" if w < 3 or w >= nw - 4 else "f"
    if r == 1:
        return "f" if w == 1 or w == nw - 1 else "i"
    return "f"


def numeric_fields(line):
    """(start, end) of every whitespace-separated token of line that is a number."""
    return [(m.start(), m.end()) for m in TOKEN.finditer(line) if FULLNUM.match(m.group())]


def data_lines(lines):
    """Indices of the lines of a text file whose first token is a number."""
    out = []
    for i, ln in enumerate(lines):
        f = TOKEN.search(ln)
        if f and FULLNUM.match(f.group()):
            out.append(i)
    return out


def read_text_lines(path):
    with open(path, "rb") as f:
        return f.read().decode("latin-1").split("\n")


def write_text_lines(path, lines):
    with open(path, "wb") as f:
        f.write("\n".join(lines).encode("latin-1"))


# ----------------------------------------------------------------------------
# Cases: a case is a dict {"prog", "cls", ...}; apply() builds its folder.

def deck_lines(work, row):
    lines = read_text_lines(os.path.join(work, row["deck"]))
    for a, b in row.get("deck_sub", []):
        lines = [ln.replace(a, b) for ln in lines]
    return lines


def rename_in(lines, old, new):
    return [ln.replace(old, new) if ln.strip() == old else ln for ln in lines]


def replace_special(path, kind):
    if os.path.lexists(path):
        os.remove(path)
    if kind == "fifo":
        os.mkfifo(path)
    else:
        os.symlink("/dev/zero", path)


def apply_huge_binary(path, case):
    with open(path, "rb") as f:
        recs = read_records(f.read())
    r, w = case["rec"], case["word"]
    if r >= len(recs) or w >= len(recs[r]) // 4:
        return False
    if word_kind(recs, r, w) == "i":
        b = struct.pack("<i", HUGE_INT[case["value"]])
    else:
        b = struct.pack("<f", float(case["value"]))
    recs[r] = recs[r][:4 * w] + b + recs[r][4 * w + 4:]
    with open(path, "wb") as f:
        f.write(write_records(recs))
    return True


def apply_order(path, case):
    kind = case["kind"]
    if is_binary(path):
        with open(path, "rb") as f:
            recs = read_records(f.read())
        pts = list(range(2, len(recs)))
        if len(pts) < 2:
            return False
        if kind == "reverse":
            recs = recs[:2] + list(reversed(recs[2:]))
        else:
            i = pts[min(case.get("at", 0), len(pts) - 2)]
            if kind == "swap":
                recs[i], recs[i + 1] = recs[i + 1], recs[i]
            else:
                recs[i + 1] = recs[i]
        with open(path, "wb") as f:
            f.write(write_records(recs))
        return True
    lines = read_text_lines(path)
    idx = data_lines(lines)
    if len(idx) < 2:
        return False
    if kind == "reverse":
        vals = [lines[i] for i in idx]
        for i, v in zip(idx, reversed(vals)):
            lines[i] = v
    else:
        k = min(case.get("at", 0), len(idx) - 2)
        i, j = idx[k], idx[k + 1]
        if kind == "swap":
            lines[i], lines[j] = lines[j], lines[i]
        else:
            lines[j] = lines[i]
    write_text_lines(path, lines)
    return True


def mutate_deck_misc(lines, rng):
    lines = list(lines)
    kind = rng.choice(["cut", "delete", "double", "swap", "number", "number", "number",
                       "name", "truncate"])
    if not lines:
        return lines, "empty"
    i = rng.randrange(len(lines))
    if kind == "cut":
        lines[i] = lines[i][: rng.randrange(len(lines[i]) + 1)]
    elif kind == "delete":
        del lines[i]
    elif kind == "double":
        lines.insert(i, lines[i])
    elif kind == "swap" and len(lines) > 1:
        j = rng.randrange(len(lines))
        lines[i], lines[j] = lines[j], lines[i]
    elif kind == "number":
        nums = list(NUM.finditer(lines[i]))
        if nums:
            m = rng.choice(nums)
            lines[i] = lines[i][: m.start()] + rng.choice(NUMBERS) + lines[i][m.end():]
    elif kind == "name":
        lines[i] = rng.choice(NAMES)
    elif kind == "truncate":
        lines = lines[:i]
    return lines, f"deck {kind} at card {i + 1}"


def mutate_file_misc(path, rng):
    with open(path, "rb") as f:
        data = f.read()
    kinds = ["truncate", "bitflip", "nan", "reverse", "dropcol", "empty"]
    if is_binary(path):
        kinds += ["marker", "marker"]
    kind = rng.choice(kinds)
    if kind == "truncate" and data:
        data = data[: rng.randrange(len(data))]
    elif kind == "bitflip" and data:
        b = bytearray(data)
        for _ in range(rng.randint(1, 8)):
            k = rng.randrange(len(b))
            b[k] ^= 1 << rng.randrange(8)
        data = bytes(b)
    elif kind == "nan":
        lines = data.split(b"\n")
        k = rng.randrange(len(lines))
        lines[k] = re.sub(rb"[-+]?\d+\.\d*([eEdD][-+]?\d+)?", b"nan", lines[k], count=1)
        data = b"\n".join(lines)
    elif kind == "reverse":
        lines = data.split(b"\n")
        data = b"\n".join(reversed(lines))
    elif kind == "dropcol":
        out = []
        for ln in data.split(b"\n"):
            parts = ln.split()
            out.append(b" ".join(parts[:-1]) if len(parts) > 1 else ln)
        data = b"\n".join(out)
    elif kind == "empty":
        data = b""
    elif kind == "marker":
        # A Fortran record marker of a binary file set to a huge or negative length.
        starts, at = [], 0
        while at + 4 <= len(data):
            starts.append(at)
            at += int.from_bytes(data[at:at + 4], "little", signed=True) + 8
            if at <= starts[-1]:
                break
        if starts:
            k = rng.choice(starts)
            bad = rng.choice([0x7FFFFFFF, -1, -2147483648, 0x10000000, 0])
            data = data[:k] + bad.to_bytes(4, "little", signed=True) + data[k + 4:]
    with open(path, "wb") as f:
        f.write(data)
    return f"file {os.path.basename(path)} {kind}"


def apply(case, work, row):
    """Damages the prepared folder work as case says; returns (argv tail, deck
    text or None, the names the case made inputs of, a description, the file
    of the folder to read as standard input or None) or None when the case
    does not apply to this example."""
    args = list(row.get("args", []))
    lines = deck_lines(work, row) if row["deck"] else None
    named = []
    cls = case["cls"]
    if cls == "stdinname":
        # The deck as the user keeps it, in a file named like an output; a
        # viewer reads the name of its file there when it has no argument.
        text = "\n".join(lines) if lines is not None else "\n".join(args) + "\n"
        with open(os.path.join(work, case["as"]), "wb") as f:
            f.write(text.encode("latin-1"))
        what = f"deck on standard input from a file named {case['as']}"
        return ([] if lines is None else args), None, [case["as"]], what, case["as"]
    if cls == "plain":
        # The example run as it is (the case damages the folder or the run).
        deck = "\n".join(lines).encode("latin-1") if lines is not None else None
        return args, deck, [], "", None
    if cls == "intmin":
        case = dict(case, cls="huge", file="deck", value=INT_MIN)
        cls = "huge"
    if cls == "extreme":
        case = dict(case, cls="huge", file="deck")
        cls = "huge"
    if cls == "outname":
        old, new = case["input"], case["as"]
        src = os.path.join(work, old)
        if not os.path.isfile(src):
            return None
        os.replace(src, os.path.join(work, new))
        ref = "./" + new if case.get("form") == "dot" else new
        if lines is not None and any(ln.strip() == old for ln in lines):
            lines = rename_in(lines, old, ref)
        elif old in args:
            args = [ref if a == old else a for a in args]
        else:
            return None
        named = [new]
        what = f"input {old} renamed {ref}"
    elif cls == "huge":
        f = case["file"]
        if f == "deck":
            i, j = case["line"], case["field"]
            if i >= len(lines):
                return None
            fields = numeric_fields(lines[i])
            if j >= len(fields):
                return None
            a, b = fields[j]
            old = lines[i][a:b]
            lines[i] = lines[i][:a] + case["value"] + lines[i][b:]
            what = f"deck card {i + 1} field {j + 1}: {old} -> {case['value']}"
        elif "rec" in case:
            if not apply_huge_binary(os.path.join(work, f), case):
                return None
            what = f"{f} record {case['rec'] + 1} word {case['word'] + 1} -> {case['value']}"
        else:
            path = os.path.join(work, f)
            flines = read_text_lines(path)
            i, j = case["line"], case["field"]
            if i >= len(flines):
                return None
            fields = numeric_fields(flines[i])
            if j >= len(fields):
                return None
            a, b = fields[j]
            old = flines[i][a:b]
            flines[i] = flines[i][:a] + case["value"] + flines[i][b:]
            write_text_lines(path, flines)
            what = f"{f} line {i + 1} field {j + 1}: {old} -> {case['value']}"
    elif cls == "special":
        replace_special(os.path.join(work, case["name"]), case["kind"])
        what = f"{case['name']} is {'a FIFO' if case['kind'] == 'fifo' else 'a link to /dev/zero'}"
    elif cls == "order":
        if not apply_order(os.path.join(work, case["file"]), case):
            return None
        what = f"{case['file']} records {case['kind']}" + (
            f" at data record {case.get('at', 0) + 1}" if case["kind"] != "reverse" else "")
    elif cls == "misc":
        rng = random.Random(case["seed"])
        bits = []
        files = [f for f in row.get("data", []) if os.path.isfile(os.path.join(work, f))]
        if files and (rng.random() < 0.3 or not row["deck"]):
            bits.append(mutate_file_misc(os.path.join(work, rng.choice(sorted(files))), rng))
        if row["deck"] and (not bits or rng.random() < 0.5):
            lines, w = mutate_deck_misc(lines, rng)
            bits.append(w)
        if not row["deck"] and args and rng.random() < 0.2:
            args[0] = rng.choice(NAMES)
            bits.append(f"argument {args[0]}")
        what = "; ".join(bits)
    else:
        return None
    deck = "\n".join(lines).encode("latin-1") if lines is not None else None
    return args, deck, named, what, None


# ----------------------------------------------------------------------------
# Case lists

def case_id(case):
    return json.dumps(case, sort_keys=True, separators=(", ", ": "))


class Example:
    """A program's prepared folder (the example plus the runs before it) and
    what its clean run writes."""

    def __init__(self, prog, row):
        self.prog, self.row = prog, row
        self.made = None
        self.outputs = set()
        # The clean run's folder (the example, the runs before it and the
        # clean run's files), its files' hashes with CPU times masked, the
        # shapes of its lines with asterisks per file, and its run time.
        self.clean = None
        self.clean_hashes = {}
        self.star_shapes = {}
        self.clean_secs = 0.0
        self.clean_problem = None
        self.lock = threading.Lock()
        self.ready = False

    def prepare(self, opts):
        with self.lock:
            if self.ready:
                return self.made is not None
            self.ready = True
            made = tempfile.mkdtemp(prefix=f"korva_fuzz_pre_{self.prog}_")
            shutil.copytree(os.path.join(EX, self.row["folder"]), made, dirs_exist_ok=True)
            for pexe, pdeck in self.row.get("pre", []):
                with open(os.path.join(made, pdeck), "rb") as f:
                    rc, _ = run([os.path.join(opts.bin, pexe)], f.read(), made, opts.timeout * 4)
                if rc != 0:
                    self.clean_problem = f"{pexe} < {pdeck} before it ended with {rc}"
                    shutil.rmtree(made, ignore_errors=True)
                    return False
            self.made = made
            # The clean run: its new or changed files are the run's outputs.
            work = tempfile.mkdtemp(prefix=f"korva_fuzz_clean_{self.prog}_")
            shutil.copytree(made, work, dirs_exist_ok=True)
            before = hashes(work)
            argv = [os.path.join(opts.bin, self.row["exe"])] + list(self.row.get("args", []))
            deck = "\n".join(deck_lines(work, self.row)).encode("latin-1") \
                if self.row["deck"] else b""
            t0 = time.monotonic()
            rc, out = run(argv, deck, work, opts.timeout * 4)
            self.clean_secs = time.monotonic() - t0
            after = hashes(work)
            self.outputs = {n for n, h in after.items() if before.get(n) != h}
            if rc != 0:
                self.clean_problem = f"the clean run ended with {rc}"
            else:
                bad = classify(rc, out, work, before, after, self.outputs, [])
                if bad:
                    self.clean_problem = "the clean run: " + bad
            self.clean = work
            # The clean run's files stand for an earlier run's results: an
            # old time on each tells a later rewrite apart, even one with the
            # same content.
            for n in os.listdir(work):
                if stat.S_ISREG(os.lstat(os.path.join(work, n)).st_mode):
                    os.utime(os.path.join(work, n), ns=(EARLIER_NS, EARLIER_NS))
            self.clean_hashes = masked_hashes(work)
            self.star_shapes = {n: star_shapes(os.path.join(work, n)) for n in self.outputs}
            self.star_shapes[None] = star_shapes_of(out)
            return True

    def quick_timeout(self, opts):
        """The time limit of a case that should end at once or run as the
        clean run did (a FIFO under an output name must never hang the
        campaign)."""
        return min(opts.timeout, max(15.0, 5 * self.clean_secs))

    def int_fields(self):
        """(card, field) of every field of the deck written as an integer."""
        lines = deck_lines(self.made, self.row)
        return [(i, j) for i, ln in enumerate(lines)
                for j, (a, b) in enumerate(numeric_fields(ln)) if INT.match(ln[a:b])]

    def data_files(self):
        return [f for f in self.row.get("data", []) if os.path.isfile(os.path.join(self.made, f))]

    def systematic(self):
        """Every outname, special, deck-field, header-word and order case, by class."""
        row, prog = self.row, self.prog
        out = {c: [] for c in CLASSES}
        names = sorted(n for n in self.outputs if not re.search(r"\s", n))
        for inp in row.get("inputs", []):
            for o in names:
                if o != inp:
                    out["outname"].append(dict(prog=prog, cls="outname", input=inp, **{"as": o}))
            if names:
                out["outname"].append(dict(prog=prog, cls="outname", input=inp,
                                           form="dot", **{"as": names[0]}))
        # The deck under every output name (a blank in a name is no matter
        # here: the deck does not name its own file); not for a row that
        # repeats another's deck with other files.
        for o in sorted(self.outputs) if "repeats" not in row else []:
            out["stdinname"].append(dict(prog=prog, cls="stdinname", **{"as": o}))
        for n in row.get("inputs", []) + row.get("built", []):
            for k in ("fifo", "zero"):
                out["special"].append(dict(prog=prog, cls="special", name=n, kind=k))
        if row["deck"]:
            for i, ln in enumerate(deck_lines(self.made, row)):
                for j in range(len(numeric_fields(ln))):
                    for v in HUGE:
                        out["huge"].append(dict(prog=prog, cls="huge", file="deck", line=i,
                                                field=j, value=v))
            out["intmin"] = [dict(prog=prog, cls="intmin", line=i, field=j)
                             for i, j in self.int_fields() if "repeats" not in row]
            out["extreme"] = [dict(prog=prog, cls="extreme", line=i, field=j, value=v)
                              for i, ln in enumerate(deck_lines(self.made, row))
                              for j in range(len(numeric_fields(ln))) for v in EXTREME
                              if "repeats" not in row]
        # Every standard descriptor closed in turn; every output name of the
        # clean run (blanks and all) as every kind that cannot be a file.
        if "repeats" not in row:
            out["closedout"] = [dict(prog=prog, cls="closedout", fd=fd) for fd in (1, "1r", 0, 2)]
        for o in sorted(self.outputs) if "repeats" not in row else []:
            for k in OUTKINDS:
                out["outkind"].append(dict(prog=prog, cls="outkind", kind=k, **{"as": o}))
        for f in self.data_files():
            path = os.path.join(self.made, f)
            if is_binary(path):
                with open(path, "rb") as fh:
                    recs = read_records(fh.read())
                for r in range(min(3, len(recs))):
                    for w in range(len(recs[r]) // 4):
                        for v in HUGE:
                            out["huge"].append(dict(prog=prog, cls="huge", file=f, rec=r,
                                                    word=w, value=v))
                npts = max(len(recs) - 2, 1)
            else:
                lines = read_text_lines(path)
                idx = data_lines(lines)
                # The lines before the first record (headers) and the first record.
                head = [i for i in range(len(lines)) if not idx or i <= idx[0]]
                for i in head[:8]:
                    for j in range(len(numeric_fields(lines[i]))):
                        for v in HUGE:
                            out["huge"].append(dict(prog=prog, cls="huge", file=f, line=i,
                                                    field=j, value=v))
                npts = max(len(idx), 1)
            for kind in ("swap", "double"):
                for at in sorted({0, npts // 2, max(npts - 2, 0)}):
                    out["order"].append(dict(prog=prog, cls="order", file=f, kind=kind, at=at))
            out["order"].append(dict(prog=prog, cls="order", file=f, kind="reverse"))
        return out

    def random_case(self, rng):
        """One more case drawn at random: a field anywhere in a data file, a
        record pair anywhere, or the older random damage."""
        prog = self.prog
        files = self.data_files()
        pick = rng.random()
        if files and pick < 0.45:
            f = rng.choice(files)
            path = os.path.join(self.made, f)
            if is_binary(path):
                with open(path, "rb") as fh:
                    recs = read_records(fh.read())
                r = rng.randrange(len(recs))
                return dict(prog=prog, cls="huge", file=f, rec=r,
                            word=rng.randrange(max(len(recs[r]) // 4, 1)), value=rng.choice(HUGE))
            lines = read_text_lines(path)
            cand = [i for i in range(len(lines)) if numeric_fields(lines[i])]
            if cand:
                i = rng.choice(cand)
                return dict(prog=prog, cls="huge", file=f, line=i,
                            field=rng.randrange(len(numeric_fields(lines[i]))),
                            value=rng.choice(HUGE))
        if files and pick < 0.6:
            f = rng.choice(files)
            return dict(prog=prog, cls="order", file=f, kind=rng.choice(["swap", "double"]),
                        at=rng.randrange(1000))
        return dict(prog=prog, cls="misc", seed=rng.randrange(1 << 30))


def interleave(groups, rng):
    """The cases of every class in turn, each class shuffled."""
    lists = []
    for c in CLASSES:
        g = list(groups.get(c, []))
        rng.shuffle(g)
        lists.append(g)
    out = []
    while any(lists):
        for g in lists:
            if g:
                out.append(g.pop(0))
    return out


def short_cases(ex):
    """The fixed short set of a program: a few cases of every class that
    applies, chosen so that each damage kind is met once."""
    rng = random.Random(f"short-{ex.prog}")
    sysc = ex.systematic()
    picks = []
    # Inputs named like outputs: every input once under an output name, the
    # first also as "./name". The name is the one of least hash, so the pick
    # stays when a program gains or loses another output file.
    def stable(inp, salt):
        cands = [o for o in ex.outputs if o != inp and not re.search(r"\s", o)]
        return min(cands, key=lambda o: hashlib.sha256(f"{salt}{inp}/{o}".encode()).digest()) \
            if cands else None
    for k, inp in enumerate(ex.row.get("inputs", [])):
        o = stable(inp, "plain")
        if o:
            picks.append(dict(prog=ex.prog, cls="outname", input=inp, **{"as": o}))
        if k == 0 and stable(inp, "dot"):
            picks.append(dict(prog=ex.prog, cls="outname", input=inp, form="dot",
                              **{"as": stable(inp, "dot")}))
    # A FIFO and /dev/zero under every input name.
    picks += sysc["special"]

    # Extreme values: every value once in the deck, at fields drawn at
    # random, and one header value of each data file.
    deck_huge = [c for c in sysc["huge"] if c["file"] == "deck"]
    for v in HUGE_FIRST:
        cands = [c for c in deck_huge if c["value"] == v]
        if cands:
            picks.append(rng.choice(cands))
    for f in ex.data_files():
        cands = [c for c in sysc["huge"] if c["file"] == f and c["value"] in HUGE_FIRST]
        if cands:
            picks.append(rng.choice(cands))
    # The ends of a 4-byte integer in the deck's integer fields: where the
    # row names the counts that limits are checked on, there, and three more
    # drawn at random (a draw of its own, so the picks above stay).
    if ex.row["deck"]:
        ints = ex.int_fields()
        ends_rng = random.Random(f"short-ends-{ex.prog}")
        at = [f for f in ex.row.get("counts", []) if f in ints]
        rest = [f for f in ints if f not in at]
        at += ends_rng.sample(rest, min(3, len(rest)))
        for v in INT_ENDS:
            picks += [dict(prog=ex.prog, cls="huge", file="deck", line=i, field=j, value=v)
                      for i, j in at]
    # Records out of order: one swap in the middle of each data file.
    for f in ex.data_files():
        cands = [c for c in sysc["order"] if c["file"] == f and c["kind"] == "swap"]
        if cands:
            picks.append(cands[len(cands) // 2])
    # The older random damage, six runs.
    picks += [dict(prog=ex.prog, cls="misc", seed=rng.randrange(1 << 30)) for _ in range(6)]
    # The deck on standard input from a file named like one output (chosen
    # like the outname names above), the clashes the row names, and
    # -2147483648 on the integer cards the row names.
    cands = sorted(ex.outputs)
    if cands and (ex.row["deck"] or ex.row.get("args")):
        o = min(cands, key=lambda o: hashlib.sha256(f"stdin{o}".encode()).digest())
        picks.append(dict(prog=ex.prog, cls="stdinname", **{"as": o}))
    picks += [dict(prog=ex.prog, cls="outname", input=i, **{"as": o})
              for i, o in ex.row.get("clash", [])
              if dict(prog=ex.prog, cls="outname", input=i, **{"as": o}) not in picks]
    picks += [dict(prog=ex.prog, cls="intmin", line=i, field=j) for i, j in ex.row.get("intmin", [])]
    # The closed standard descriptors, output kinds and extreme deck values
    # the row pins.
    picks += [dict(prog=ex.prog, cls="closedout", fd=fd) for fd in ex.row.get("closedout", [])]
    picks += [dict(prog=ex.prog, cls="outkind", kind=k, **{"as": o})
              for o, k in ex.row.get("outkind", [])]
    picks += [dict(prog=ex.prog, cls="extreme", line=i, field=j, value=v)
              for i, j, v in ex.row.get("extreme", [])]
    # A row that repeats another's deck with other files keeps the cases of its files.
    if "short" in ex.row:
        keep = ex.row["short"]
        picks = [c for c in picks if c["cls"] in keep or
                 ("files" in keep and c["cls"] in ("huge", "order") and c["file"] != "deck")]
    return picks


# ----------------------------------------------------------------------------
# Running and judging

# A run that writes without end (a reader fed by /dev/zero) stops at this
# size with SIGXFSZ, which counts as a crash.
FILE_LIMIT = 2 << 30


def limit_files():
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_LIMIT, FILE_LIMIT))


def run(argv, deck_text, cwd, timeout, stdin_name=None, closed=None):
    """Runs argv in cwd with deck_text on a pipe as standard input, or with
    the file stdin_name of cwd itself as standard input; closed, a standard
    descriptor closed in the program (as the shell's ">&-" leaves it), or
    "1r" for standard output open only for reading (as "1</dev/null")."""
    try:
        if closed is not None:
            def setup():
                limit_files()
                if closed == "1r":
                    os.dup2(os.open(os.devnull, os.O_RDONLY), 1)
                else:
                    os.close(closed)
            # The deck still reaches standard input, when that stays open,
            # from a file: a pipe's far end would find no reader.
            with tempfile.TemporaryFile() as f:
                f.write(deck_text)
                f.seek(0)
                p = subprocess.run(argv, stdin=subprocess.DEVNULL if closed == 0 else f, cwd=cwd,
                                   capture_output=True, timeout=timeout, preexec_fn=setup)
        elif stdin_name is not None:
            with open(os.path.join(cwd, stdin_name), "rb") as f:
                p = subprocess.run(argv, stdin=f, cwd=cwd, capture_output=True,
                                   timeout=timeout, preexec_fn=limit_files)
        else:
            p = subprocess.run(argv, input=deck_text, cwd=cwd, capture_output=True,
                               timeout=timeout, preexec_fn=limit_files)
        return p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired as e:
        return None, (e.stdout or b"") + (e.stderr or b"")


def hashes(work):
    out = {}
    for name in os.listdir(work):
        p = os.path.join(work, name)
        st = os.lstat(p)
        if stat.S_ISREG(st.st_mode):
            h = hashlib.sha256()
            with open(p, "rb") as f:
                for chunk in iter(lambda: f.read(1 << 20), b""):
                    h.update(chunk)
            out[name] = h.hexdigest()
    return out


def stamps(work):
    """The time, inode and size of every regular file of work: a file
    rewritten (or replaced) with its old content changes them."""
    out = {}
    for name in os.listdir(work):
        st = os.lstat(os.path.join(work, name))
        if stat.S_ISREG(st.st_mode):
            out[name] = (st.st_mtime_ns, st.st_ino, st.st_size)
    return out


def touched(before, after, before_st, after_st, keep=()):
    """The files of before rewritten during the run (content, time or inode
    changed), but those in keep."""
    return sorted(n for n, h in before.items()
                  if n not in keep and (after.get(n) != h or after_st.get(n) != before_st.get(n)))


def masked(name, data):
    """A file's content with the CPU times of a report (.out) masked."""
    if name.lower().endswith(".out"):
        for rx, to in CPU_MASKS:
            data = rx.sub(to, data)
    return data


def masked_hashes(work):
    """The hash of every regular file of work, CPU times of reports masked."""
    out = {}
    for name in os.listdir(work):
        p = os.path.join(work, name)
        if stat.S_ISREG(os.lstat(p).st_mode):
            with open(p, "rb") as f:
                out[name] = hashlib.sha256(masked(name, f.read())).hexdigest()
    return out


def shape(line):
    """A line with its numbers masked and its blanks collapsed."""
    return b" ".join(SHAPE_NUM.sub(b"0", line).split())


def star_shapes_of(data):
    """The shapes of the lines of data that hold a run of asterisks (the
    minimiser's echo of a command card left out: it is the user's text)."""
    if b"\0" in data:
        return set()
    return {shape(ln) for ln in ECHO.sub(b"", data).split(b"\n") if has_stars(ln)}


def has_stars(line):
    """Whether a line holds a run of asterisks that may be a field too
    narrow for its number."""
    return bool(STARS.search(POWER.sub(b"^", MARKER.sub(b"", line))))


def star_shapes(path):
    if not os.path.isfile(path) or os.path.getsize(path) > 50_000_000:
        return set()
    with open(path, "rb") as f:
        return star_shapes_of(f.read())


def stop_lines(out):
    """The stop message of a report: its error lines, without the marker
    (" *** ERROR", " !!! ERROR") that opens them and the asterisks that
    close some of them (" ***")."""
    return [re.sub(rb"\s*\*+\s*$", b"",
                   re.sub(rb"^.*?(?:!!!|\*\*+)\s*(?:DIMENSION\s+)?ERROR", b"", m.group(), count=1))
            for m in ERROR_LINE.finditer(out)]


def entry_kind(path):
    """What stands under a name: (kind, link target, folder entries)."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return ("missing", None, None)
    if stat.S_ISLNK(st.st_mode):
        target = os.readlink(path)
        inside = sorted(os.listdir(path)) if os.path.isdir(path) else None
        return ("link", target, inside)
    if stat.S_ISDIR(st.st_mode):
        return ("dir", None, sorted(os.listdir(path)))
    if stat.S_ISFIFO(st.st_mode):
        return ("fifo", None, None)
    return ("file", None, None)


def make_outkind(work, name, kind):
    """Puts kind (OUTKINDS) under the output name in work; what it is then."""
    path = os.path.join(work, name)
    if os.path.lexists(path):
        os.remove(path)
    if kind == "dir":
        os.mkdir(path)
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "dangling":
        os.symlink(os.path.join(MISSING_DIR, name), path)
    else:
        os.makedirs(os.path.join(work, LINKED_DIR), exist_ok=True)
        os.symlink(LINKED_DIR, path)
    return entry_kind(path)


def judge_closedout(case, rc, out, work, ex, names, before, after, log, sts):
    """A run with a standard descriptor closed: refused (exit 1) leaving the
    folder as it was, saying why when standard output is the closed one; or
    run to exit 0 writing exactly the clean run's files."""
    fd = case["fd"]
    if fd == "1r":  # no write can reach standard output: refused like a closed one
        fd = 1
    keep = set() if fd == 1 else set(log)
    made = sorted(set(os.listdir(work)) - set(names) - keep)
    rewritten = touched(before, after, *sts, keep)
    if rc == 1:
        if fd == 1 and EBADF_TEXT not in out:
            return "silent: exit 1 without a line naming the reason (Bad file descriptor)"
        if made or rewritten:
            return "leftover: " + ", ".join(made + [n + " (rewritten)" for n in rewritten])
        return None
    # With standard input closed the deck is empty: a run that ends there
    # (the minimiser's programs end normally at the end of their deck)
    # without touching the folder is sound.
    if fd != 1 and not made and not rewritten:
        return None
    now = masked_hashes(work)
    diff = sorted(n for n in set(now) | set(ex.clean_hashes) if now.get(n) != ex.clean_hashes.get(n))
    if diff:
        return f"differs: exit {rc}, not the clean run's files: " + ", ".join(diff[:8]) + \
            (f" and {len(diff) - 8} more" if len(diff) > 8 else "")
    return None


def judge_outkind(case, rc, work, names, before, after, special, log, sts):
    """An output name that cannot be a file: refused (exit 1) before any
    output is written, every earlier result kept (not even rewritten with
    the same content), nothing added, the thing under the name as it was."""
    what = f"{case['as']} as {OUTKIND_WHAT[case['kind']]}"
    if rc == 0:
        return f"accepted: exit 0 with {what}"
    made = sorted(set(os.listdir(work)) - set(names) - set(log))
    gone = sorted(set(names) - set(os.listdir(work)))
    rewritten = touched(before, after, *sts, set(log))
    bits = made + [n + " (rewritten)" for n in rewritten] + [n + " (removed)" for n in gone]
    now = entry_kind(os.path.join(work, case["as"]))
    if now != special:
        bits.append(f"{case['as']} changed")
    linked = os.path.join(work, LINKED_DIR)
    if os.path.isdir(linked) and os.listdir(linked):
        bits.append(f"{LINKED_DIR}/" + ", ".join(sorted(os.listdir(linked))) + " written")
    if bits:
        return f"leftover: {what}: " + ", ".join(bits[:8]) + \
            (f" and {len(bits) - 8} more" if len(bits) > 8 else "")
    return None


def judge_extreme(rc, out, work, ex, before, after):
    """An extreme deck value: taken or refused at its card, never carried
    into a file or a message as a field of asterisks, a NaN or an infinity,
    never stopped by the output net."""
    if NET_STOP in out:
        line = out[out.find(NET_STOP):].split(b"\n")[0].decode("latin-1")
        return "netstop: " + line[:160]
    written = [n for n in sorted(after) if before.get(n) != after[n]]
    bad = [n for n in written if os.path.getsize(os.path.join(work, n)) < 50_000_000 and
           has_nonfinite(open(os.path.join(work, n), "rb").read(), is_binary(n))]
    stops = stop_lines(out)
    if any(NONFINITE.search(ln) for ln in stops):
        bad.append("<stop message>")
    if bad:
        return f"nonfinite: exit {rc}: " + ", ".join(bad[:8])
    stars = []
    for n in written:
        if n in STARS_BY_LAYOUT:
            continue
        known = ex.star_shapes.get(n, set().union(*ex.star_shapes.values()))
        if star_shapes(os.path.join(work, n)) - known:
            stars.append(n)
    if any(has_stars(ln) for ln in stops):
        stars.append("<stop message>")
    if stars:
        return f"asterisks: exit {rc}: " + ", ".join(stars[:8])
    return None


def classify(rc, out, work, before, after, outputs, named, cls=None, names=(), log=(),
             case=None, ex=None, special=None, sts=None):
    """The failure of a run, or None.  A name clash (cls in CLASH) refused
    must leave the folder as it was (names: every entry it held before the
    run), but for the warning files log; the deck on standard input named
    like an output must be refused."""
    if rc is None:
        return "hang"
    san = SANITIZER.search(out)
    if rc < 0 or rc not in (0, 1) or san:
        why = f"signal {-rc}" if rc < 0 else f"exit {rc}"
        if san:
            line = out[max(out.rfind(b"\n", 0, san.start()) + 1, 0):].split(b"\n")[0]
            why += ": " + line.decode("latin-1")[:200]
        return "crash: " + why
    changed = sorted(n for n, h in before.items()
                     if after.get(n) != h and (n not in outputs or n in named))
    if changed:
        return "input: changed " + ", ".join(changed)
    if cls == "closedout":
        bad = judge_closedout(case, rc, out, work, ex, names, before, after, log, sts)
        if bad:
            return bad
    elif cls == "outkind":
        return judge_outkind(case, rc, work, names, before, after, special, log, sts)
    elif cls == "extreme":
        bad = judge_extreme(rc, out, work, ex, before, after)
        if bad:
            return bad
    if cls == "stdinname" and rc != 1:
        return f"accepted: exit {rc}, the deck file named like an output was not refused"
    if cls in CLASH and rc == 1:
        made = sorted(set(os.listdir(work)) - set(names) - set(log))
        rewritten = sorted(n for n, h in before.items()
                           if after.get(n) != h and n not in changed and n not in log)
        if made or rewritten:
            return "leftover: " + ", ".join(made + [n + " (rewritten)" for n in rewritten])
    if rc == 0:
        err = ERROR_LINE.search(out)
        if err:
            return "error0: " + err.group().decode("latin-1").strip()[:160]
        bad = [] if not NONFINITE.search(ECHO.sub(b"", out)) else ["<report>"]
        for name in sorted(after):
            if before.get(name) == after[name]:
                continue
            p = os.path.join(work, name)
            if os.path.getsize(p) < 50_000_000:
                with open(p, "rb") as f:
                    if has_nonfinite(f.read(), is_binary(name)):
                        bad.append(name)
        if bad:
            return "nonfinite: " + ", ".join(bad)
    return None


def framed_records(data):
    """The payloads of a file of records framed by 4-byte little-endian
    counts (the binary signal files), or None when it is not one."""
    recs, i = [], 0
    while i < len(data):
        if i + 4 > len(data):
            return None
        n = struct.unpack_from("<I", data, i)[0]
        if n % 4 or i + 8 + n > len(data) or data[i + 4 + n:i + 8 + n] != data[i:i + 4]:
            return None
        recs.append(data[i + 4:i + 4 + n])
        i += 8 + n
    return recs


def has_nonfinite(data, signal_file=False):
    """True when a written file holds a non-finite number: as text, or, in a
    binary file, as a 4-byte real (its bytes may spell "inf" or "nan" by
    chance, which is no finding).  In a signal file only the real words
    count: an integer word (an atom label of 2147483647 typed in the deck)
    has the bits of a NaN."""
    recs = framed_records(data) if b"\0" in data else None
    if recs is None:
        return bool(NONFINITE.search(data))
    for r, rec in enumerate(recs):
        for w, v in enumerate(struct.unpack("<%df" % (len(rec) // 4), rec)):
            if not math.isfinite(v) and (not signal_file or word_kind(recs, r, w) == "f"):
                return True
    return False


def prepare_folder(work, ex, src):
    shutil.copytree(src, work, dirs_exist_ok=True, symlinks=True)
    os.mkdir(os.path.join(work, "adir"))
    os.mkfifo(os.path.join(work, "afifo"))
    os.symlink("/dev/zero", os.path.join(work, "alink"))


def one(opts, ex, case, timeout):
    """Runs a case: (status, failure or None, description, seconds, kept folder)."""
    t0 = time.monotonic()
    work = tempfile.mkdtemp(prefix=f"korva_fuzz_{ex.prog}_")
    kept = None
    try:
        cls = case["cls"]
        prepare_folder(work, ex, ex.clean if cls == "outkind" else ex.made)
        special, closed = None, None
        if cls == "outkind":
            # The clean run's files stand as an earlier run's results.
            if case["as"] not in ex.outputs:
                return "n/a", None, "does not apply", time.monotonic() - t0, None
            special = make_outkind(work, case["as"], case["kind"])
            got = apply(dict(case, cls="plain"), work, ex.row)
            got = got[:3] + (f"{case['as']} is {OUTKIND_WHAT[case['kind']]}",) + got[4:]
            timeout = min(timeout, ex.quick_timeout(opts))
        elif cls == "closedout":
            got = apply(dict(case, cls="plain"), work, ex.row)
            got = got[:3] + (STD_NAMES[case["fd"]],) + got[4:]
            closed = case["fd"]
            timeout = min(timeout, ex.quick_timeout(opts))
        else:
            got = apply(case, work, ex.row)
        if got is None:
            return "n/a", None, "does not apply", time.monotonic() - t0, None
        args, deck, named, what, stdin_name = got
        before, names, before_st = hashes(work), os.listdir(work), stamps(work)
        argv = [os.path.join(opts.bin, ex.row["exe"])] + args
        rc, out = run(argv, deck if deck is not None else b"", work, timeout, stdin_name, closed)
        after = hashes(work)
        failure = classify(rc, out, work, before, after, ex.outputs, named, cls, names,
                           [n for n in ex.row.get("log", []) if n not in named],
                           case=case, ex=ex, special=special, sts=(before_st, stamps(work)))
        if failure and opts.keep:
            with open(os.path.join(work, "FUZZ-CASE.json"), "w") as f:
                f.write(case_id(case) + "\n")
            with open(os.path.join(work, "FUZZ-REPORT.txt"), "wb") as f:
                f.write(out)
            if deck is not None:
                with open(os.path.join(work, "MUTANT.deck"), "wb") as f:
                    f.write(deck)
            kept = work
        return rc, failure, what, time.monotonic() - t0, kept
    finally:
        if not kept:
            shutil.rmtree(work, ignore_errors=True)


def read_cases(path):
    cases = []
    with open(path) as f:
        for ln in f:
            a, b = ln.find("{"), ln.rfind("}")
            if a < 0 or b < a or '"cls"' not in ln:
                continue
            try:
                c = json.loads(ln[a:b + 1])
            except ValueError:
                continue
            c = c.get("case", c)
            if c.get("prog") in PROGRAMS:
                cases.append(c)
    return cases


def markdown(opts, counts, findings, started, elapsed):
    """A findings report: per program and class the runs and failures, and one
    reproducer (the case line, replayable) per program, class and failure kind."""
    lines = [f"# Damaged-deck campaign: {opts.bin}", "",
             f"Started {started} UTC, {elapsed / 60:.1f} min wall, {opts.jobs} jobs, "
             f"time limit {opts.timeout:g} s a run, seed {opts.seed}.", "",
             "| program | runs | exit 0 | exit 1 | " + " | ".join(KINDS) + " |",
             "|---|---:|---:|---:|" + "---:|" * len(KINDS)]
    kinds = KINDS
    for prog in sorted(counts):
        tot = {k: sum(c[k] for c in counts[prog].values())
               for k in ["runs", "exit0", "exit1"] + kinds}
        lines.append(f"| {prog} | " + " | ".join(str(tot[k]) for k in
                                                 ["runs", "exit0", "exit1"] + kinds) + " |")
    lines += ["", "Per damage class:", "",
              "| program | class | runs | exit 0 | exit 1 | " + " | ".join(KINDS) + " |",
              "|---|---|---:|---:|---:|" + "---:|" * len(KINDS)]
    for prog in sorted(counts):
        for cls in CLASSES:
            c = counts[prog].get(cls)
            if not c or not c["runs"]:
                continue
            lines.append(f"| {prog} | {cls} | {c['runs']} | {c['exit0']} | {c['exit1']} | " +
                         " | ".join(str(c[k]) for k in kinds) + " |")
    lines += ["", "## Reproducers", "",
              "One per program, damage class and failure kind (the simplest of its kind), "
              "with the number of runs that failed the same way. Each `case:` line is "
              "replayable: `scripts/fuzz-decks.py --bin BIN --replay THIS_FILE`.", ""]
    groups = {}
    for case, rc, failure, what in findings:
        kind = failure.split(":")[0]
        groups.setdefault((case["prog"], case["cls"], kind), []).append((case, rc, failure, what))
    for key in sorted(groups):
        g = groups[key]
        g.sort(key=lambda t: (len(case_id(t[0])), case_id(t[0])))
        case, rc, failure, what = g[0]
        lines.append(f"- **{key[0]} / {key[1]} / {key[2]}** ({len(g)} runs): {what} -> "
                     f"{failure} (status {rc})")
        lines.append(f"  case: `{case_id(case)}`")
    return "\n".join(lines) + "\n"


def remove_examples(examples):
    """Removes the prepared folders and the clean runs' folders."""
    for e in examples.values():
        for d in (e.made, e.clean):
            if d:
                shutil.rmtree(d, ignore_errors=True)


def class_list(text):
    """The damage classes of one --classes word: a name, or names joined by commas."""
    got = [k for k in text.split(",") if k]
    bad = [k for k in got if k not in CLASSES]
    if bad:
        raise argparse.ArgumentTypeError(f"no damage class {', '.join(bad)} (classes: {', '.join(CLASSES)})")
    return got


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", default=os.path.join(ROOT, "build-san", "bin"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--program", nargs="*", default=sorted(PROGRAMS))
    ap.add_argument("--short", action="store_true", help="the fixed short set of every program")
    ap.add_argument("--systematic", action="store_true",
                    help="every systematic case of the chosen classes, nothing random, no cap")
    ap.add_argument("--classes", nargs="*", default=CLASSES, type=class_list,
                    help="run only the cases of these damage classes")
    ap.add_argument("--replay", help="rerun the cases of this file")
    ap.add_argument("--open", help="cases still expected to fail")
    ap.add_argument("--open-timeout", type=float, default=15,
                    help="the time limit of a case on the open list")
    ap.add_argument("--budget", type=float, default=0,
                    help="long run: stop starting cases after this many seconds")
    ap.add_argument("--max-cases", type=int, default=200,
                    help="long run: cases per program at most")
    ap.add_argument("--mutants", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--record", help="write every failure here, one JSON line each")
    ap.add_argument("--markdown", help="write the findings report here")
    ap.add_argument("--keep", action="store_true", help="keep the folders of failed cases")
    ap.add_argument("--list", action="store_true", help="print the cases, run nothing")
    ap.add_argument("--quiet", action="store_true")
    opts = ap.parse_args()
    opts.classes = sorted({k for ks in opts.classes for k in ks}) \
        if opts.classes is not CLASSES else CLASSES
    if opts.mutants:
        opts.max_cases = opts.mutants
    opts.bin = os.path.abspath(opts.bin)
    # Sanitizer reports end the run with a status of their own, told apart
    # from the programs' 0 and 1.
    os.environ["ASAN_OPTIONS"] = "detect_leaks=0:exitcode=86:" + os.environ.get("ASAN_OPTIONS", "")
    os.environ["UBSAN_OPTIONS"] = ("halt_on_error=1:print_stacktrace=1:exitcode=87:" +
                                   os.environ.get("UBSAN_OPTIONS", ""))
    # No live gnuplot window during the campaign.
    empty = tempfile.mkdtemp(prefix="korva_fuzz_path_")
    os.environ["PATH"] = empty
    started = time.strftime("%Y-%m-%d %H:%M", time.gmtime())
    t_start = time.monotonic()

    replay = read_cases(opts.replay) if opts.replay else None
    progs = sorted({c["prog"] for c in replay}) if replay is not None else opts.program
    for p in progs:
        if p not in PROGRAMS:
            print(f"fuzz-decks: no program row {p}", file=sys.stderr)
            return 2
        exe = os.path.join(opts.bin, PROGRAMS[p]["exe"])
        if not os.access(exe, os.X_OK):
            print(f"fuzz-decks: no program {exe}: build it first", file=sys.stderr)
            return 2
    open_ids = {case_id(c) for c in read_cases(opts.open)} if opts.open else set()
    examples = {p: Example(p, PROGRAMS[p]) for p in progs}
    with cf.ThreadPoolExecutor(max_workers=max(opts.jobs, 1)) as pool:
        list(pool.map(lambda e: e.prepare(opts), examples.values()))
    problems = 0
    for p, e in examples.items():
        if e.clean_problem:
            print(f"fuzz-decks: {p}: {e.clean_problem}", flush=True)
            problems += 1
    examples = {p: e for p, e in examples.items() if e.made}

    # The cases of every program, in the order they run.
    per_prog = {}
    if replay is not None:
        for c in replay:
            if c["prog"] in examples:
                per_prog.setdefault(c["prog"], []).append(c)
    elif opts.short:
        for p, e in examples.items():
            per_prog[p] = short_cases(e)
    elif opts.systematic:
        for p, e in examples.items():
            sysc = e.systematic()
            per_prog[p] = [c for k in CLASSES if k in opts.classes for c in sysc[k]]
    else:
        for p, e in examples.items():
            rng = random.Random(f"{opts.seed}-{p}")
            sysl = [c for c in interleave(e.systematic(), rng) if c["cls"] in opts.classes]
            seen = {case_id(c) for c in sysl}
            rnd, tries = [], 0
            while len(rnd) < opts.max_cases and tries < opts.max_cases * 10:
                tries += 1
                c = e.random_case(rng)
                if case_id(c) not in seen and c["cls"] in opts.classes:
                    seen.add(case_id(c))
                    rnd.append(c)
            # Systematic and random cases alternate, so a time budget keeps both.
            mixed = []
            for k in range(max(len(sysl), len(rnd))):
                mixed += sysl[k:k + 1] + rnd[k:k + 1]
            per_prog[p] = mixed[:opts.max_cases]
    per_prog = {p: [c for c in cs if c["cls"] in opts.classes] for p, cs in per_prog.items()}
    if opts.list:
        for p in sorted(per_prog):
            for c in per_prog[p]:
                print(case_id(c))
        remove_examples(examples)
        shutil.rmtree(empty, ignore_errors=True)
        return 0
    counts = {p: {} for p in per_prog}
    findings, open_fail, open_pass = [], [], []
    lock = threading.Lock()
    stop_at = t_start + opts.budget if opts.budget else None
    rec = open(opts.record, "w") if opts.record else None
    # Every program gets the same share of the workers' time: the next case
    # is the next one of the program that has used the least so far (a
    # running case counted at that program's mean run time).
    pending = {p: list(per_prog[p]) for p in sorted(per_prog)}
    spent = {p: 0.0 for p in pending}
    done = {p: 0 for p in pending}

    def next_case():
        with lock:
            if stop_at and time.monotonic() > stop_at:
                return None
            left = [p for p in pending if pending[p]]
            if not left:
                return None
            p = min(left, key=lambda q: (spent[q], q))
            guess = spent[p] / done[p] if done[p] else 1.0
            spent[p] += guess
            return pending[p].pop(0), guess

    def record(case, rc, failure, what, secs, kept):
        c = counts[case["prog"]].setdefault(case["cls"], dict(
            runs=0, exit0=0, exit1=0, seconds=0.0, **{k: 0 for k in KINDS}))
        c["runs"] += 1
        c["seconds"] += secs
        if rc == 0:
            c["exit0"] += 1
        elif rc == 1:
            c["exit1"] += 1
        cid = case_id(case)
        if failure:
            c[failure.split(":")[0]] += 1
            if cid in open_ids:
                open_fail.append(case)
            else:
                findings.append((case, rc, failure, what))
                print(f"FAIL {case['prog']} {case['cls']}: {what} -> {failure} "
                      f"(status {rc})" + (f"; kept in {kept}" if kept else "") +
                      f"\n     case: {cid}", flush=True)
            if rec:
                rec.write(json.dumps(dict(case=case, status=rc, failure=failure,
                                          what=what), sort_keys=True) + "\n")
                rec.flush()
        elif cid in open_ids:
            open_pass.append(case)
        if not opts.quiet and not failure and opts.replay:
            print(f"pass {case['prog']} {case['cls']}: {what} (status {rc})", flush=True)

    def worker():
        while True:
            got = next_case()
            if got is None:
                return
            case, guess = got
            prog = case["prog"]
            t = min(opts.timeout, opts.open_timeout) if case_id(case) in open_ids else opts.timeout
            rc, failure, what, secs, kept = one(opts, examples[prog], case, t)
            with lock:
                spent[prog] += secs - guess
                done[prog] += 1
                if rc != "n/a":
                    record(case, rc, failure, what, secs, kept)

    threads = [threading.Thread(target=worker) for _ in range(max(opts.jobs, 1))]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    if rec:
        rec.close()
    elapsed = time.monotonic() - t_start
    for p in sorted(counts):
        tot = {k: sum(c[k] for c in counts[p].values())
               for k in ("runs", "exit0", "exit1", "seconds")}
        nf = sum(c[k] for c in counts[p].values()
                 for k in KINDS)
        byc = " ".join(f"{k}:{counts[p][k]['runs']}" for k in CLASSES if k in counts[p])
        print(f"{p:13s} runs {tot['runs']:5d}  exit 0: {tot['exit0']:5d}  exit 1: "
              f"{tot['exit1']:5d}  failed: {nf:4d}  seconds: {tot['seconds']:7.0f}  ({byc})")
    for case in open_pass:
        print(f"open case now passes (take it off the open list): {case_id(case)}")
    if open_fail:
        print(f"{len(open_fail)} cases on the open list still fail")
    if opts.markdown:
        with open(opts.markdown, "w") as f:
            f.write(markdown(opts, counts, findings, started, elapsed))
    total = sum(c["runs"] for cs in counts.values() for c in cs.values())
    print(f"{len(findings)} failed, {total - len(findings) - len(open_fail)} passed"
          f"{', ' + str(len(open_fail)) + ' open' if open_fail else ''} "
          f"({elapsed:.0f} s)")
    shutil.rmtree(empty, ignore_errors=True)
    remove_examples(examples)
    return 1 if findings or problems else 0


if __name__ == "__main__":
    sys.exit(main())
