#!/bin/bash
# The processor time korva spends on 8 threads against 1, for two builds:
# runs alternate between the builds (old, new, old, new, ...), each in a
# clean scratch directory, and the medians of RUNS runs are printed: wall
# time, CPU time (user + system), peak memory, and the CPU time on 8 threads
# over the CPU time on 1.  Time the pool's idle threads spend watching for
# the next loop shows there.
#   bench/korva_full/cpu_ratio.sh OLD_BIN_DIR NEW_BIN_DIR [RUNS] [CASE ...]
# Cases: full (bench/korva_full/cu_full.deck on examples/korva's files),
# korva (examples/korva), vk (the korva deck of examples/tamrel_vk).
# Default: 5 runs of every case.  The load average is printed before and
# after each case: figures taken under load are only indicative (NICE=-10,
# say, runs korva at that priority to shield it from other work somewhat).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
old=$(realpath "$1"); new=$(realpath "$2"); runs=${3:-5}; shift 2; shift $(($# > 0 ? 1 : 0))
cases=("$@"); [ ${#cases[@]} -eq 0 ] && cases=(full korva vk)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

. "$here/korva_cases.sh"

printf '%-6s %-4s %-4s %8s %8s %9s %9s\n' case build thr "wall s" "cpu s" "peak MB" "cpu8/cpu1"
for c in "${cases[@]}"; do
    echo "load before $c: $(cut -d' ' -f1-3 /proc/loadavg)"
    for t in 1 8; do
        for ((r = 0; r < runs; ++r)); do
            run "$c" "$old" "$t" >> "$tmp/old.$t"
            run "$c" "$new" "$t" >> "$tmp/new.$t"
        done
    done
    for b in old new; do
        for t in 1 8; do
            wall=$(cut -d' ' -f1 "$tmp/$b.$t" | median)
            cpu=$(cut -d' ' -f2 "$tmp/$b.$t" | median)
            peak=$(cut -d' ' -f3 "$tmp/$b.$t" | median | awk '{ printf "%.1f", $1 / 1024 }')
            [ "$t" = 1 ] && cpu1=$cpu
            ratio=$(awk -v a="$cpu" -v b="$cpu1" 'BEGIN { printf "%.2f", a / b }')
            printf '%-6s %-4s %-4s %8s %8s %9s %9s\n' "$c" "$b" "$t" "$wall" "$cpu" "$peak" \
                "$([ "$t" = 8 ] && echo "$ratio" || echo -)"
        done
    done
    rm -f "$tmp"/old.* "$tmp"/new.*
    echo "load after $c: $(cut -d' ' -f1-3 /proc/loadavg)"
done
