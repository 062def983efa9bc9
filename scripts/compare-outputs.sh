#!/usr/bin/env bash
# Runs every example deck (and korva's full Cu deck) with two builds and
# compares every file each run writes and its report, byte for byte, with
# the CPU-time fields of the reports masked (they differ from run to run).
#   compare-outputs.sh OLD_BIN_DIR NEW_BIN_DIR [case ...]
# A case is a name from the list below; by default every case runs.
# KORVA_THREADS is honoured (run it with 1 and with 8 for korva).
# Prints one line per case ("same" or "DIFFERENT" with the differing files)
# and exits 1 when any case differs.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
old=$(realpath "$1"); new=$(realpath "$2"); shift 2
all=(bertz chain dunev kivru korva korva_full nemrol quom ribolt solba
     tamrel_vk tasbin_cu tasbin_rutile wolpes zendri zendri_gp)
cases=("$@"); [ ${#cases[@]} -eq 0 ] && cases=("${all[@]}")

# Runs one case with the programs of bin dir $1 in the current directory.
run_case() {
  local b=$1 c=$2 ex=$root/examples
  case $c in
    bertz)   cp -R "$ex/bertz/." . && "$b/bertz" < deck > bertz.out ;;
    chain)   cp -R "$ex/chain/." . &&
             "$b/tasbin" < tasbin.deck > tasbin.out; "$b/wolpes" < wolpes.deck > wolpes.out
             python3 paste_peaks.py korva.template > korva.deck
             "$b/korva" < korva.deck > korva.out; "$b/quom" < quom.deck > quom.out
             "$b/tamrel" < tamrel.deck > tamrel.out
             python3 paste_peaks.py kivru.template > kivru.deck
             "$b/kivru" < kivru.deck > kivru.out ;;
    dunev)   cp -R "$ex/dunev/." . && "$b/dunev" < deck > dunev.out ;;
    kivru)   cp -R "$ex/kivru/." . && "$b/kivru" < kivru.deck > kivru.out ;;
    korva)   cp -R "$ex/korva/." . && "$b/korva" < deck > korva.out ;;
    korva_full) cp "$ex/korva/"*.dat . &&
             "$b/korva" < "$root/bench/korva_full/cu_full.deck" > korva.out ;;
    nemrol)  cp -R "$ex/nemrol/." . && "$b/nemrol" < nemrol.deck > nemrol.out ;;
    quom)    cp -R "$ex/quom/." . && "$b/quom" < quom.deck > quom.out ;;
    ribolt)  cp -R "$ex/ribolt/." . && "$b/ribolt" < ribolt.deck > ribolt.out ;;
    solba)   cp -R "$ex/solba/." . && "$b/solba" < solba.deck > solba.out ;;
    tamrel_vk) cp -R "$ex/tamrel_vk/." . && "$b/korva" < korva.deck > korva.out
             "$b/tamrel_vk" < tamrel_vk.deck > tamrel_vk.out ;;
    tasbin_cu) cp -R "$ex/tasbin/." . && "$b/tasbin" < cu.deck > tasbin.out ;;
    tasbin_rutile) cp -R "$ex/tasbin/." . && "$b/tasbin" < rutile.deck > tasbin.out ;;
    wolpes)  cp -R "$ex/wolpes/." . && "$b/wolpes" < deck > wolpes.out ;;
    zendri)  cp -R "$ex/zendri/." . && "$b/zendri" cu.phs > zendri.out ;;
    zendri_gp) cp -R "$ex/zendri/." . && "$b/zendri_gp" cu.phs > zendri_gp.out ;;
    *) echo "unknown case $c" >&2; return 2 ;;
  esac
  echo "exit $?" > exit.status
}

# Lists a hash of every file, reports with CPU-time fields masked.
listing() {
  find . -type f -printf '%P\n' | LC_ALL=C sort | while read -r f; do
    if [[ $f == *.out || $f == *.OUT ]]; then
      sed -E -e 's/ *[0-9.*]+( CPU)? ms/ T\1 ms/g' -e 's/ *[0-9.*]+ *CPU sec/ T CPU sec/g' \
             -e 's/(CPU[ A-Za-z()-]*[:=]?) *[0-9.E+-]+ */\1 T/g' \
             -e 's/[0-9.]+ *(s|sec|seconds) *(CPU|cpu)/T \2/g' "$f" | sha256sum | cut -c1-64 | sed "s|\$|  $f|"
    else
      printf '%s  %s\n' "$(sha256sum < "$f" | cut -c1-64)" "$f"
    fi
  done
}

status=0
for c in "${cases[@]}"; do
  w=$(mktemp -d)
  mkdir "$w/old" "$w/new"
  (cd "$w/old" && run_case "$old" "$c" >/dev/null 2>&1; listing > ../old.lst)
  (cd "$w/new" && run_case "$new" "$c" >/dev/null 2>&1; listing > ../new.lst)
  if cmp -s "$w/old.lst" "$w/new.lst"; then
    echo "$c: same ($(wc -l < "$w/new.lst") files)"
    rm -rf "$w"
  else
    echo "$c: DIFFERENT (kept in $w)"
    diff "$w/old.lst" "$w/new.lst" | grep '^[<>]' | awk '{print "   " $1, $3}' | sort -u -k2 | head -40
    status=1
  fi
done
exit $status
