#!/bin/bash
# How much faster than one thread this machine can run korva at most: the
# same deck on one thread alone, then N copies on one thread each at once
# (nothing shared between them: no pool, no waits, no serial steps).  Each
# copy's wall time against the lone run's shows how much slower a point
# gets when N processors are busy; N times the lone time over the copies'
# mean time is the ceiling of any speed-up on N threads, before the run's
# own serial steps and waits.  Likewise each copy's processor time (user +
# system) against the lone run's: the floor under korva's processor time on
# N threads over one, since the same points cost that much more with N
# processors busy whoever runs them (first touches of memory and shared
# caches are the machine's).  Repeated ROUNDS times, each printed.
#   bench/korva_full/capacity.sh KORVA [N] [ROUNDS] [DECK DATA_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "$1"); n=${2:-8}; rounds=${3:-3}
deck=$(realpath "${4:-$here/cu_full.deck}"); data=$(realpath "${5:-$here/../../examples/korva}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Runs `count` copies at once; prints their wall and processor times.
copies() {
    local count=$1 i
    for ((i = 1; i <= count; ++i)); do
        rm -rf "$tmp/$i"
        mkdir -p "$tmp/$i"
        cp "$data"/*.dat "$tmp/$i/"
    done
    for ((i = 1; i <= count; ++i)); do
        (cd "$tmp/$i" && KORVA_THREADS=1 "$here/timed.sh" "$bin" "$deck" > time) &
    done
    wait
    for ((i = 1; i <= count; ++i)); do cat "$tmp/$i/time"; done
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-5s %8s %10s %10s %9s %10s %10s %9s\n' round "alone s" "copies" "mean s" ceiling \
    "cpu alone" "cpu mean" "cpu floor"
for ((r = 1; r <= rounds; ++r)); do
    read -r alone cpu_alone < <(copies 1 | awk '{ printf "%.3f %.4f\n", $1, $2 + $3 }')
    read -r mean cpu_mean < <(copies "$n" |
        awk '{ s += $1; c += $2 + $3 } END { printf "%.3f %.4f\n", s / NR, c / NR }')
    ceiling=$(awk -v a="$alone" -v m="$mean" -v n="$n" 'BEGIN { printf "%.2fx", n * a / m }')
    floor=$(awk -v a="$cpu_alone" -v m="$cpu_mean" 'BEGIN { printf "%.2fx", m / a }')
    printf '%-5s %8s %10s %10s %9s %10s %10s %9s\n' "$r" "$alone" "$n" "$mean" "$ceiling" \
        "$cpu_alone" "$cpu_mean" "$floor"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
