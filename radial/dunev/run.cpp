// The run order of the program.
#include <memory>

#include "radial/dunev/dunev.h"
#include "common/fmt.h"
#include "signal/formats/kmesh.h"
#include "common/sys.h"

namespace korva::dunev {

void run(CardReader& cr) {
    auto sp = std::make_unique<State>();  // the whole state of the run, on the heap
    State& s = *sp;
    // The engine's caches belong to this run and start empty.
    const SignalRunScope bind(s.run);
    s.run.reset();
    s.t0 = cpu_seconds();
    const Deck deck(cr, kDunevStyle);
    startup();
    read_deck(s, deck);
    const EnergyPoints<Cfg> points = read_tables(s);
    print_listed({" "});
    if (s.d.lin == 0) {
        print_listed({" >>> INITIAL ANGULAR MOMENTUM Lin = 0"});
        print_listed({" >>> ONLY THE L+1 CHANNEL EXISTS     "});
    } else {
        print_listed({" >>> INITIAL ANGULAR MOMENTUM Lin > 0"});
        print_listed({" >>> ONLY THE L+1 CHANNEL WILL BE CONSIDERED "});
    }
    s.l0 = s.d.lin + 1;
    prepare_points(s);
    s.km = interpmesh(Deck(cr, kDunevQuotedStyle), points);
    check_plot_exponent(s.d.esp, s.km.npi(), s.km.aki());  // before any file is written
    average(s, deck);
    write_signal(s);
    write_plots(s);
    print_listed({" >>>>  FOURIER TRANSFORM PLOT DONE <<<<"});
}

}  // namespace korva::dunev
