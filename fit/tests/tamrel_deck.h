// A deck for tamrel built from named sections, in the order tamrel reads
// them; each section is one or more cards without the final line end.  The
// defaults are the background-only fit of the synthetic K edge
// (fit_test::write_synthetic_edge) with a two-card parameter block.
#pragma once
#include <string>
#include <vector>

namespace fit_test {

struct TamrelDeck {
    std::string title = "background only";
    std::string params = " 1 'E0' 8.979 0.0\n 2 'DUMMY' 1.0 0.1";  // minimiser cards; a blank card follows
    std::string edges = "1";                       // number of edges (and data-file count for several)
    std::vector<std::string> data = {"synth.dat"};  // data files, one card each
    std::string common = "syn";                    // common name of the output files
    std::string preedge = "8800 8950\n9050 0.5";   // pre-edge range, post-edge start and fraction
    std::string remesh = "N";                      // re-mesh answer (and Delta k after Y)
    std::string splines = "1\n8990 9800\n3\n ";    // pieces, breakpoints, degrees, special letter
    std::string discontinuities = "0";             // added discontinuities
    std::string excluded = "0";                    // excluded intervals
    std::string weight = "2 0";                    // k weight, Delta k removed
    std::string spline_default = "Y";              // spline refinement: default, or N and NFIT1 NINFO
    std::string model = "0\n4 0\n0";               // mean-free-path fit, hole and resolution, coordination numbers
    std::string peaks = "0\n0\n0";                 // g2, g3 and g4 peaks
    std::string e0 = "1";                          // parameter number of the theoretical E0
    std::string options = "1\nN\n10\n3\n0.001\nY\nN\nN\n1 2 1 1 1";  // S0**2, Fourier, graphics, statistics
    std::string commands = "EXIT";                 // minimiser commands

    std::string str() const {
        std::string s = title + "\n" + params + "\n\n" + edges + "\n";
        for (const auto& d : data) s += d + "\n";
        for (const std::string* part : {&common, &preedge, &remesh, &splines, &discontinuities, &excluded,
                                        &weight, &spline_default, &model, &peaks, &e0, &options, &commands})
            s += *part + "\n";
        return s;
    }
};

}  // namespace fit_test
