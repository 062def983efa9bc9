// Phase-shift and cross-section files read into the t-matrix tables.
#include "signal/driver/psread.h"

#include <algorithm>
#include <cmath>

#include <algorithm>
#include <memory>
#include <string>

#include "common/cards.h"
#include "common/fmt.h"
#include "common/frame.h"
#include "common/listread.h"

namespace korva {

namespace {

// Optional title line: when the first two values of the file are not
// numbers the line is reported and skipped, otherwise the file is read from
// its start.  Returns false when the file holds no value at all.
bool skip_comment(std::istream& in, std::unique_ptr<CardReader>& cr, const char* message,
                  bool end_matters) {
    // Reads the first two values as numbers to tell a title line from data: a parse error means a
    // title, whose line the reader has then already consumed.
    cr = std::make_unique<CardReader>(in);
    ReadStatus st;
    {
        ListRead r(*cr);
        float a = 0, b = 0;
        r >> a >> b;
        st = r.status();
    }
    // A phase file with no value at all yields false, so psread reads no point; a cross-section
    // file's end falls through to the rewind instead.
    if (st == ReadStatus::End && end_matters) return false;
    if (st == ReadStatus::Error) {
        print_listed({message});
        return true;  // reading goes on after the line just dropped
    }
    // The failed read may have left end-of-file or fail bits set, which would make seekg fail, so
    // they are cleared before rewinding; a fresh reader then starts again at the first data line.
    in.clear();
    in.seekg(0);
    cr = std::make_unique<CardReader>(in);
    return true;
}

// Prints one column of the change points, cp_per_line entries per line; with 10 per line and 23
// points that makes lines of 10, 10 and 3 entries.
template <class Cfg>
void print_row(const char* title, const std::array<std::array<int, 2>, Cfg::NCP>& cp, int n,
               int col) {
    constexpr int per = Cfg::cp_per_line;
    for (int start = 0; start < n; start += per) {
        std::string line = std::string(" ") + title;
        for (int i = start; i < std::min(n, start + per); ++i)
            line += fmt_i(cp[i][col], Cfg::cp_width);
        print_line(line);
    }
}

[[noreturn]] void limit_error(const char* lim, int value) {
    error_stop(listed({std::string(" ***** ERROR IN \"PSREAD\", INCREASE ") + lim + " TO ",
                       value, " IN THE CALLING PROGRAM"}));
}

}  // namespace

template <class Cfg>
void psread(std::istream& phase, std::istream& sigma, int lin, TablesT<Cfg>& t) {
    constexpr int kNE = Cfg::NE;
    constexpr int kNPH = Cfg::NPH;
    constexpr int kLM = Cfg::LM;
    int m = 0;
    std::unique_ptr<CardReader> cp, cs;
    // When the phase file holds no value, m stays 0 and only the empty report is printed.
    const bool any = skip_comment(phase, cp, Cfg::phase_comment, true);
    if (any) {
        skip_comment(sigma, cs, Cfg::sigma_comment, false);
        for (;;) {
            float e = 0, rek = 0, imk = 0, ret = 0, imt = 0;
            int atom = 0, l = 0;
            {
                // One record per line: a line with fewer values must not be
                // completed from the next one (half the file would be lost).
                const long before = cp->lines_read();
                ListRead r(*cp);
                r >> e >> rek >> imk >> atom >> l >> ret >> imt;
                if (r.status() == ReadStatus::End && cp->lines_read() == before) break;
                r.finish();
                if (cp->lines_read() - before > 1 || r.status() == ReadStatus::End)
                    error_stop(listed({"  ** ERROR WHILE READING PHASE SHIFTS: LINE", before + 1,
                                       " HOLDS FEWER THAN 7 VALUES **"}));
                if (!r.ok() || atom < 1 || l < 0)
                    error_stop("  ** ERROR WHILE READING PHASE SHIFTS **");
            }
            bool fresh = false;
            // Consecutive lines with the same energy belong to one energy point; exact float
            // equality is used, and only against the previous point, so an energy repeated later
            // opens a new point.
            if (!(m > 0 && e == t.e[m - 1])) {
                ++m;
                if (m > kNE) {
                    print_listed({" **** WARNING IN \"PSREAD\" NUMBER OF ENERGY POINTS EXCEEDS "
                                  "DIMENSION NER_=",
                                  kNE, " ****"});
                    // Setting m one past NER_ makes mke exceed the limit, so the check after the
                    // report stops the run.
                    m = kNE + 1;
                    break;
                }
                t.e[m - 1] = e;
                // The imaginary parts are negated when stored, so the tables hold the conjugates
                // of the file's numbers.
                t.sqk[m - 1] = cf(rek, -imk);
                fresh = true;
            }
            // napr counts atoms beyond NPH_ too, so the limit check can report them, although
            // their values are not stored.
            t.napr = std::max(t.napr, atom);
            if (atom <= kNPH) {
                int& le = t.lmae[atom - 1][m - 1];
                // The l-limit is raised even for l beyond LMPH_, whose t-matrix is dropped; lmax
                // then carries it to the LMPH_ check.
                le = std::max(le, l);
                t.present[atom - 1] = true;
                if (l <= kLM) t.til[atom - 1][l][m - 1] = cf(ret, -imt);
            }
            // Cross-section lines are read once per new energy point, two lines when lin is
            // nonzero, pairing them with the phase file's points in order.
            if (fresh) {
                for (int line = 0; line < (lin != 0 ? 2 : 1); ++line) {
                    float v[7] = {};
                    const long before = cs->lines_read();
                    ListRead r(*cs);
                    r >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6];
                    if (r.status() == ReadStatus::End && cs->lines_read() == before)
                        error_stop(listed({"  ** ERROR: THE SIGMA0 FILE ENDS BEFORE ENERGY POINT",
                                           m, " OF THE PHASE SHIFTS FILE **"}));
                    r.finish();
                    if (cs->lines_read() - before > 1 || r.status() == ReadStatus::End)
                        error_stop(listed({"  ** ERROR WHILE READING SIGMA0: LINE", before + 1,
                                           " HOLDS FEWER THAN 7 VALUES **"}));
                    if (!r.ok()) error_stop("  ** ERROR WHILE READING SIGMA0 **");
                    // The two files must describe the same energies, point by
                    // point: lines in another order would pair each phase
                    // shift with another energy's cross-section.
                    const float tol = std::max(1e-5f * std::fabs(e), 1e-6f);
                    // The negated test also rejects a NaN energy.
                    if (!(std::fabs(v[0] - e) <= tol))
                        error_stop(listed({"  ** ERROR: ENERGY", v[0], " ON LINE", before + 1,
                                           " OF THE SIGMA0 FILE DIFFERS FROM ENERGY", e,
                                           " OF THE PHASE SHIFTS FILE (POINT", m, ") **"}));
                    t.sigma0[line][m - 1] = v[4];
                    t.exdl0[line][m - 1] = cf(v[5], -v[6]);
                }
            }
        }
    }

    t.mke = m;
    print_line("");
    print_line(format("(' ** PHASE SHIFTS READ FOR  ',I3,'  ATOMS AND ',I4,' ENERGY POINTS **')",
                      {t.napr, t.mke}));
    // npts caps the points at NER_ so lmae is never indexed past its size.
    const int npts = std::min(t.mke, kNE);
    for (int a = 0; a < std::min(t.napr, kNPH); ++a) {
        auto& cpt = t.lmcp[a];
        int count = 0;
        if (npts > 0) {
            // A change point pairs a 1-based energy index with the l-limit from there on: limits
            // 2,2,3,3,2 give (1,2), (3,3), (5,2).
            cpt[0] = {1, t.lmae[a][0]};
            count = 1;
            t.lma[a] = std::max(t.lma[a], t.lmae[a][0]);
        }
        for (int j = 1; j < npts; ++j) {
            const int le = t.lmae[a][j];
            t.lma[a] = std::max(t.lma[a], le);
            if (le == cpt[count - 1][1]) continue;
            if (count + 1 > Cfg::NCP) {
                print_listed({" *** WARNING IN SUBROUTINE PSREAD TO MANY CHANGE POINTS ***"});
                // With no room left, the last change point takes the new limit while keeping its
                // earlier energy index.
                cpt[count - 1][1] = le;
            } else {
                cpt[count] = {j + 1, le};
                ++count;
            }
        }
        t.lmax = std::max(t.lmax, t.lma[a]);
        t.mcp[a] = count;
        print_line(format("(' ATOM ',I3,'   MAXIMUM L VALUE:',I4)", {a + 1, t.lma[a]}));
        print_line(" ENERGY CHANGE POINTS");
        print_row<Cfg>("  KEN  ", cpt, count, 0);
        print_row<Cfg>("  LMAX ", cpt, count, 1);
    }
    print_line(format("(1X,'  MAXIMUM L VALUE AMONG ALL ATOMS AND ENERGIES: ',I4)", {t.lmax}));

    // The limits are checked only after the whole report, so it is printed even when the run then
    // stops.
    if (t.mke > kNE) limit_error("NER_", t.mke);
    if (t.napr > kNPH) limit_error("NPH_", t.napr);
    if (t.lmax > kLM) limit_error("LMPH_", t.lmax);
}

// The template is defined here, so each configuration used elsewhere needs its instantiation in
// this file.
template void psread<KorvaCfg>(std::istream&, std::istream&, int, TablesT<KorvaCfg>&);
template void psread<DunevCfg>(std::istream&, std::istream&, int, TablesT<DunevCfg>&);

void psread(KorvaState& s) {
    psread(s.phase_in, s.sigma_in, s.c.lin, s.t);
    s.phase_in.close();
    s.sigma_in.close();
}

}  // namespace korva
