#!/usr/bin/env bash
# Installs the dependencies, builds KORVA twice (normal, and with
# AddressSanitizer + UBSan) and runs every test in both builds.
# Exits non-zero when a build or a test fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/install-deps.sh

jobs="$(nproc 2>/dev/null || echo 2)"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

declare -A result
overall=0
for variant in normal sanitize; do
  if [ "$variant" = normal ]; then
    dir=build; sanitize=OFF
  else
    dir=build-san; sanitize=ON
  fi
  echo "=== ${variant} build in ${dir}/"
  cmake -S . -B "$dir" -DKORVA_SANITIZE="$sanitize" -DKORVA_WERROR=ON
  cmake --build "$dir" -j "$jobs"
  echo "=== ${variant} build: tests"
  if (cd "$dir" && ctest --output-on-failure -j "$jobs"); then
    result[$variant]=passed
  else
    result[$variant]=FAILED
    overall=1
  fi
done

echo "=== summary"
echo "normal build:    ${result[normal]}"
echo "sanitizer build: ${result[sanitize]}"
exit "$overall"
