#!/usr/bin/env bash
# Installs the dependencies, builds KORVA and runs the bundled analysis chain
# on crystalline Ge in a fresh scratch directory:
#   tasbin  the diamond-structure cluster (a = 5.658 A)
#   wolpes  its g2 and g3 peaks (the peak list gec.vmk)
#   paste_peaks.py carries the peak lines into korva's deck, as a user
#           pastes them with an editor
#   korva   the g2 signals of the first two shells and the g3 signal of
#           the first-shell triangles
#   quom    chi(k) of the measured spectrum and its Fourier transform
#   tamrel  the fit of the measured Ge K edge with those signals
#   paste_peaks.py carries tamrel's fitted peaks into kivru's deck
#   kivru   g(r) and the running coordination number rebuilt from them
# Prints the peaks, the fitted parameters with their errors, g(r)'s
# coordination numbers and where every file is.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/install-deps.sh

jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B build
cmake --build build -j "$jobs"

example="$root/examples/chain"
for program in tasbin wolpes korva quom tamrel kivru; do
  if [ ! -x "$root/build/bin/$program" ]; then
    echo "build/bin/$program is missing: the build did not produce it." >&2
    exit 1
  fi
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/korva-example.XXXXXX")"
cp -R "$example/." "$scratch/"
cd "$scratch"
# The folder's korva.deck is what the paste below makes: the chain makes it anew.
rm -f korva.deck
chain_started=$(date +%s%N)

# Each step's report (and whatever a live gnuplot window prints) goes into
# its own file, which stays in the scratch directory.
steps=()
declare -A made_by
step() {
  local label="$1" out="$2" started ms status=0 before after
  shift 2
  echo "=== $label   (report: $out)"
  before="$(find . -type f | sort)"
  started=$(date +%s%N)
  "$@" > "$out" 2>&1 || status=$?
  ms=$(( ($(date +%s%N) - started) / 1000000 ))
  after="$(find . -type f | sort)"
  steps+=("$label")
  made_by["$label"]="$(comm -13 <(echo "$before") <(echo "$after") | sed 's|^\./||' | tr '\n' ' ')"
  echo "    exit status $status after $ms ms"
  if [ "$status" -ne 0 ]; then
    echo "=== this step failed; the end of $scratch/$out:"
    tail -n 20 "$out"
    exit "$status"
  fi
}
run() { # program deck
  local program="$1" deck="$2"
  step "$program < $deck" "$program.out" "$root/build/bin/$program" < "$deck"
}

run tasbin tasbin.deck
run wolpes wolpes.deck
echo "    peak list gec.vmk: g2 peaks (R in A, N) and the first-shell triangle (r1, r2, theta)"
awk 'NR == 1 { n = $1; next }
     n > 0 && NF == 6 { printf "      g2   R = %s A   N = %s\n", $1, $2; n--; next }
     NF == 13 && !done { printf "      g3   r1 = %s A  r2 = %s A  theta = %s deg  degeneracy %s\n", $1, $2, $3, $4; done = 1 }' gec.vmk
# The helper needs nothing beyond the system's python3.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
paste() { # template deck
  step "paste_peaks.py $1 > $2" "paste-${2%.deck}.out" sh -c "\"\$0\" paste_peaks.py $1 > $2" "$python"
}
paste korva.template korva.deck
run korva korva.deck
run quom quom.deck
awk 'NR == 1 { printf "    data: edge %s eV, jump %s (ge_kedge_measured.qexa: chi(k); .qfou: its transform)\n", $3, $5 }' ge_kedge_measured.qexa
awk '!/^ *#/ && NF >= 2 && $2 > m { m = $2; r = $1 }
     END { printf "    Fourier transform of k^2 chi(k): highest peak at %s A (first shell, phase-shifted)\n", r }' ge_kedge_measured.qfou
run tamrel tamrel.deck
paste kivru.template kivru.deck
run kivru kivru.deck

total_ms=$(( ($(date +%s%N) - chain_started) / 1000000 ))

echo
echo "=== fitted parameters (last table of tamrel.out; E0 in keV, distances in A, sigma^2 in A^2, theta in deg)"
awk '/^  NO\.   NAME        VALUE/ { table = ""; keep = 1; next }
     keep && /^ +[0-9]+ +[^ ]/ { table = table sprintf("  %3s  %-10s %12s  %s\n", $1, $2, $3, $4); next }
     keep { keep = 0 }
     END { printf "  %3s  %-10s %12s  %s\n%s", "NO.", "NAME", "VALUE", "ERROR", table }' tamrel.out
echo "=== peaks (vqge_.out)"
grep -E "peak n\.|R  =|R1 =|CN =" vqge_.out | sed 's/^ */  /'
echo "=== fit (ge_.out)"
grep -m1 "R value =" ge_.out | sed 's/^ */  /'
grep -m1 "EDGE=" ge_.out | sed 's/^ */  /'
echo "=== g(r) rebuilt by kivru (gek.ndr: running coordination number N(r))"
for r in 3.00 4.40; do
  awk -v r="$r" 'NF == 2 && $1 + 0 >= r - 0.005 && $1 + 0 < r + 0.005 { printf "  N(%s A) = %.3f\n", r, $2; exit }' gek.ndr
done

echo "=== files written, by step (all in $scratch)"
for label in "${steps[@]}"; do
  echo "  $label:"
  echo "${made_by[$label]}" | fold -s -w 96 | sed 's/^/      /'
done
echo "=== the chain took $total_ms ms; scratch directory: $scratch"
