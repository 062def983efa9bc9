// The output k mesh and the interpolation of signals onto it.
#include "signal/driver/kmesh.h"

#include <algorithm>
#include <cmath>

#include "common/fmt.h"
#include "common/frame.h"
#include "common/listread.h"

namespace korva {

namespace {

// Prefix of every error message here, with the program name taken from the build configuration so
// that each configuration reports under its own name.
template <class Cfg>
std::string err_head() {
    return std::string(" *** ERROR IN ") + Cfg::program + ": ";
}

// Never returns: a deck that has run out is reported as such, and any other read failure quotes
// the token that could not be read.
template <class Cfg>
[[noreturn]] void mesh_card_error(const char* card, bool at_end, const std::string& token) {
    if (at_end) error_stop(err_head<Cfg>() + "THE DECK ENDS BEFORE THE " + card + " CARD ***");
    error_stop(err_head<Cfg>() + "CANNOT READ THE " + card + " CARD (\"" + token + "\") ***");
}

}  // namespace

// The energy mesh is checked before any prompt, so a run with too few energy points stops without
// consuming the k mesh or offset cards.
template <class Cfg>
void interpmesh(KMeshT<Cfg>& km, int mke, const std::array<float, Cfg::NE>& e, CardReader& cr) {
    if (mke < INTERP_ORDER)
        error_stop(listed({err_head<Cfg>() + "THE ENERGY MESH HAS", mke,
                           " POINTS, AT LEAST", INTERP_ORDER, " ARE NEEDED ***"}));
    print_listed({Cfg::kmesh_prompt});
    {
        ListRead r(cr);
        // K_MIN, K_MAX and DK come from one card; a short or unreadable card stops the run instead
        // of leaving defaults.
        r >> km.akmin >> km.akmax >> km.dk;
        if (!r.ok())
            mesh_card_error<Cfg>("K_MIN K_MAX, DK", r.status() == ReadStatus::End, r.bad_token());
    }
    print_listed({Cfg::offset_prompt});
    {
        ListRead r(cr);
        r >> km.etheo;
        if (!r.ok())
            mesh_card_error<Cfg>("ENERGY OFFSET", r.status() == ReadStatus::End, r.bad_token());
    }
    // The mesh is built only after both cards were read, because the offset shifts every k value.
    build_kmesh(km, mke, e);
}

void interpmesh(KorvaState& s, CardReader& cr) { interpmesh(s.km, s.t.mke, s.t.e, cr); }

template <class Cfg>
void build_kmesh(KMeshT<Cfg>& km, int mke, const std::array<float, Cfg::NE>& e) {
    constexpr int kNE = Cfg::NE;
    constexpr int kNPI = Cfg::NPI;
    if (mke < INTERP_ORDER || mke > kNE)
        error_stop(listed({err_head<Cfg>() + "THE ENERGY MESH HAS", mke,
                           " POINTS, AT LEAST", INTERP_ORDER, " ARE NEEDED ***"}));
    // Configurations that reset the offset look only at the first energy point and move the offset
    // so that it lands 0.01 Ry above zero. For example, e[0] = -0.5 with etheo = 0.2 gives -0.3,
    // so etheo becomes 0.51. Other configurations check every point, and the negated test also
    // rejects a NaN.
    if constexpr (Cfg::offset_reset) {
        if (e[0] + km.etheo < 0.0f) {
            km.etheo = 0.01f - e[0];
            print_listed({" Energy offset reset to ", km.etheo, " Ry"});
        }
    } else {
        // k on the experimental scale is undefined below its threshold.
        for (int i = 0; i < mke; ++i)
            if (!(e[i] + km.etheo >= 0.0f))
                error_stop(listed({err_head<Cfg>() + "ENERGY POINT", i + 1, " (", e[i],
                                   " RY) PLUS THE OFFSET", km.etheo,
                                   " RY IS NEGATIVE: NO k VALUE ***"}));
    }
    for (int i = 0; i < mke; ++i) {
        // Clamping at zero keeps the square root real even when the product rounds slightly below
        // zero.
        const float x = std::max((e[i] + km.etheo) * Cfg::ev_to_k2, 0.0f);
        km.ak[i] = std::sqrt(x * Cfg::ryd);
    }
    // The requested range is narrowed to the span of k values the energy mesh actually covers, so
    // the interpolation never extrapolates.
    if (km.ak[0] > km.akmin) {
        km.akmin = km.ak[0];
        print_listed({" MINIMUM k VALUE INCREASED =", km.akmin});
    }
    if (km.akmax > km.ak[mke - 1]) {
        km.akmax = km.ak[mke - 1];
        print_listed({" MAXIMUM k VALUE DECREASED =", km.akmax});
    }
    // Negated comparisons make a NaN in DK, K_MIN or K_MAX fail as well.
    if (!(km.dk > 0.0f) || !(km.akmin <= km.akmax))
        error_stop(listed({err_head<Cfg>() + "NO OUTPUT k MESH FROM K_MIN", km.akmin,
                           " TO K_MAX", km.akmax, " WITH DK", km.dk, " ***"}));
    // The count is formed in single precision like the mesh itself; a count
    // too large for an integer is held at a value that is surely above kNPI.
    const float q = (km.akmax - km.akmin) / km.dk;
    // Both ends are counted: K_MIN 2, K_MAX 12 and DK 0.5 give q = 20, so there are 21 points.
    const int npi = q < 1.0e9f ? static_cast<int>(q) + 1 : 1000000000;
    km.npi = npi;
    print_listed({km.akmin, km.akmax, km.npi});
    // The mesh is truncated to the array size, and K_MAX is recomputed as the last node that
    // remains.
    if (km.npi > kNPI) {
        print_listed({" **** WARNING     NPI_ >", km.npi, " ****"});
        km.npi = kNPI;
        km.akmax = static_cast<float>(kNPI - 1) * km.dk + km.akmin;
        print_listed({" **** Maximum k value reduced to:", km.akmax});
    }
    const int n = INTERP_ORDER;
    int j = 0;  // 0-based energy point
    // The nodes increase, so j only moves forward. It stops at the first energy point whose k is
    // not below the node, or at the last point. The 1-based window of INTERP_ORDER points is
    // roughly centred on that point and pushed back inside 1..mke.
    for (int i = 0; i < km.npi; ++i) {
        km.aki[i] = static_cast<float>(i) * km.dk + km.akmin;
        while (j < mke - 1 && km.ak[j] < km.aki[i]) ++j;
        // 1-based: window start j+1 - n/2, kept inside the mesh.
        km.jxf[i] = std::min(std::max(j + 1 - n / 2, 1), mke - n + 1);
    }
    // The accumulator is cleared whenever the mesh is rebuilt, so no sums carry over from an
    // earlier mesh.
    km.xitot.fill(0.0f);
    print_listed({">>>>   INTERPOLATION MESH GENERATED   <<<<"});
}

template <class Cfg>
void interpchin(const KMeshT<Cfg>& km, const std::array<float, Cfg::NE>& amp,
                const std::array<float, Cfg::NE>& phase, int mk,
                std::array<float, Cfg::NPI>& xin, std::array<float, Cfg::NPI>& sum) {
    constexpr int kNE = Cfg::NE;
    // With no valid points, xin is zeroed and sum is left unchanged.
    if (mk <= 0) {
        print_listed({" WARNING! No interpolation done! "});
        xin.fill(0.0f);
        return;
    }
    mk = std::min(mk, kNE);
    // A signal with fewer valid points than INTERP_ORDER is interpolated at a lower order.
    const int nn = std::min(INTERP_ORDER, mk);
    for (int i = 0; i < km.npi; ++i) {
        if (km.aki[i] <= km.ak[mk - 1]) {
            // The stored window is clamped again to the signal's own mk points and converted to
            // 0-based indexing.
            const int jx = std::max(1, std::min(km.jxf[i], mk - nn + 1)) - 1;
            float a = 0, p = 0, dy = 0;
            // Amplitude and phase are interpolated separately and combined afterwards, so the fast
            // oscillation itself is never interpolated. The error estimate dy is discarded.
            minterp(&km.ak[jx], &amp[jx], nn, km.aki[i], a, dy, 0);
            minterp(&km.ak[jx], &phase[jx], nn, km.aki[i], p, dy, 0);
            xin[i] = a * std::sin(p);
            sum[i] += xin[i];
        } else {
            xin[i] = 0.0f;
        }
    }
}

// These explicit instantiations let other translation units link to templates that are defined
// only in this file.
template void interpmesh<DunevCfg>(KMeshT<DunevCfg>&, int, const std::array<float, DunevCfg::NE>&,
                                   CardReader&);
template void build_kmesh<KorvaCfg>(KMeshT<KorvaCfg>&, int,
                                    const std::array<float, KorvaCfg::NE>&);
template void build_kmesh<DunevCfg>(KMeshT<DunevCfg>&, int,
                                    const std::array<float, DunevCfg::NE>&);
template void interpchin<KorvaCfg>(const KMeshT<KorvaCfg>&, const std::array<float, KorvaCfg::NE>&,
                                   const std::array<float, KorvaCfg::NE>&, int,
                                   std::array<float, KorvaCfg::NPI>&,
                                   std::array<float, KorvaCfg::NPI>&);
template void interpchin<DunevCfg>(const KMeshT<DunevCfg>&, const std::array<float, DunevCfg::NE>&,
                                   const std::array<float, DunevCfg::NE>&, int,
                                   std::array<float, DunevCfg::NPI>&,
                                   std::array<float, DunevCfg::NPI>&);

}  // namespace korva
