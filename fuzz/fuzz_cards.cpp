// The card reader and the card-level readers built on it: text cards, the
// peak-count card with its letter menu, windows and names of the radial
// programs, fixed-format (F10.5) cards of the cluster programs, and the
// pair lines of the radial data files.  The input is the deck.
#include <sstream>

#include "cluster/wolpes/wolpes.h"
#include "common/cards.h"
#include "common/listread.h"
#include "fuzz/fuzz_support.h"
#include "radial/frame/radial_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva_fuzz::arm();
    const unsigned plan = korva_fuzz::pick(data, size, 256);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    korva::CardReader& cr = korva::cards();
    cr.rebind(in);
    try {
        for (int step = 0; step < 12 && !cr.at_end(); ++step) {
            switch ((plan >> (step % 6)) % 7u) {
                case 0: {
                    std::string card;
                    if (cr.next(card)) {
                        float a = 0, b = 0;
                        (void)korva::radial::read_pair(card, a, b);
                        double v = 0;
                        (void)korva::wolpes::parse_f_field(card, 5, v);
                    }
                    break;
                }
                case 1: {
                    std::string card;
                    korva::read_text_card(cr, card, 1 + plan % 80);
                    break;
                }
                case 2: (void)korva::radial::read_peak_count_and_menu(korva::radial::deck_of(cr), 10); break;
                case 3: {
                    float lo = 0, hi = 0;
                    korva::radial::read_window(korva::radial::deck_of(cr), "a window", lo, hi);
                    break;
                }
                case 4: (void)korva::radial::read_name(korva::radial::deck_of(cr), 80, "a name"); break;
                case 5: {
                    (void)korva::wolpes::read_f10_5(korva::Deck(cr, korva::wolpes::kDeckStyle), "a value");
                    break;
                }
                default: {
                    const korva::Deck deck = korva::radial::deck_of(cr);
                    auto items = deck.items("a real");
                    (void)items.real();
                    (void)items.as("an integer").integer(-5, 100);
                    break;
                }
            }
        }
    } catch (const korva::Stop& stop) {
        korva_fuzz::stopped(stop);
    } catch (const korva::NormalEnd&) {
    }
    return 0;
}
