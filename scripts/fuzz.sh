#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time on its seed corpus
# (fuzz/corpus/<target>, made from the examples by scripts/fuzz-seeds.py),
# and reports executions and findings per target.
#   scripts/fuzz.sh [seconds-per-target] [target ...]
# FUZZ_JOBS (default 1) targets run at a time.  The corpus grows in
# build-fuzz/corpus/<target>; findings land in build-fuzz/artifacts/<target>.
# Exits non-zero when a target finds a crash, a hang or a memory fault.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
secs="${1:-60}"; shift || true
jobs="${FUZZ_JOBS:-1}"
build=build-fuzz
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DKORVA_FUZZ=ON >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" --target fuzz_all >/dev/null || { echo "fuzz: build failed" >&2; exit 1; }

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

one() {  # one <target>: runs it, prints its table row, status 1 on a finding
  local t="$1"
  # Absolute paths: the targets that read files work in a scratch folder.
  local corpus="$root/$build/corpus/$t" art="$root/$build/artifacts/$t/" log="$root/$build/$t.log"
  if [ ! -d "fuzz/corpus/$t" ]; then
    printf '%-16s %12s %10s %s\n' "$t" - - "NO SEED CORPUS fuzz/corpus/$t"; return 1
  fi
  mkdir -p "$corpus" "$art"
  cp -n "fuzz/corpus/$t"/* "$corpus"/
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/bin/$t" "$corpus" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -max_len=16384 -artifact_prefix="$art" -print_final_stats=1 >"$log" 2>&1
  local rc=$? res
  local execs; execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  if [ "$rc" -eq 0 ]; then res=clean; else res="FINDING (exit $rc, see $log and $art)"; fi
  printf '%-16s %12s %10s %s\n' "$t" "${execs:-?}" "$secs" "$res"
  [ "$rc" -eq 0 ]
}

status=0
printf '%-16s %12s %10s %s\n' target executions seconds result
running=0
for t in "${targets[@]}"; do
  one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || status=1; running=$((running - 1)); fi
done
while [ "$running" -gt 0 ]; do wait -n || status=1; running=$((running - 1)); done
exit "$status"
