#!/bin/bash
# korva's two benchmark decks with several builds in turn: the full Cu deck
# (cu_full.deck on examples/korva's files, 18 peaks, 1,205 files) and the
# largest deck korva takes (ge16_largest.deck on examples/chain's Ge
# phase-shift and cross-section files: 30 g2, 20 g3 and 20 g4 peaks of a
# 16 A Ge cluster, 2,690 files), each on 1 and on 8 threads.  Each round runs every build once, one after the other, each in a
# fresh scratch folder (timed.sh: no gnuplot, report discarded).  Printed
# per deck and thread count, for each build: the median wall time, CPU time
# (user + system) and peak memory over the rounds, and the median over the
# rounds of its wall time over the first build's in the same round (builds
# run in turn share the machine's state of the moment).
#   bench/korva_full/decks.sh BIN_DIR [BIN_DIR ...]
# RUNS=7 rounds (default 5), THREADS="1 8", DECKS="cu ge" choose.
# The load average is printed before and after each case: figures taken
# under load are only indicative.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${RUNS:-5}
bins=()
for b in "$@"; do bins+=("$(realpath "$b")"); done
[ ${#bins[@]} -gt 0 ] || { echo "usage: $0 BIN_DIR [BIN_DIR ...]" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

. "$here/korva_cases.sh"

# A build's name: the last 40 characters of its folder.
label() { local n=$1; [ ${#n} -gt 40 ] && n=${n: -40}; echo "$n"; }

printf '%-4s %-4s %-40s %8s %8s %9s %10s\n' deck thr build "wall s" "cpu s" "peak MB" "wall/first"
for d in ${DECKS:-cu ge}; do
    for t in ${THREADS:-1 8}; do
        echo "load before $d, $t threads: $(cut -d' ' -f1-3 /proc/loadavg)"
        rm -f "$tmp"/res.*
        for ((r = 0; r < runs; ++r)); do
            first=
            for i in "${!bins[@]}"; do
                read -r wall cpu peak < <(run "$d" "${bins[$i]}" "$t")
                echo "$wall $cpu $peak" >> "$tmp/res.$i"
                [ -z "$first" ] && first=$wall
                awk -v a="$wall" -v b="$first" 'BEGIN { printf "%.4f\n", a / b }' >> "$tmp/ratio.$i"
            done
        done
        for i in "${!bins[@]}"; do
            wall=$(cut -d' ' -f1 "$tmp/res.$i" | median)
            cpu=$(cut -d' ' -f2 "$tmp/res.$i" | median)
            peak=$(cut -d' ' -f3 "$tmp/res.$i" | median | awk '{ printf "%.1f", $1 / 1024 }')
            ratio=$(median < "$tmp/ratio.$i")
            printf '%-4s %-4s %-40s %8s %8s %9s %10s\n' "$d" "$t" "$(label "${bins[$i]}")" "$wall" "$cpu" \
                "$peak" "$ratio"
        done
        rm -f "$tmp"/ratio.*
        echo "load after $d, $t threads: $(cut -d' ' -f1-3 /proc/loadavg)"
    done
done
