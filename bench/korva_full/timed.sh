#!/bin/bash
# One run of a program with a deck on its standard input, its output
# discarded and no gnuplot on its path (the live display is skipped), timed
# by the child's own clock readings: prints the wall time and the user and
# system processor times in seconds (to the microsecond), and the peak
# resident memory in KB.  The environment passes on (KORVA_THREADS, say).
#   bench/korva_full/timed.sh PROGRAM DECK
set -euo pipefail
exec /usr/bin/python3 -c '
import os, sys, time
t0 = time.monotonic()
pid = os.fork()
if pid == 0:
    os.environ["PATH"] = "/nonexistent"
    os.dup2(os.open(sys.argv[2], os.O_RDONLY), 0)
    out = os.open("/dev/null", os.O_WRONLY)
    os.dup2(out, 1)
    os.dup2(out, 2)
    os.execv(sys.argv[1], [sys.argv[1]])
_, _, ru = os.wait4(pid, 0)
print("%.6f %.6f %.6f %d" % (time.monotonic() - t0, ru.ru_utime, ru.ru_stime, ru.ru_maxrss))
' "$1" "$2"
