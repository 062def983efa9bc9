#!/bin/bash
# How much faster than one thread this machine can run korva at most: the
# same deck on one thread alone, then N copies on one thread each at once
# (nothing shared between them: no pool, no waits, no serial steps).  Each
# copy's wall time against the lone run's shows how much slower a point
# gets when N processors are busy; N times the lone time over the copies'
# mean time is the ceiling of any speed-up on N threads, before the run's
# own serial steps and waits.  Repeated ROUNDS times, each printed.
#   bench/korva_full/capacity.sh KORVA [N] [ROUNDS] [DECK DATA_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "$1"); n=${2:-8}; rounds=${3:-3}
deck=$(realpath "${4:-$here/cu_full.deck}"); data=$(realpath "${5:-$here/../../examples/korva}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Runs `count` copies at once; prints their wall times.
copies() {
    local count=$1 i
    for ((i = 1; i <= count; ++i)); do
        rm -rf "$tmp/$i"
        mkdir -p "$tmp/$i"
        cp "$data"/*.dat "$tmp/$i/"
    done
    for ((i = 1; i <= count; ++i)); do
        (cd "$tmp/$i" && KORVA_THREADS=1 /usr/bin/time -f "%e" -o time "$bin" < "$deck" \
            > /dev/null 2>&1) &
    done
    wait
    for ((i = 1; i <= count; ++i)); do cat "$tmp/$i/time"; done
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-5s %8s %10s %10s %9s\n' round "alone s" "copies" "mean s" ceiling
for ((r = 1; r <= rounds; ++r)); do
    alone=$(copies 1)
    mean=$(copies "$n" | awk '{ s += $1 } END { printf "%.2f", s / NR }')
    ceiling=$(awk -v a="$alone" -v m="$mean" -v n="$n" 'BEGIN { printf "%.2fx", n * a / m }')
    printf '%-5s %8s %10s %10s %9s\n' "$r" "$alone" "$n" "$mean" "$ceiling"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
