// The order of a wolpes run: deck, cluster file, cutoffs, the three
// searches and the four output files.
#include "common/fmt.h"
#include "common/frame.h"
#include "common/infile.h"
#include "common/listread.h"
#include "cluster/wolpes/wolpes.h"

namespace korva::wolpes {

using korva::listed;
using korva::print_line;

namespace {

// The cluster name names every file: a '/' or a control character would
// put them elsewhere or make names no one can type.
bool safe_name(const std::string& s) {
    for (char ch : s)
        if (ch == '/' || static_cast<unsigned char>(ch) < 32 || ch == 127) return false;
    return true;
}

}  // namespace

void run(Wolpes& w, korva::CardReader& cr) {
    w.deck.emplace(cr, kDeckStyle);
    const korva::Deck& deck = *w.deck;
    const std::string stars = "  " + std::string(54, '*') + " ";
    korva::banner({stars, "  ***       WOLPES PROGRAM : CLUSTER ANALYSIS        *** ", stars});
    korva::version();
    print_line(stars);

    print_line(listed({" "}));
    print_line(listed({" "}));
    print_line(listed({"CLUSTER FILE NAME?"}));
    const std::string clu = deck.text("CLUSTER FILE NAME CARD", 3);
    if (!safe_name(clu))
        korva::error_stop(" *** ERROR: CLUSTER NAME \"" + clu +
                          "\" REFUSED: IT NAMES FILES, SO NO '/' AND NO CONTROL CHARACTERS ***");
    w.clu = clu;
    // The name fixes the cluster file and every output: an output that is
    // the cluster file stops the run here, before any work.
    korva::register_input(clu + ".ato", "CLUSTER FILE");
    for (const char* suffix : {".zpk", ".chi", ".vmk", ".dbw"}) korva::check_output(clu + suffix);
    read_cluster(w, clu + ".ato");

    print_line(listed({" EPSILON"}));
    w.eps = read_f10_5(deck, "EPSILON CARD");
    if (w.eps < kTol) w.eps = kTol;

    announce_out(w.zpk, clu + ".zpk");
    announce_out(w.chi, clu + ".chi");
    announce_out(w.vmk, clu + ".vmk");

    set_max_cutoff(w);
    print_line(listed({" FREQUENCY CUTOFF (RMAX) (Default =", w.maxcut, " A)"}));
    w.rmax = read_f10_5(deck, "FREQUENCY CUTOFF (RMAX) CARD");
    if (w.rmax == 0.0f) w.rmax = w.maxcut;
    if (w.rmax > w.maxcut) {
        w.rmax = w.maxcut;
        print_line(listed({" **** CUTOFF DISTANCE REDUCED TO ", w.maxcut, " A ****"}));
    }
    if (w.c.atoms.size() > 100) {
        print_line(listed({" FREQUENCY CUTOFF FOR G4 (Default = 0 A)"}));
        w.g4cut = read_f10_5(deck, "FREQUENCY CUTOFF FOR G4 CARD");
        // Configurations beyond the cluster's useful size would be counted
        // from an incomplete cluster.
        if (w.g4cut > w.maxcut) {
            w.g4cut = w.maxcut;
            print_line(listed({" **** CUTOFF DISTANCE FOR G4 REDUCED TO ", w.maxcut, " A ****"}));
        }
    } else {
        w.g4cut = w.rmax;
    }

    g2_search(w);
    vmk_g2(w);
    g3_search(w);
    vmk_g3(w);
    g4_search(w);
    vmk_g4(w);
    zpk_tables(w);
    dbw_file(w);
    chi_file(w);
    zpk_totals(w);
    korva::write_out_all({&w.zpk, &w.chi, &w.vmk, &w.dbw});
}

}  // namespace korva::wolpes
