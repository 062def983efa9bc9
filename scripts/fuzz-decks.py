#!/usr/bin/env python3
"""Runs every program on damaged copies of its example decks and files.

Each mutant runs in a scratch copy of the example folder with a time limit.
Reported as findings: a crash (a signal, or an exit status other than 0 and
1, as the sanitizers give), a hang (the time limit), and a run that ends with
status 0 but leaves "nan" or "inf" in its report or an output file.

    scripts/fuzz-decks.py --bin build-san/bin [--mutants N] [--seed S]
                          [--timeout T] [--jobs J] [--program P ...]

Exit status 1 when there is any finding (each is listed with the mutation
that caused it and its scratch folder kept), else 0.
"""
import argparse
import concurrent.futures as cf
import os
import random
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EX = os.path.join(ROOT, "examples")

# One row a program run: example folder, deck on standard input (None: no
# deck), command-line arguments, data files that may be damaged, and the
# runs that first make the inputs the deck needs.
PROGRAMS = {
    "korva": dict(exe="korva", folder="korva", deck="deck",
                  files=["cu_phase.dat", "cu_sigma0.dat"]),
    "korva-ge": dict(exe="korva", folder="chain", deck="korva.deck",
                     files=["ge_phase.dat", "ge_sigma0.dat"]),
    "tamrel": dict(exe="tamrel", folder="chain", deck="tamrel.deck",
                   files=["ge_kedge_measured.dat", "GE_G21.DER"], pre=[("korva", "korva.deck")]),
    "bertz": dict(exe="bertz", folder="bertz", deck="deck", files=[]),
    "tasbin": dict(exe="tasbin", folder="tasbin", deck="cu.deck", files=[]),
    "tasbin-rutile": dict(exe="tasbin", folder="tasbin", deck="rutile.deck", files=[]),
    "wolpes": dict(exe="wolpes", folder="wolpes", deck="deck", files=["cu_.ato"]),
    "dunev": dict(exe="dunev", folder="dunev", deck="deck",
                  files=["cu_gr.dat", "cu_phase.dat", "cu_sigma0.dat"]),
    "tamrel_vk": dict(exe="tamrel_vk", folder="tamrel_vk", deck="tamrel_vk.deck",
                      files=["cu_synth.dat", "CU_G21.DER"], pre=[("korva", "korva.deck")]),
    "solba": dict(exe="solba", folder="solba", deck="solba.deck", files=["gr2.dat"]),
    "kivru": dict(exe="kivru", folder="kivru", deck="kivru.deck",
                  files=["gr2.dat", "cu2.TAI", "kvrge_.in"]),
    "nemrol": dict(exe="nemrol", folder="nemrol", deck="nemrol.deck",
                   files=["ge_kedge_measured.dat"]),
    "quom": dict(exe="quom", folder="quom", deck="quom.deck", files=["ge_kedge_measured.dat"]),
    "ribolt": dict(exe="ribolt", folder="ribolt", deck="ribolt.deck",
                   files=["ge_kedge_measured.dat"]),
    "zendri": dict(exe="zendri", folder="zendri", deck=None, args=["cu.phs"], files=["cu.phs"]),
    "zendri_gp": dict(exe="zendri_gp", folder="zendri", deck=None, args=["cu.phs"],
                      files=["cu.phs"]),
}

NUMBERS = ["0", "-1", "1e30", "1e-30", "nan", "inf", "-inf", "2147483648", "text", "1e39"]
NAMES = ["missing.dat", "adir", "afifo", "/dev/zero", "alink", "../outside.dat"]
# "nan" or "inf" as a number: not inside a word or a name (SIG-inf_1).
NONFINITE = re.compile(rb"(?:(?<![A-Za-z0-9_])[-+]|(?<![A-Za-z0-9_+-]))(?:nan|inf|infinity)(?![A-Za-z0-9_])",
                       re.I)
# The minimiser's echo of a command card as typed (" **    1 **SET ERR NAN"):
# a word of the user's, not a number the run produced.
ECHO = re.compile(rb"^ \*\*\s*\d+ \*\*.*$", re.M)
NUM = re.compile(r"[-+]?(\d+\.?\d*|\.\d+)([eEdD][-+]?\d+)?")


def mutate_deck(lines, rng):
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


def mutate_file(path, rng):
    with open(path, "rb") as f:
        data = f.read()
    kinds = ["truncate", "bitflip", "nan", "reverse", "dropcol", "empty"]
    if path.endswith(".DER"):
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


def prepare(work, folder):
    shutil.copytree(os.path.join(EX, folder), work, dirs_exist_ok=True)
    os.mkdir(os.path.join(work, "adir"))
    os.mkfifo(os.path.join(work, "afifo"))
    os.symlink("/dev/zero", os.path.join(work, "alink"))


def run(argv, deck_text, cwd, timeout):
    try:
        p = subprocess.run(argv, input=deck_text, cwd=cwd, capture_output=True,
                           timeout=timeout)
        return p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired as e:
        return None, (e.stdout or b"") + (e.stderr or b"")


# The files the runs before a program make (korva's signal files for the
# fits) are made once per program and copied into every mutant's folder.
PRE_LOCK = threading.Lock()
PRE_DONE = {}


def pre_made(args, prog, row):
    with PRE_LOCK:
        if prog not in PRE_DONE:
            made = tempfile.mkdtemp(prefix=f"korva_fuzz_pre_{prog}_")
            shutil.copytree(os.path.join(EX, row["folder"]), made, dirs_exist_ok=True)
            for pexe, pdeck in row["pre"]:
                with open(os.path.join(made, pdeck), "rb") as f:
                    rc, _ = run([os.path.join(args.bin, pexe)], f.read(), made, args.timeout * 4)
                if rc != 0:
                    shutil.rmtree(made, ignore_errors=True)
                    made = None
                    break
            PRE_DONE[prog] = made
        return PRE_DONE[prog]


def one(args, prog, seed):
    rng = random.Random(seed)
    row = PROGRAMS[prog]
    work = tempfile.mkdtemp(prefix=f"korva_fuzz_{prog}_")
    prepare(work, row["folder"])
    if row.get("pre"):
        made = pre_made(args, prog, row)
        if made is None:
            shutil.rmtree(work, ignore_errors=True)
            return None
        shutil.copytree(made, work, dirs_exist_ok=True)
    before = set(os.listdir(work))
    argv = [os.path.join(args.bin, row["exe"])] + list(row.get("args", []))
    lines = []
    if row["deck"]:
        with open(os.path.join(work, row["deck"])) as f:
            lines = f.read().split("\n")
    what = []
    files = row["files"]
    if files and (rng.random() < 0.3 or not row["deck"]):
        target = os.path.join(work, rng.choice(files))
        if os.path.exists(target):
            what.append(mutate_file(target, rng))
    if row["deck"] and (not what or rng.random() < 0.5):
        lines, w = mutate_deck(lines, rng)
        what.append(w)
    if not row["deck"] and len(argv) > 1 and rng.random() < 0.2:
        argv[1] = rng.choice(NAMES)
        what.append(f"argument {argv[1]}")
    deck_text = "\n".join(lines).encode() if row["deck"] else b""
    rc, out = run(argv, deck_text, work, args.timeout)
    finding = None
    if rc is None:
        finding = "hang"
    elif rc not in (0, 1):
        finding = f"exit {rc}"
    elif rc == 0:
        bad = [] if not NONFINITE.search(ECHO.sub(b"", out)) else ["<report>"]
        for name in sorted(set(os.listdir(work)) - before):
            p = os.path.join(work, name)
            st = os.lstat(p)
            if stat.S_ISREG(st.st_mode) and st.st_size < 50_000_000:
                with open(p, "rb") as f:
                    if NONFINITE.search(f.read()):
                        bad.append(name)
        if bad:
            finding = "non-finite number in " + ", ".join(bad)
    if finding:
        with open(os.path.join(work, "MUTANT.deck"), "w") as f:
            f.write("\n".join(lines))
        return (prog, seed, rc, finding, "; ".join(what), work)
    shutil.rmtree(work, ignore_errors=True)
    return (prog, seed, rc, None, "; ".join(what), None)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default=os.path.join(ROOT, "build-san", "bin"))
    ap.add_argument("--mutants", type=int, default=20)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--program", nargs="*", default=sorted(PROGRAMS))
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    os.environ.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    os.environ.setdefault("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1")
    # No live gnuplot window during the campaign.
    empty = tempfile.mkdtemp(prefix="korva_fuzz_path_")
    os.environ["PATH"] = empty
    for p in args.program:
        exe = os.path.join(args.bin, PROGRAMS[p]["exe"])
        if not os.access(exe, os.X_OK):
            print(f"fuzz-decks: no program {exe}: build it first", file=sys.stderr)
            return 1
    jobs = [(p, args.seed * 100003 + i) for p in args.program for i in range(args.mutants)]
    counts = {p: {"runs": 0, "exit0": 0, "exit1": 0, "findings": 0, "seconds": 0.0}
              for p in args.program}
    findings = []

    def timed(job):
        t0 = time.monotonic()
        return one(args, *job), job[0], time.monotonic() - t0

    with cf.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for res, prog, secs in pool.map(timed, jobs):
            counts[prog]["seconds"] += secs
            if res is None:
                continue
            prog, seed, rc, finding, what, work = res
            c = counts[prog]
            c["runs"] += 1
            if rc == 0:
                c["exit0"] += 1
            elif rc == 1:
                c["exit1"] += 1
            if finding:
                c["findings"] += 1
                findings.append(res)
                # Shown at once: a long campaign's findings can be looked at while it runs.
                print(f"FINDING {prog} seed {seed}: {finding} (status {rc}); {what}; kept in {work}",
                      flush=True)
    for p, c in counts.items():
        print(f"{p:13s} mutants {c['runs']:5d}  exit 0: {c['exit0']:5d}  exit 1: {c['exit1']:5d}"
              f"  findings: {c['findings']}  seconds: {c['seconds']:7.0f}")
    for made in PRE_DONE.values():
        if made:
            shutil.rmtree(made, ignore_errors=True)
    for prog, seed, rc, finding, what, work in findings:
        print(f"FINDING {prog} seed {seed}: {finding} (status {rc}); {what}; kept in {work}")
    print(f"{len(findings)} failed, {sum(c['runs'] for c in counts.values()) - len(findings)} passed")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
