#!/usr/bin/env bash
# Fails when a source, build file, script, test or benchmark names an
# absolute path outside the source and build trees (a data folder on one
# developer's machine), or reaches above the checkout with "../shared" and
# the like.  Tests and benchmarks take their data from the repository.
# System locations the programs and tests use on purpose (/tmp scratch
# templates, /dev/*, /usr/bin/python3, /bin/sh in script texts) are fine.
set -u
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root" || exit 2
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files --cached --others --exclude-standard)
else
  mapfile -t files < <(find . -type f -not -path './build*' -not -path './.git/*' | sed 's|^\./||')
fi
pattern='(^|[^A-Za-z0-9_.~-])/(work|home|root|mnt|srv|opt|data|scratch|Users)/|\.\./shared(/|\b)'
selected=()
for f in "${files[@]}"; do
  case "$f" in
    *.cpp|*.h|*.hpp|*.cc|*.c|*.txt|*.cmake|*.sh|*.py|*.pl|*.deck|deck|*/run|CMakeLists.txt) ;;
    *) continue ;;
  esac
  [ -f "$f" ] || continue
  [ "$f" = scripts/check-paths.sh ] && continue
  selected+=("$f")
done
# One grep over every selected file (a process per file took half a minute).
status=0
if [ "${#selected[@]}" -gt 0 ] && hits=$(grep -n -H -E "$pattern" -- "${selected[@]}"); then
  printf '%s\n' "$hits" | while IFS= read -r hit; do
    printf '%s: names a path outside the checkout:\n%s\n' "${hit%%:*}" "${hit#*:}" | cut -c1-200
  done
  status=1
fi
[ "$status" -eq 0 ] && echo "check-paths: no path outside the source and build trees"
exit "$status"
