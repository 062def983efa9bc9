// The runtime FORMAT interpreter: a layout (before the first NUL) applied to
// values taken from the rest of the input.  A malformed layout is refused
// with std::invalid_argument; anything else must format without fault.
#include <cstring>
#include <stdexcept>

#include "common/fmt.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva_fuzz::arm();
    auto [layout, rest] = korva_fuzz::split2(data, size);
    if (layout.size() > 256) return 0;
    double d[4] = {0, 0, 0, 0};
    long i[2] = {0, 0};
    std::memcpy(d, rest.data(), std::min(rest.size(), sizeof d));
    if (rest.size() > sizeof d)
        std::memcpy(i, rest.data() + sizeof d, std::min(rest.size() - sizeof d, sizeof i));
    const float f = static_cast<float>(d[1]);
    try {
        (void)korva::format(korva::runtime_layout(layout), {d[0], i[0], f, "text", d[2], i[1], d[3]});
        (void)korva::format(korva::runtime_layout(layout));
    } catch (const std::invalid_argument&) {
    }
    const int w = static_cast<int>(static_cast<unsigned>(i[0]) % 40);
    const int dd = static_cast<int>(static_cast<unsigned>(i[1]) % 20);
    (void)korva::fmt_f(d[0], w, dd);
    (void)korva::fmt_e(d[1], w, dd);
    (void)korva::fmt_g(d[2], w, dd);
    (void)korva::fmt_es(d[3], w, dd);
    (void)korva::fmt_i(i[0], w);
    (void)korva::listed({d[0], f, i[0]});
    return 0;
}
