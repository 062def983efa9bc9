// List-directed reads of every item type, driven by the input's first byte,
// on the rest of the input as a deck (the card reader underneath).
#include <sstream>

#include "common/cards.h"
#include "fuzz/fuzz_support.h"
#include "common/listread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    korva_fuzz::arm();
    const unsigned plan = data[0];
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    korva::CardReader cr(in);
    // At most eight statements, ending early once the card reader has no cards left.
    for (int stmt = 0; stmt < 8 && !cr.at_end(); ++stmt) {
        korva::ListRead r(cr);
        int i = 0; long l = 0; float f = 0; double d = 0; std::string s; char c = 0;
        for (int item = 0; item < 6; ++item) {
            // Each item takes a three-bit field of the plan byte, shifted by (item + stmt) % 8;
            // for plan 45 (binary 101101), statement 0 reads a char (45 & 7 = 5), then a double
            // and an int (22 & 7 = 6).
            switch ((plan >> ((item + stmt) % 8)) & 7u) {
                case 0: r >> i; break;
                case 1: r >> l; break;
                case 2: r >> f; break;
                case 3: r >> d; break;
                case 4: r >> s; break;
                case 5: r >> c; break;
                default: r >> d >> i; break;
            }
        }
        r.finish();
        std::string card;
        // Only odd plan bytes read a ten-column text card between statements.
        if (plan & 1u) korva::read_text_card(cr, card, 10);
    }
    double v; float fv; long lv;
    // The number parsers see the raw input, plan byte included, cut to 64 bytes.
    const std::string tok(reinterpret_cast<const char*>(data), std::min<size_t>(size, 64));
    korva::parse_double(tok, v);
    korva::parse_float(tok, fv);
    korva::parse_int(tok, lv);
    return 0;
}
