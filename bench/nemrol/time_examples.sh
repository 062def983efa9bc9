#!/usr/bin/env bash
# Times the nemrol and solba example decks with two builds, run after run in
# turn (so both see the same machine load), and prints the median wall time,
# the median CPU time (user + system) and the largest peak memory of each
# run.  A sample of solba is 20 runs in a row (one run takes about 10 ms,
# the clock's step), divided by 20.
#   time_examples.sh OLD_BIN_DIR NEW_BIN_DIR [runs (default 15)]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
old=$(realpath "$1"); new=$(realpath "$2"); runs=${3:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

for prog in nemrol solba; do
  for side in old new; do mkdir -p "$work/$prog/$side"; cp -R "$root/examples/$prog/." "$work/$prog/$side/"; done
  for ((i = 0; i < runs; i++)); do
    for side in old new; do
      bin=$old; [ $side = new ] && bin=$new
      reps=1; [ $prog = solba ] && reps=20
      (cd "$work/$prog/$side" &&
       /usr/bin/time -f "%e %U %S" -a -o ../$side.times bash -c \
         "for ((k = 0; k < $reps; k++)); do '$bin/$prog' < $prog.deck > /dev/null; done" &&
       /usr/bin/time -f "%M" -a -o ../$side.rss "$bin/$prog" < $prog.deck > /dev/null &&
       echo $reps >> ../$side.reps)
    done
  done
  for side in old new; do
    t=$work/$prog/$side.times; reps=$(tail -1 "$work/$prog/$side.reps")
    wall=$(awk -v n=$reps '{print $1 / n}' "$t" | median)
    cpu=$(awk -v n=$reps '{print ($2 + $3) / n}' "$t" | median)
    rss=$(sort -g "$work/$prog/$side.rss" | tail -1)
    printf '%-7s %-4s wall %6.3f s  cpu %6.3f s  peak %6d kB  (%d runs)\n' "$prog" "$side" "$wall" "$cpu" "$rss" "$runs"
  done
done
