#!/usr/bin/env bash
# Installs the dependencies, builds KORVA and runs the bundled example chain
# in a fresh scratch directory: korva computes the Ge signal files from the
# example's phase shifts, then tamrel fits the measured Ge K-edge spectrum
# with them.  Prints the fitted first shell and the files written.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/install-deps.sh

jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B build
cmake --build build -j "$jobs"

example="$root/examples/chain"
for program in korva tamrel; do
  if [ ! -x "$root/build/bin/$program" ]; then
    echo "build/bin/$program is missing: the build did not produce it." >&2
    exit 1
  fi
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/korva-example.XXXXXX")"
cp -R "$example/." "$scratch/"
cd "$scratch"
before="$(find . -type f | sort)"

# Each program's report (and whatever a live gnuplot window prints) goes
# into its own file.
run() {
  local program="$1" deck="$2" started ms status=0
  echo "=== running: $program < $deck   (in $scratch)"
  started=$(date +%s%N)
  "$root/build/bin/$program" < "$deck" > "$program.out" 2>&1 || status=$?
  ms=$(( ($(date +%s%N) - started) / 1000000 ))
  echo "    exit status $status after $ms ms; report in $scratch/$program.out"
  if [ "$status" -ne 0 ]; then
    echo "=== $program failed; the end of its report:"
    tail -n 20 "$program.out"
    exit "$status"
  fi
}

run korva korva.deck
run tamrel tamrel.deck

echo "=== fitted parameters (last table of tamrel.out; E0 in keV, distances in A, sigma^2 in A^2)"
awk '/^  NO\.   NAME        VALUE/ { table = ""; keep = 1; next }
     keep && /^ +[0-9]+ +[^ ]/ { table = table sprintf("  %3s  %-10s %12s  %s\n", $1, $2, $3, $4); next }
     keep { keep = 0 }
     END { printf "  %3s  %-10s %12s  %s\n%s", "NO.", "NAME", "VALUE", "ERROR", table }' tamrel.out
echo "=== peaks (vqge_.out)"
grep -E "peak n\.|R  =" vqge_.out | sed 's/^ */  /'
echo "=== fit (ge_.out)"
grep -m1 "R value =" ge_.out | sed 's/^ */  /'
grep -m1 "EDGE=" ge_.out | sed 's/^ */  /'

echo "=== files written"
after="$(find . -type f | sort)"
comm -13 <(echo "$before") <(echo "$after") | sed 's|^\./||' | while read -r f; do
  printf '  %-20s %10s bytes\n' "$f" "$(stat -c %s "$f")"
done
echo "=== scratch directory: $scratch"
