#!/bin/bash
# Two builds of korva on the full Cu deck (or another deck) on 1, 2, 4 and 8
# threads: runs alternate between the builds, each in a clean scratch
# directory (check_outputs.sh), and the best of RUNS wall times is printed
# with that run's CPU time (user + system) and peak memory, and the speed-up
# against the same build on one thread.  Every run's output listing (every
# file and the report, CPU-time fields masked) must equal the first build's
# on one thread: a run that differs is reported and the script ends with
# status 1.
#   bench/korva_full/threads.sh OLD_KORVA NEW_KORVA [RUNS] [DECK DATA_DIR]
# Default: 5 runs, bench/korva_full/cu_full.deck with examples/korva;
# THREADS="1 8" (say) runs only those counts (1 first, for the speed-ups).  The
# load average is printed before and after (figures taken under load are
# only indicative).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
old=$(realpath "$1"); new=$(realpath "$2"); runs=${3:-5}
deck=${4:-$here/cu_full.deck}; data=${5:-$here/../../examples/korva}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
KORVA_THREADS=1 "$here/check_outputs.sh" "$old" "$deck" "$data" > "$tmp/reference"
status=0
printf '%-4s %-7s %9s %9s %9s %8s  %s\n' threads build "wall s" "cpu s" "peak MB" speedup outputs
declare -A one
for t in ${THREADS:-1 2 4 8}; do
    declare -A best=() cpu=() mem=() same=()
    for ((r = 0; r < runs; ++r)); do
        for b in old new; do
            bin=$old; [ "$b" = new ] && bin=$new
            KORVA_THREADS=$t KORVA_TIME="$tmp/time" "$here/check_outputs.sh" "$bin" "$deck" \
                "$data" > "$tmp/listing"
            if cmp -s "$tmp/listing" "$tmp/reference"; then
                same[$b]=${same[$b]:-same}
            else
                same[$b]=DIFFERENT
                status=1
                diff "$tmp/reference" "$tmp/listing" | head -5 >&2 || true
            fi
            read -r wall _ _ user _ _ sys _ _ peak _ < "$tmp/time"
            if [ -z "${best[$b]:-}" ] || awk -v a="$wall" -v b="${best[$b]}" 'BEGIN { exit !(a < b) }'; then
                best[$b]=$wall
                cpu[$b]=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
                mem[$b]=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
            fi
        done
    done
    for b in old new; do
        [ "$t" = 1 ] && one[$b]=${best[$b]}
        speed=$(awk -v a="${one[$b]:-0}" -v b="${best[$b]}" 'BEGIN { printf "%.2fx", a / b }')
        printf '%-4s %-7s %9s %9s %9s %8s  %s\n' "$t" "$b" "${best[$b]}" "${cpu[$b]}" \
            "${mem[$b]}" "$speed" "${same[$b]}"
    done
    unset best cpu mem same
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
