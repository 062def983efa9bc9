#!/usr/bin/env bash
# Installs the dependencies, builds KORVA and runs the signal calculation on
# the bundled example deck in a fresh scratch directory.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/install-deps.sh

jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B build
cmake --build build -j "$jobs"

example="$root/examples/korva"
program="$root/build/bin/korva"
if [ ! -x "$program" ] || [ ! -f "$example/deck" ]; then
  echo
  if [ ! -x "$program" ]; then
    echo "korva is not built yet, so the example cannot run."
  else
    echo "The example deck examples/korva/deck is not there yet."
  fi
  echo "Programs available in build/bin:"
  found=0
  if [ -d build/bin ]; then
    for f in build/bin/*; do
      [ -f "$f" ] && [ -x "$f" ] || continue
      case "$(basename "$f")" in *_tests|*_test|*bench*) continue ;; esac
      echo "  $(basename "$f")"
      found=1
    done
  fi
  [ "$found" -eq 1 ] || echo "  (none yet)"
  exit 0
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/korva-example.XXXXXX")"
cp -R "$example/." "$scratch/"
before="$(cd "$scratch" && find . -type f | sort)"

echo "=== running: korva < deck   (in $scratch)"
status=0
(cd "$scratch" && "$program" < deck > korva.out) || status=$?

echo "=== last lines of the report (full report: $scratch/korva.out)"
tail -n 40 "$scratch/korva.out"
echo "=== files written"
after="$(cd "$scratch" && find . -type f | sort)"
comm -13 <(echo "$before") <(echo "$after") | sed 's|^\./||' | while read -r f; do
  printf '  %-32s %10s bytes\n' "$f" "$(stat -c %s "$scratch/$f")"
done
echo "=== scratch directory: $scratch"
echo "=== korva exit status: $status"
exit "$status"
