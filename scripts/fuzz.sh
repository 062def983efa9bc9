#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time on a seed corpus made from
# the examples, and reports executions and findings per target.
#   scripts/fuzz.sh [seconds-per-target] [target ...]
# Exits non-zero when a target finds a crash, a hang or a memory fault.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
secs="${1:-60}"; shift || true
build=build-fuzz
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DKORVA_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_all >/dev/null || { echo "fuzz: build failed" >&2; exit 1; }

targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(fuzz_listread fuzz_format fuzz_psread fuzz_avafile fuzz_minuit)

seed() {  # seed <target> <dir>
  local t="$1" d="$2" ex=examples
  mkdir -p "$d"
  [ -n "$(ls -A "$d" 2>/dev/null)" ] && return
  case "$t" in
    fuzz_listread)
      for f in "$ex"/korva/deck "$ex"/chain/*.deck; do { printf '\x2a'; cat "$f"; } > "$d/$(basename "$f").seed"; done ;;
    fuzz_format)
      printf '(1X,F8.3,2X,3E12.4)\0abcdefgh12345678ABCDEFGH87654321ijklmnop' > "$d/f1"
      printf "(1H ,'R=',F7.4,I5/(2X,4(G12.5,:,','))\0\x01\x02\x03\x04\x05\x06\x07\x08" > "$d/f2"
      printf '(A,T10,ES12.3E3,TL4,1P,D14.6,L3)\0zzzzzzzz' > "$d/f3" ;;
    fuzz_psread)
      { head -c 6000 "$ex"/korva/cu_phase.dat; printf '\0'; head -c 3000 "$ex"/korva/cu_sigma0.dat; } > "$d/cu" ;;
    fuzz_avafile)
      { printf '\x04'; head -n 60 "$ex"/chain/ge_kedge_measured.dat; } > "$d/ge" ;;
    fuzz_minuit)
      printf 'fit\n 1 %s 1.0 0.1\n 2 %s 2.0 0.1 -5 5\n 3 %s 3.0 0.0\n\nMIGRAD\nHESSE\nMINOS\nEXIT\n' "'A'" "'B'" "'C'" > "$d/m1"
      printf 'title\n1,A,0.5,0.2\n2,B,1.5,0.2\n\nSET ERR 0.5\nSIMPLEX 200\nFIX 1\nMIGRAD 500 1.E-6\nRELEASE 1\nIMPROVE\nSHOW PAR\nRETURN\n' > "$d/m2" ;;
  esac
}

status=0
printf '%-16s %12s %10s %s\n' target executions seconds result
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"; seed "$t" "$corpus"
  art="$build/artifacts/$t/"; mkdir -p "$art"
  log="$build/$t.log"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/bin/$t" "$corpus" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -max_len=16384 -artifact_prefix="$art" -print_final_stats=1 >"$log" 2>&1
  rc=$?
  execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  if [ "$rc" -eq 0 ]; then res=clean; else res="FINDING (exit $rc, see $log and $art)"; status=1; fi
  printf '%-16s %12s %10s %s\n' "$t" "${execs:-?}" "$secs" "$res"
done
exit "$status"
