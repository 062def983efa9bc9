// ribolt's cards at their limits, run as a user runs the example: a tail
// step among the points of the tail's line, a tail that runs away, rises
// beyond the data or has its pole among them, extreme values on every
// numeric card, and output names that cannot be files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"
#include "reduction/edge/tests/support.h"
#include "reduction/ribolt/ribolt.h"

namespace fs = std::filesystem;
using korva_test::RunResult;
using korva_test::ScratchDir;

namespace {

const std::string kData = "ge_kedge_measured.dat";

RunResult ribolt(const std::string& deck) {
    return korva_test::run_program(RIBOLT_BIN, "ribolt", fs::current_path().string(), deck);
}

void write_example() { reduction_test::write_example(std::string(RIBOLT_EXAMPLE_DIR) + "/" + kData); }

// The example's deck with its cards replaced: the advanced option (with
// its two profile cards when positive), the tail, widths and filter cards.
struct Cards {
    std::string advanced = "0";
    std::string tail = "11.1034 0.002 12.2";
    std::string widths = "1.0 0";
    std::string filter = "'G' 1.0";
};
std::string deck(const Cards& c) {
    return kData + "\nge\n" + c.advanced + "\n" + c.tail + "\n" + c.widths + "\n" + c.filter + "\n";
}
const std::string kProfile = "1\n0.1 11.1 1.0\n0.1 11.11 1.0";

// The largest absorption of the example, from the data file itself.
double largest_absorption() {
    double m = 0;
    for (const auto& row : korva_test::number_rows(korva_test::slurp(kData))) m = std::max(m, std::fabs(row[1]));
    return m;
}

// The largest magnitudes of a background file's columns: the data less
// the pre-edge line (column 2, the data the tail is fitted to when no
// profile is taken off) and the tail (column 4).
struct Peaks {
    double data = 0, tail = 0;
};
Peaks background_peaks(const std::string& file) {
    Peaks p;
    for (const auto& row : korva_test::number_rows(korva_test::slurp(file))) {
        p.data = std::max(p.data, std::fabs(row.at(1)));
        p.tail = std::max(p.tail, std::fabs(row.at(3)));
    }
    return p;
}

// The example's spectrum scanned with a coarse pre-edge: 10 points every
// 10 eV up to 11085 eV (the absorption interpolated linearly between the
// example's points), then the example's own lines above 11085 eV.
void write_coarse_pre_edge_scan() {
    const std::string text = korva_test::slurp(std::string(RIBOLT_EXAMPLE_DIR) + "/" + kData);
    const auto rows = korva_test::number_rows(text);
    const auto lines = korva_test::lines_of(text);
    const double last = 11085.0;
    std::ofstream f(kData);
    for (int k = 0; k < 10; ++k) {
        const double e = last - 10.0 * (9 - k);
        size_t i = 1;
        while (rows[i][0] < e) ++i;
        const double t = (e - rows[i - 1][0]) / (rows[i][0] - rows[i - 1][0]);
        char buf[80];
        std::snprintf(buf, sizeof buf, "%g %.6g\n", e, rows[i - 1][1] + t * (rows[i][1] - rows[i - 1][1]));
        f << buf;
    }
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i][0] > last) f << lines[i] << "\n";
}

// The last energy of the example's spectrum, keV (the file is in eV).
double last_energy() { return korva_test::number_rows(korva_test::slurp(kData)).back().at(0) / 1000.0; }

// The tail card's three numbers.
struct TailCard {
    double es = 0, gs = 0, efin = 0;
};
TailCard tail_card(const std::string& card) {
    TailCard t;
    std::istringstream(card) >> t.es >> t.gs >> t.efin;
    return t;
}

// The stop of a tail whose pole lies among the data or within one
// Gamma_step past them, read back from the report: the tail card it
// names, the width, the pole and the last energy of the data and, for a
// pole past them, its distance from the last point and Gamma_step (both
// in eV), as printed.
struct PoleStop {
    bool found = false;
    bool past = false;
    TailCard card;
    std::string width, pole, last, distance, step;
};
PoleStop pole_stop(const std::string& out) {
    static const std::regex re(
        R"(\n !!! ERROR: the tail of the tail card \(Estep = (\S+), Gamma_step = (\S+), Efin = (\S+) keV\), )"
        R"(amplitude \S+, width (\S+) keV, has the pole of its asymptote A w / \(E - Estep \+ w\) at Estep - w = )"
        R"((\S+) keV, (?:among the data \(they reach (\S+) keV\): a tail of negative width carries none of the )"
        R"(step there and swings from one sign to the other|(\S+) eV past the last data point \((\S+) keV\), )"
        R"(within one Gamma_step \((\S+) eV\) of the data: a tail of negative width so near its pole is of the )"
        R"(wrong sign above the edge and piles up at the last points); take Gamma_step near the edge's core-hole )"
        R"(width \(in keV: 0\.002 for 2 eV\) or choose other energies on the tail card\n)");
    PoleStop p;
    std::smatch m;
    if (!std::regex_search(out, m, re)) return p;
    p.found = true;
    p.card = {std::stod(m[1]), std::stod(m[2]), std::stod(m[3])};
    p.width = m[4];
    p.pole = m[5];
    p.past = m[7].matched;
    p.last = p.past ? m[8] : m[6];
    p.distance = m[7];
    p.step = m[9];
    return p;
}

// The amplitude and width of a run's "tail parameters" line.
bool tail_parameters(const std::string& out, double& a, double& w) {
    const size_t at = out.find("  tail parameters,");
    if (at == std::string::npos) return false;
    std::istringstream(out.substr(at + 18)) >> a >> w;
    return true;
}

// A refused run: exit 1, the whole message line, and nothing but the data
// left in the folder.
void expect_refused(const RunResult& r, const std::string& line, const std::string& what) {
    EXPECT_EQ(r.status, 1) << what << "\n" << r.out;
    EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << what << "\n" << r.out;
    EXPECT_EQ(reduction_test::files_here(), std::set<std::string>{kData}) << what;
}

}  // namespace

// A step at or near the first data point: the first 15 points, over which
// the tail's line is fitted, do not all lie below the step's rise (Estep -
// Gamma_step).  Before, the tail iteration ran away (amplitudes of 1e29) and
// the files were written; now the tail card refuses such a step, before
// any file, naming the count of points the line needs.
TEST(RiboltCards, StepAmongTheLinePointsRefusedAtTheTailCard) {
    struct Case {
        const char* tail;
        const char* line;
    };
    const Case cases[] = {
        {"10.8005 0.002 12.2",
         " !!! ERROR: the step energy Estep = 10.8005 keV of the tail card leaves 0 points below its rise, "
         "Estep - Gamma_step = 10.7985 keV: the tail's line is fitted over the first 15 points, which must lie "
         "below it (point 15 is at 10.87 keV); raise Estep"},
        {"10.85 0.002 12.2",
         " !!! ERROR: the step energy Estep = 10.85 keV of the tail card leaves 10 points below its rise, "
         "Estep - Gamma_step = 10.848 keV: the tail's line is fitted over the first 15 points, which must lie "
         "below it (point 15 is at 10.87 keV); raise Estep"},
        {"10.8000 0.002 12.2", "leaves 0 points below its rise"},
        {"10.815 0.002 12.2", "leaves 3 points below its rise"},
        // Point 15 itself at the rise: 14 points below it.
        {"10.872 0.002 12.2", "leaves 14 points below its rise"},
    };
    for (const Case& k : cases) {
        ScratchDir dir;
        write_example();
        Cards c;
        c.tail = k.tail;
        const RunResult r = ribolt(deck(c));
        EXPECT_EQ(r.status, 1) << k.tail << "\n" << r.out;
        EXPECT_NE(r.out.find(k.line), std::string::npos) << k.tail << "\n" << r.out;
        EXPECT_EQ(r.out.find("tail parameters"), std::string::npos) << k.tail;
        EXPECT_EQ(reduction_test::files_here(), std::set<std::string>{kData}) << k.tail;
    }
}

// A step that leaves the line its 15 points can still run away (a wide
// step close above them): the settled tail is checked against the data
// before any file, and the stop names the tail card.
TEST(RiboltCards, RunawayTailStopsBeforeAnyFileNamingTheTailCard) {
    ScratchDir dir;
    write_example();
    Cards c;
    c.tail = "10.881 0.01 12.2";
    const RunResult r = ribolt(deck(c));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n !!! ERROR: the tail of the tail card (Estep = 10.881, Gamma_step = 0.01, Efin = 12.2 "
                         "keV) has run away: amplitude "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("more than 1000 times the largest value of the data, 1.653632; raise Estep"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("tail parameters"), std::string::npos);
    EXPECT_EQ(reduction_test::files_here(), std::set<std::string>{kData});
}

// Every step from the first data point to 150 eV above it, with a narrow
// and a wide step: the run is refused with only the data left (at the tail
// card, or an iteration that does not settle), or its tail stays within
// the data it was fitted to and the restored spectrum within 1.5 times
// them (the runaway tails reached 1e22 to 1e29; the settled tails with a
// negative width 1.4 to 6.6 times the data).
TEST(RiboltCards, StepsNearTheFirstPointAreRefusedOrSane) {
    int ran = 0;
    for (const char* gs : {"0.002", "0.01"}) {
        for (int ev = 0; ev <= 150; ev += 10) {
            ScratchDir dir;
            write_example();
            Cards c;
            c.tail = std::to_string(10.8 + ev / 1000.0) + " " + gs + " 12.2";
            const RunResult r = ribolt(deck(c));
            ASSERT_TRUE(r.status == 0 || r.status == 1) << c.tail << "\n" << r.out;
            if (r.status == 1) {
                EXPECT_NE(r.out.find(" !!! ERROR: the "), std::string::npos) << c.tail << "\n" << r.out;
                EXPECT_EQ(reduction_test::files_here(), std::set<std::string>{kData}) << c.tail;
                continue;
            }
            ++ran;
            EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << c.tail << "\n" << r.out;
            for (const char* f : {"ge.bkg", "ge.dec", "ge.ftr"}) ASSERT_TRUE(fs::exists(f)) << c.tail << f;
            const Peaks p = background_peaks("ge.bkg");
            EXPECT_NEAR(p.data, largest_absorption(), 0.05) << c.tail;
            EXPECT_LE(p.tail, p.data) << c.tail;
            for (const auto& row : korva_test::number_rows(korva_test::slurp("ge.dec")))
                for (size_t k = 1; k < row.size(); ++k) EXPECT_LE(std::fabs(row[k]), 1.5 * p.data) << c.tail;
        }
    }
    EXPECT_GT(ran, 0);
}

// The example's own step and steps from 10.95 to 11.2 keV (the edge is at
// 11.103 keV) run as before, with the same tail, which stays within the
// data (0.98 to 1.01 against 1.65).
TEST(RiboltCards, SaneStepsKeepTheirTail) {
    const std::pair<const char*, const char*> cases[] = {
        {"11.1034 0.002 12.2", "  tail parameters,   1.003096       12.95557     -0.5519143E-03 -0.3178281E-01\n"},
        {"10.95 0.002 12.2", "  tail parameters,   1.016401       42.51207     -0.2552740E-02 -0.7509629E-01\n"},
        {"11.0 0.002 12.2", "  tail parameters,   1.012001       17.59126     -0.1603067E-02 -0.4718237E-01\n"},
        {"11.05 0.002 12.2", "  tail parameters,   1.007822       14.22161     -0.9917487E-03 -0.3692117E-01\n"},
        {"11.1 0.002 12.2", "  tail parameters,   1.003401       13.00836     -0.5753658E-03 -0.3201828E-01\n"},
        {"11.15 0.002 12.2", "  tail parameters,  0.9988961       12.43010     -0.2758953E-03 -0.2929931E-01\n"},
        {"11.2 0.002 12.2", "  tail parameters,  0.9943916       12.11443     -0.5101210E-04 -0.2763696E-01\n"},
    };
    for (const auto& [tail, line] : cases) {
        ScratchDir dir;
        write_example();
        Cards c;
        c.tail = tail;
        const RunResult r = ribolt(deck(c));
        EXPECT_EQ(r.status, 0) << tail << "\n" << r.out;
        EXPECT_NE(r.out.find(line), std::string::npos) << tail << "\n" << r.out;
        EXPECT_EQ(reduction_test::files_here(), (std::set<std::string>{kData, "ge.bkg", "ge.dec", "ge.ftr"}));
        const Peaks p = background_peaks("ge.bkg");
        EXPECT_GT(p.tail, 0.97) << tail;
        EXPECT_LT(p.tail, 1.02) << tail;
        EXPECT_LT(p.tail, p.data) << tail;
    }
}

// Ordinary cards on which the tail iteration settles on a negative width
// whose asymptote has its pole among the data: the tail grew to several
// times the data (and the restored spectrum with it) and the run ended
// normally.  The run now stops after the iteration, before any file,
// naming the tail card and giving the tail's largest value against the
// data's; the results of an earlier run stay as they were.
TEST(RiboltCards, TailBeyondTheDataStopsBeforeAnyFileNamingTheTailCard) {
    enum class Data { kExample, kFrom45, kCoarsePreEdge };
    struct Case {
        const char* what;
        Data data;
        const char* tail;
        const char* line;
    };
    const char* tail_end = ": a tail beyond its data models nothing; choose other energies on the tail card";
    const Case cases[] = {
        {"Estep 10.9 keV", Data::kExample, "10.9 0.002 12.2",
         " !!! ERROR: the tail of the tail card (Estep = 10.9, Gamma_step = 0.002, Efin = 12.2 keV), amplitude "
         "0.03461485, width -1.247747 keV, reaches 10.72569 at 12.1501 keV, more than 1.25 times the largest "
         "magnitude of the data it is fitted to, 1.653632"},
        {"Efin 13.0 keV", Data::kExample, "11.1034 0.002 13.0",
         " !!! ERROR: the tail of the tail card (Estep = 11.1034, Gamma_step = 0.002, Efin = 13 keV), amplitude "
         "0.03113649, width -1.828674 keV, reaches 12.98622 at 12.9352 keV, more than 1.25 times the largest "
         "magnitude of the data it is fitted to, 1.653632"},
        {"the example from its 45th point", Data::kFrom45, "11.1034 0.002 12.2",
         " !!! ERROR: the tail of the tail card (Estep = 11.1034, Gamma_step = 0.002, Efin = 12.2 keV), amplitude "
         "0.0319821, width -1.044337 keV, reaches 8.299302 at 12.1501 keV, more than 1.25 times the largest "
         "magnitude of the data it is fitted to, 1.636643"},
        {"10 pre-edge points every 10 eV", Data::kCoarsePreEdge, "11.1034 0.002 12.2",
         " !!! ERROR: the tail of the tail card (Estep = 11.1034, Gamma_step = 0.002, Efin = 12.2 keV), amplitude "
         "0.02393587, width -1.044008 keV, reaches -6.093469 at 12.145 keV, more than 1.25 times the largest "
         "magnitude of the data it is fitted to, 1.638208"},
    };
    for (const Case& k : cases) {
        ScratchDir dir;
        if (k.data == Data::kCoarsePreEdge)
            write_coarse_pre_edge_scan();
        else
            reduction_test::write_example(std::string(RIBOLT_EXAMPLE_DIR) + "/" + kData, k.data == Data::kFrom45 ? 45 : 1);
        for (const char* f : {"ge.bkg", "ge.dec", "ge.ftr"})
            reduction_test::write_file(f, std::string("earlier result of ") + f + "\n");
        const auto before = reduction_test::folder_state();
        Cards c;
        c.tail = k.tail;
        const RunResult r = ribolt(deck(c));
        EXPECT_EQ(r.status, 1) << k.what << "\n" << r.out;
        EXPECT_NE(r.out.find("\n" + std::string(k.line) + tail_end + "\n"), std::string::npos) << k.what << "\n"
                                                                                              << r.out;
        EXPECT_EQ(r.out.find("tail parameters"), std::string::npos) << k.what;
        EXPECT_EQ(reduction_test::folder_state(), before) << k.what;
    }
}

// Cards on which the tail iteration settles on a negative width w whose
// asymptote A w / (E - Es + w) has its pole Es - w among the data: wide
// steps (Gamma_step 14 to 50 eV) with Efin from 12.0 to 13.0 keV, and the
// advanced option's profile taken off with the example's tail card.  The
// tail carried none of the step (0.03 against the data's 1.03 at 11.2 keV
// for 11.1034 0.014 12.8) and swung from -1.9 to +2.05 about the pole,
// where the data are a flat 0.86, all within 1.25 times the data; the
// restored spectrum reached 1.8 times the data, and the run ended
// normally.  Now the run stops after the iteration, before any file,
// naming the tail card, the width and the pole (Estep - w, at or below the
// last point of the data, 13.1024 keV); the results of an earlier run stay
// as they were.  The same for a pole just past the last point, within one
// Gamma_step of it (Efin beyond the data, Gamma_step 20 to 50 eV): the tail
// was of the wrong sign above the edge and 0.3 to 1.9 times the data at
// the last three points, and the run ended normally; now it stops the same
// way, the message saying how far past the data the pole lies, in eV.
TEST(RiboltCards, TailPoleAmongOrJustPastTheDataStopsBeforeAnyFile) {
    struct Case {
        const char* advanced;
        const char* tail;
        const char* width;
        const char* pole;
        const char* line;  // the whole line, where it is given
    };
    const char* advice = " keV, among the data (they reach 13.1024 keV): a tail of negative width carries none of "
                         "the step there and swings from one sign to the other; take Gamma_step near the edge's "
                         "core-hole width (in keV: 0.002 for 2 eV) or choose other energies on the tail card";
    const std::string line_14 = std::string(
                                    " !!! ERROR: the tail of the tail card (Estep = 11.1034, Gamma_step = 0.014, Efin = "
                                    "12.8 keV), amplitude 0.034135, width -1.631111 keV, has the pole of its asymptote "
                                    "A w / (E - Estep + w) at Estep - w = 12.73451") +
                                advice;
    const std::string line_30 = std::string(
                                    " !!! ERROR: the tail of the tail card (Estep = 11.1034, Gamma_step = 0.03, Efin = "
                                    "12 keV), amplitude -0.0908331, width -0.9108753 keV, has the pole of its "
                                    "asymptote A w / (E - Estep + w) at Estep - w = 12.01428") +
                                advice;
    const std::string line_profile = std::string(
                                         " !!! ERROR: the tail of the tail card (Estep = 11.1034, Gamma_step = 0.002, "
                                         "Efin = 12.2 keV), amplitude -0.003320904, width -1.044339 keV, has the pole of "
                                         "its asymptote A w / (E - Estep + w) at Estep - w = 12.14774") +
                                     advice;
    const std::string line_past = " !!! ERROR: the tail of the tail card (Estep = 10.95, Gamma_step = 0.03, Efin = "
                                  "13.2 keV), amplitude -0.03923309, width -2.163619 keV, has the pole of its "
                                  "asymptote A w / (E - Estep + w) at Estep - w = 13.11362 keV, 11.2 eV past the last "
                                  "data point (13.1024 keV), within one Gamma_step (30 eV) of the data: a tail of "
                                  "negative width so near its pole is of the wrong sign above the edge and piles up "
                                  "at the last points; take Gamma_step near the edge's core-hole width (in keV: "
                                  "0.002 for 2 eV) or choose other energies on the tail card";
    const char* profile_0 = "1\n1.0 11.1034 2.0\n0.0 11.106 2.0";
    const char* profile_2 = "1\n0.1 11.1 2.0\n0.1 11.11 2.0";
    const char* profile_10 = "1\n1.0 11.1034 2.0\n10.0 11.106 2.0";
    const Case cases[] = {
        {"0", "11.1034 0.014 12.8", "-1.631111", "12.73451", line_14.c_str()},
        {"0", "11.1034 0.020 12.2", "-1.101988", "12.20539", nullptr},
        {"0", "11.1034 0.025 12.6", "-1.426407", "12.52981", nullptr},
        {"0", "11.1034 0.030 12.0", "-0.9108753", "12.01428", line_30.c_str()},
        {"0", "11.1034 0.030 13.0", "-1.907252", "13.01065", nullptr},
        {"0", "11.1034 0.050 12.4", "-1.209425", "12.31283", nullptr},
        {profile_0, "11.1034 0.002 12.2", "-1.044339", "12.14774", line_profile.c_str()},
        {profile_10, "11.1034 0.002 12.2", "-1.044339", "12.14774", nullptr},
        // Just past the data.
        {"0", "10.95 0.03 13.2", "-2.163619", "13.11362", line_past.c_str()},
        {"0", "11.0 0.02 13.2", "-2.107784", "13.10778", nullptr},
        {"0", "11.03 0.025 13.2", "-2.080517", "13.11052", nullptr},
        {"0", "11.1 0.05 13.2", "-2.028697", "13.1287", nullptr},
        {profile_2, "11.1034 0.04 13.2", "-2.017366", "13.12077", nullptr},
    };
    for (const Case& k : cases) {
        const std::string what = std::string(k.advanced) + " / " + k.tail;
        ScratchDir dir;
        write_example();
        std::vector<std::string> earlier = {"ge.bkg", "ge.dec", "ge.ftr"};
        if (std::string(k.advanced) != "0") earlier.push_back("fort.66");
        for (const std::string& f : earlier) reduction_test::write_file(f, "earlier result of " + f + "\n");
        const auto before = reduction_test::folder_state();
        Cards c;
        c.advanced = k.advanced;
        c.tail = k.tail;
        const RunResult r = ribolt(deck(c));
        EXPECT_EQ(r.status, 1) << what << "\n" << r.out;
        if (k.line) {
            EXPECT_NE(r.out.find("\n" + std::string(k.line) + "\n"), std::string::npos) << what << "\n" << r.out;
        }
        const PoleStop p = pole_stop(r.out);
        ASSERT_TRUE(p.found) << what << "\n" << r.out;
        const TailCard typed = tail_card(k.tail);
        EXPECT_EQ(p.card.es, typed.es) << what;
        EXPECT_EQ(p.card.gs, typed.gs) << what;
        EXPECT_EQ(p.card.efin, typed.efin) << what;
        EXPECT_EQ(p.width, k.width) << what;
        EXPECT_EQ(p.pole, k.pole) << what;
        EXPECT_NEAR(std::stod(p.pole), typed.es - std::stod(p.width), 1e-5) << what;
        EXPECT_EQ(std::stod(p.last), last_energy()) << what;
        const double past = std::stod(p.pole) - last_energy();
        EXPECT_EQ(p.past, past > 0.0) << what;
        if (p.past) {
            EXPECT_LE(past, typed.gs) << what;
            EXPECT_NEAR(std::stod(p.distance), 1000.0 * past, 0.05) << what;
            EXPECT_NEAR(std::stod(p.step), 1000.0 * typed.gs, 1e-9) << what;
        }
        EXPECT_EQ(r.out.find("tail parameters"), std::string::npos) << what;
        EXPECT_EQ(reduction_test::folder_state(), before) << what;
    }
}

// Tail cards over the edge (Estep 10.95 to 11.2 keV, Gamma_step 2 to
// 50 eV, Efin 11.6 to 13.2 keV, the last beyond the data): every run that
// goes on has a positive width or its pole farther than one Gamma_step
// past the last point of the data, and writes its three files; every
// refusal leaves only the data, and a refusal for the pole names one at or
// below the last point, or past it by one Gamma_step at most.  (On this
// spectrum the width comes out negative on most wide steps.)
TEST(RiboltCards, TailCardSweepRunsNoPoleAmongOrJustPastTheData) {
    int ran = 0, poles = 0, past = 0;
    for (const char* es : {"10.95", "11.1034", "11.2"})
        for (const char* gs : {"0.002", "0.014", "0.03", "0.05"})
            for (const char* efin : {"11.6", "12.4", "13.2"}) {
                const std::string card = std::string(es) + " " + gs + " " + efin;
                ScratchDir dir;
                write_example();
                Cards c;
                c.tail = card;
                const RunResult r = ribolt(deck(c));
                ASSERT_TRUE(r.status == 0 || r.status == 1) << card << "\n" << r.out;
                if (r.status == 1) {
                    EXPECT_NE(r.out.find("\n !!! ERROR: the "), std::string::npos) << card << "\n" << r.out;
                    EXPECT_EQ(r.out.find("tail parameters"), std::string::npos) << card;
                    EXPECT_EQ(reduction_test::files_here(), std::set<std::string>{kData}) << card;
                    const PoleStop p = pole_stop(r.out);
                    if (p.found) {
                        ++poles;
                        if (p.past) ++past;
                        EXPECT_LT(std::stod(p.width), 0.0) << card;
                        EXPECT_LE(std::stod(p.pole), last_energy() + (p.past ? std::stod(gs) : 0.0)) << card;
                        EXPECT_EQ(p.past, std::stod(p.pole) > last_energy()) << card;
                        EXPECT_NEAR(std::stod(p.pole), std::stod(es) - std::stod(p.width), 1e-5) << card;
                    }
                    continue;
                }
                ++ran;
                double a = 0, w = 0;
                ASSERT_TRUE(tail_parameters(r.out, a, w)) << card << "\n" << r.out;
                EXPECT_TRUE(w > 0.0 || std::stod(es) - w > last_energy() + std::stod(gs)) << card << ": width " << w;
                EXPECT_EQ(reduction_test::files_here(), (std::set<std::string>{kData, "ge.bkg", "ge.dec", "ge.ftr"}))
                    << card;
            }
    EXPECT_GT(ran, 0);
    EXPECT_GT(poles, past);
    EXPECT_GT(past, 0);
}

// The other side of the rule: with the advanced option's profile taken
// off, the tail settles on a negative width whose pole, 560 eV above the
// last point (28 Gamma_steps), lies well beyond the data.  The run goes on
// as before (the same tail parameters), and the background file's tail is
// the step branch of the tail function at the printed amplitude and width.
TEST(RiboltCards, NegativeWidthWithItsPoleBeyondTheDataRuns) {
    ScratchDir dir;
    write_example();
    Cards c;
    c.advanced = "1\n1.0 11.1034 2.0\n0.0 11.106 2.0";
    c.tail = "11.0 0.02 13.1";
    const RunResult r = ribolt(deck(c));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n  tail parameters,  0.3530573E-01  -2.662008     -0.1665144E-02 -0.3973010E-01\n"),
              std::string::npos)
        << r.out;
    double a = 0, w = 0;
    ASSERT_TRUE(tail_parameters(r.out, a, w));
    EXPECT_LT(w, 0.0);
    EXPECT_GT(11.0 - w, last_energy() + 0.02);
    const auto rows = korva_test::number_rows(korva_test::slurp("ge.bkg"));
    ASSERT_EQ(rows.size(), 1201u);
    for (const auto& row : rows) EXPECT_NEAR(row.at(3), korva::ribolt::arca(a, w, 0.02, 11.0, row.at(0)), 1e-4) << row.at(0);
}

// The extreme values a card can be given (+-1e308, the smallest
// single-precision denormal) are refused at their card with a readable
// line that writes the value whole, before any file, where they make no
// sense for the model; the gain message no longer prints asterisks or
// exp(Infinity).
TEST(RiboltCards, ExtremeValuesRefusedAtTheirCards) {
    struct Case {
        Cards cards;
        std::string line;
    };
    auto with = [](std::string Cards::*card, const std::string& v, const std::string& advanced = "0") {
        Cards c;
        c.*card = v;
        c.advanced = advanced;
        return c;
    };
    const std::string wide = " eV of the widths card is wider than the whole spectrum, 2302.4 eV: no such broadening "
                             "can be removed";
    const Case cases[] = {
        {with(&Cards::widths, "1.0 1e308"), " !!! ERROR: the Gaussian width 1e+308" + wide},
        {with(&Cards::widths, "1.0 -1e308"), " !!! ERROR: the Gaussian width -1e+308"},
        {with(&Cards::widths, "1e308 0"), " !!! ERROR: the Lorentzian width 1e+308 eV of the widths card is wider"},
        {with(&Cards::widths, "-1e308 0"), " !!! ERROR: the Lorentzian width -1e+308 eV of the widths card is wider"},
        {with(&Cards::tail, "11.1034 1e308 12.2"),
         " !!! ERROR: the step width Gamma_step = 1e+308 keV of the tail card is wider than the whole spectrum, "
         "2.3024 keV"},
        {with(&Cards::tail, "11.1034 -1e308 12.2"),
         " !!! ERROR: the step width Gamma_step = -1e+308 keV of the tail card is negative: the step needs a positive "
         "width"},
        {with(&Cards::tail, "11.1034 -1.4e-45 12.2"), " !!! ERROR: the step width Gamma_step = -1.4e-45 keV"},
        {with(&Cards::tail, "1e308 0.002 12.2"),
         " !!! ERROR: the step energy Estep = 1e+308 keV of the tail card lies at or above the last point below Efin, "
         "12.1985 keV: the tail is fitted to the points above the step"},
        // An end energy beyond the data takes every point: on this spectrum
        // the tail then settles with its pole among the data.
        {with(&Cards::tail, "11.1034 0.002 1e308"),
         " !!! ERROR: the tail of the tail card (Estep = 11.1034, Gamma_step = 0.002, Efin = 1e+308 keV), amplitude "
         "0.03046974, width -1.930079 keV, reaches 13.23867 at 13.0367 keV, more than 1.25 times the largest "
         "magnitude of the data it is fitted to, 1.653632: a tail beyond its data models nothing"},
        {with(&Cards::filter, "'S' 0 1.0 -1.4e-45 100"),
         " !!! ERROR: the filter of the filter card rises to exp(5.231326e+133) at q = 0.5235988 /keV, beyond the "
         "exp(16.6) that the transform's single-precision terms carry: q3 = -1.4e-45 /keV makes it grow; a filter "
         "must fall with q"},
    };
    for (const Case& k : cases) {
        ScratchDir dir;
        write_example();
        const std::string d = deck(k.cards);
        const RunResult r = ribolt(d);
        EXPECT_EQ(r.status, 1) << d << r.out;
        EXPECT_NE(r.out.find(k.line), std::string::npos) << d << r.out;
        const size_t stop = r.out.find("!!! ERROR");
        ASSERT_NE(stop, std::string::npos) << d << r.out;
        reduction_test::expect_no_lost_number(r.out.substr(stop), "", d);
        EXPECT_EQ(r.out.find("Infinity"), std::string::npos) << d;
        EXPECT_EQ(reduction_test::files_here(), std::set<std::string>{kData}) << d;
    }
}

// The profile cards of the advanced option: a jump or an area of +-1e308
// made a profile of 1e305 that the output net stopped after fort.66 and
// the background file were written; negative widths flipped the profile.
// Refused at those cards now, before any file.
TEST(RiboltCards, ExtremeProfileValuesRefusedAtTheirCards) {
    const std::pair<const char*, const char*> cases[] = {
        {"1\n1e308 11.1 1.0\n0.1 11.11 1.0",
         " !!! ERROR: the profile of the arctangent and Lorentzian cards reaches 1.061043e+305 at 10.8 keV, more than "
         "1000 times the largest value of the data, 1.653632: check the jump and the area"},
        {"1\n0.1 11.1 1.0\n-1e308 11.11 1.0",
         " !!! ERROR: the profile of the arctangent and Lorentzian cards reaches -3.312243e+302 at 10.8 keV, more than "
         "1000 times the largest value of the data, 1.653632: check the jump and the area"},
        {"1\n0.1 11.1 -1e308\n0.1 11.11 1.0",
         " !!! ERROR: the arctangent and Lorentzian widths -1e+308 and 1 eV must be positive"},
        {"1\n0.1 11.1 1.0\n0.1 11.11 -1.4e-45",
         " !!! ERROR: the arctangent and Lorentzian widths 1 and -1.4e-45 eV must be positive"},
    };
    for (const auto& [advanced, line] : cases) {
        ScratchDir dir;
        write_example();
        Cards c;
        c.advanced = advanced;
        c.widths = "0.5 0";
        expect_refused(ribolt(deck(c)), line, advanced);
    }
}

// The same values where they still describe a run (a width of 1e-45 eV is
// no width, a filter of 1e308 eV keeps only q = 0): the run ends normally and writes no number
// lost to asterisks and no NaN or infinity.
TEST(RiboltCards, ExtremeValuesThatStillMakeSenseRun) {
    Cards profile;
    profile.advanced = kProfile;
    profile.widths = "0.5 0";
    auto with = [](Cards c, std::string Cards::*card, const std::string& v) {
        c.*card = v;
        return c;
    };
    const Cards cases[] = {
        with(Cards{}, &Cards::widths, "1.0 1.4e-45"),  with(Cards{}, &Cards::widths, "1.4e-45 0"),
        with(with(Cards{}, &Cards::widths, "0 0"), &Cards::tail, "11.1034 1.4e-45 12.2"),
        with(Cards{}, &Cards::filter, "'G' 1e308"),
        with(Cards{}, &Cards::filter, "'S' 0 1.0 -1e308 100"), with(Cards{}, &Cards::filter, "'W' 1.4e-45 1.4e-45"),
        with(profile, &Cards::advanced, "1\n0.1 1e308 1.0\n0.1 11.11 1.0"),
        with(with(profile, &Cards::widths, "0 0"), &Cards::advanced, "1\n0.1 11.1 1.0\n1.4e-45 11.11 1.4e-45"),
    };
    for (const Cards& c : cases) {
        ScratchDir dir;
        write_example();
        const std::string d = deck(c);
        const RunResult r = ribolt(d);
        EXPECT_EQ(r.status, 0) << d << r.out;
        for (const auto& f : reduction_test::files_here()) {
            if (f == kData) continue;
            const std::string text = korva_test::slurp(f);
            reduction_test::expect_no_lost_number(text, "", d + f);
            for (const char* bad : {"nan", "NaN", "inf", "Inf"}) EXPECT_EQ(text.find(bad), std::string::npos) << d << f;
        }
    }
}

// A folder, a FIFO, a link into a missing folder or a link to a folder
// under any output name (fort.66 of the profile, the background, transform
// and restored files): the run stops before any work and leaves the folder
// as it was, the earlier results under the other names included.
TEST(RiboltCards, OutputNamesThatCannotBeFilesLeaveTheFolderAsItWas) {
    const std::vector<std::string> outputs = {"fort.66", "ge.bkg", "ge.ftr", "ge.dec"};
    Cards c;
    c.advanced = kProfile;
    c.widths = "0.5 0";
    for (const std::string& name : outputs) {
        for (const korva_test::Kind kind : korva_test::kKinds) {
            ScratchDir dir;
            write_example();
            for (const std::string& other : outputs)
                if (other != name) reduction_test::write_file(other, "earlier result of " + other + "\n");
            korva_test::put_kind(".", name, kind);
            const auto before = reduction_test::folder_state();
            const RunResult r = ribolt(deck(c));
            const std::string what = name + " as " + korva_test::kind_name(kind);
            EXPECT_EQ(r.status, 1) << what << "\n" << r.out;
            EXPECT_NE(r.out.find(" *** ERROR: CANNOT OPEN OUTPUT FILE \"" + name + "\" ("), std::string::npos)
                << what << "\n" << r.out;
            EXPECT_EQ(r.out.find("tail parameters"), std::string::npos) << what;
            EXPECT_EQ(reduction_test::folder_state(), before) << what;
        }
    }
    // The same folder with plain earlier results: the run replaces them all.
    ScratchDir dir;
    write_example();
    for (const std::string& other : outputs) reduction_test::write_file(other, "earlier result\n");
    const RunResult r = ribolt(deck(c));
    EXPECT_EQ(r.status, 0) << r.out;
    for (const std::string& f : outputs) EXPECT_NE(korva_test::slurp(f), "earlier result\n") << f;
}
