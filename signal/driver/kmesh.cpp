#include "kmesh.h"

#include <algorithm>
#include <cmath>

#include "deck.h"
#include "fmt.h"
#include "frame.h"
#include "listread.h"

namespace korva {

namespace {
constexpr float kRydberg = 13.605693f;  // eV per Rydberg
constexpr float kEvToK2 = 0.263f;       // inverse Angstrom squared per eV
}  // namespace

void interpmesh(KorvaState& s, CardReader& cr) {
    KMesh& km = s.km;
    if (s.t.mke < INTERP_ORDER)
        error_stop(listed({" *** ERROR IN KORVA: THE ENERGY MESH HAS", s.t.mke,
                           " POINTS, AT LEAST", INTERP_ORDER, " ARE NEEDED ***"}));
    print_listed({" input K_MIN K_MAX, DK for output plots A**-1"});
    {
        ListRead r(cr);
        r >> km.akmin >> km.akmax >> km.dk;
        if (!r.ok()) deck_read_error("K_MIN K_MAX, DK", r.status() == ReadStatus::End, r.bad_token());
    }
    print_listed({" Energy offset (Ry) to calculate the k scale"});
    {
        ListRead r(cr);
        r >> km.etheo;
        if (!r.ok()) deck_read_error("ENERGY OFFSET", r.status() == ReadStatus::End, r.bad_token());
    }
    build_kmesh(km, s.t.mke, s.t.e);
}

void build_kmesh(KMesh& km, int mke, const std::array<float, NER_>& e) {
    if (mke < INTERP_ORDER || mke > NER_)
        error_stop(listed({" *** ERROR IN KORVA: THE ENERGY MESH HAS", mke,
                           " POINTS, AT LEAST", INTERP_ORDER, " ARE NEEDED ***"}));
    if (e[0] + km.etheo < 0.0f) {
        km.etheo = 0.01f - e[0];
        print_listed({" Energy offset reset to ", km.etheo, " Ry"});
    }
    for (int i = 0; i < mke; ++i) {
        const float x = std::max((e[i] + km.etheo) * kEvToK2, 0.0f);
        km.ak[i] = std::sqrt(x * kRydberg);
    }
    if (km.ak[0] > km.akmin) {
        km.akmin = km.ak[0];
        print_listed({" MINIMUM k VALUE INCREASED =", km.akmin});
    }
    if (km.akmax > km.ak[mke - 1]) {
        km.akmax = km.ak[mke - 1];
        print_listed({" MAXIMUM k VALUE DECREASED =", km.akmax});
    }
    if (!(km.dk > 0.0f) || !(km.akmin <= km.akmax))
        error_stop(listed({" *** ERROR IN KORVA: NO OUTPUT k MESH FROM K_MIN", km.akmin,
                           " TO K_MAX", km.akmax, " WITH DK", km.dk, " ***"}));
    // The count is formed in single precision like the mesh itself; a count
    // too large for an integer is held at a value that is surely above NPI_.
    const float q = (km.akmax - km.akmin) / km.dk;
    const int npi = q < 1.0e9f ? static_cast<int>(q) + 1 : 1000000000;
    km.npi = npi;
    print_listed({km.akmin, km.akmax, km.npi});
    if (km.npi > NPI_) {
        print_listed({" **** WARNING     NPI_ >", km.npi, " ****"});
        km.npi = NPI_;
        km.akmax = static_cast<float>(NPI_ - 1) * km.dk + km.akmin;
        print_listed({" **** Maximum k value reduced to:", km.akmax});
    }
    const int n = INTERP_ORDER;
    int j = 0;  // 0-based energy point
    for (int i = 0; i < km.npi; ++i) {
        km.aki[i] = static_cast<float>(i) * km.dk + km.akmin;
        while (j < mke - 1 && km.ak[j] < km.aki[i]) ++j;
        // 1-based: window start j+1 - n/2, kept inside the mesh.
        km.jxf[i] = std::min(std::max(j + 1 - n / 2, 1), mke - n + 1);
    }
    km.xitot.fill(0.0f);
    print_listed({">>>>   INTERPOLATION MESH GENERATED   <<<<"});
}

void interpchin(const KMesh& km, const std::array<float, NER_>& amp,
                const std::array<float, NER_>& phase, int mk,
                std::array<float, NPI_>& xin, std::array<float, NPI_>& sum) {
    if (mk <= 0) {
        print_listed({" WARNING! No interpolation done! "});
        xin.fill(0.0f);
        return;
    }
    mk = std::min(mk, NER_);
    const int nn = std::min(INTERP_ORDER, mk);
    for (int i = 0; i < km.npi; ++i) {
        if (km.aki[i] <= km.ak[mk - 1]) {
            const int jx = std::max(1, std::min(km.jxf[i], mk - nn + 1)) - 1;
            float a = 0, p = 0, dy = 0;
            minterp(&km.ak[jx], &amp[jx], nn, km.aki[i], a, dy, 0);
            minterp(&km.ak[jx], &phase[jx], nn, km.aki[i], p, dy, 0);
            xin[i] = a * std::sin(p);
            sum[i] += xin[i];
        } else {
            xin[i] = 0.0f;
        }
    }
}

void minterp(const float* x, const float* f, int n, float x0, float& y, float& dy, int flag) {
    y = 0.0f;
    dy = 0.0f;
    for (int j = 0; j < n; ++j) {
        float term = 1.0f, denom = 1.0f;
        for (int i = 0; i < n; ++i) {
            if (i == j) continue;
            term *= x0 - x[i];
            denom *= x[j] - x[i];
        }
        y += f[j] * term / denom;
        if (flag != 0) {
            float dterm = 0.0f;
            for (int i = 0; i < n; ++i) {
                if (i == j) continue;
                float p = 1.0f;
                for (int k = 0; k < n; ++k)
                    if (k != i && k != j) p *= x0 - x[k];
                dterm += p;
            }
            dy += f[j] * dterm / denom;
        }
    }
}

}  // namespace korva
