#!/bin/bash
# Runs korva on a deck in a clean scratch directory and lists a SHA-256 of
# every file it writes and of its report, with the CPU-time fields of the
# report masked (they differ from run to run).  Two builds give the same
# results exactly when the two listings are identical.
#   check_outputs.sh KORVA_BINARY DECK [DATA_DIR] > listing
# DATA_DIR (default: the deck's folder) holds the .dat files the deck reads;
# for cu_full.deck it is examples/korva.
# With KORVA_TIME=file set, the wall and CPU times, the peak memory and the
# page faults of the run are written to that file.
set -euo pipefail
bin=$(realpath "$1"); deck=$(realpath "$2"); data=$(realpath "${3:-$(dirname "$2")}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
for f in "$data"/*.dat; do cp "$f" .; done
timer=()
if [ -n "${KORVA_TIME:-}" ]; then
    timer=(/usr/bin/time -o "$KORVA_TIME" -f "%e s wall  %U s user  %S s sys  %M KB peak  %R minor faults")
fi
"${timer[@]}" "$bin" < "$deck" > report.txt 2> stderr.txt || echo "exit status $?" >> stderr.txt
sed -E -e 's/ *[0-9.*]+( CPU)? ms/ T\1 ms/g' -e 's/ *[0-9.*]+ CPU sec/ T CPU sec/g' report.txt > report.masked
rm report.txt
for f in "$data"/*.dat; do rm -f "./$(basename "$f")"; done
find . -type f -printf '%P\n' | LC_ALL=C sort | while read -r f; do
    printf '%s  %s\n' "$(sha256sum < "$f" | cut -c1-64)" "$f"
done
