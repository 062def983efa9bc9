# Sourced by decks.sh and cpu_ratio.sh: one run of a korva benchmark case,
# and the median of a column of numbers.  The caller sets $here (this
# folder), $root (the repository) and $tmp (a scratch folder it removes).

# One run of case $1 with the korva of bin dir $2 on $3 threads, in a fresh
# scratch folder: prints "wall cpu peak_kb".  Cases: full or cu (cu_full.deck
# on examples/korva's files), ge (ge16_largest.deck on examples/chain's Ge
# phase-shift and cross-section files), korva (examples/korva), vk (the
# korva deck of examples/tamrel_vk).  NICE=-10, say, runs korva at that
# priority to shield it from other work somewhat.
run() {
    local work; work=$(mktemp -d -p "$tmp")
    (
        cd "$work"
        case $1 in
            full|cu) cp "$root/examples/korva/"*.dat . ; deck=$here/cu_full.deck ;;
            ge) cp "$root/examples/chain/ge_phase.dat" "$root/examples/chain/ge_sigma0.dat" .
                deck=$here/ge16_largest.deck ;;
            korva) cp "$root/examples/korva/"* . ; deck=deck ;;
            vk) cp "$root/examples/tamrel_vk/"* . ; deck=korva.deck ;;
            *) echo "unknown case $1" >&2; exit 2 ;;
        esac
        prio=(); [ -n "${NICE:-}" ] && prio=(/usr/bin/nice -n "$NICE")
        KORVA_THREADS=$3 "${prio[@]}" "$here/timed.sh" "$2/korva" "$deck" |
            awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }'
    )
    rm -rf "$work"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
