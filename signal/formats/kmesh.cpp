// The output k mesh and the interpolation of signals onto it.
#include "signal/formats/kmesh.h"

#include <algorithm>
#include <cmath>

#include "common/fmt.h"
#include "common/frame.h"
#include "signal/toolkit/point_pool.h"

namespace korva {

namespace {

template <class Cfg>
std::string err_head() {
    return std::string(" *** ERROR IN ") + Cfg::program + ": ";
}

}  // namespace

template <class Cfg>
EnergyPoints<Cfg> energy_points(int mke, const std::array<float, Cfg::NE>& e) {
    if (mke < INTERP_ORDER || mke > Cfg::NE)
        error_stop(listed({err_head<Cfg>() + "THE ENERGY MESH HAS", mke,
                           " POINTS, AT LEAST", INTERP_ORDER, " ARE NEEDED ***"}));
    return EnergyPoints<Cfg>(mke, e);
}

template <class Cfg>
KMeshT<Cfg> interpmesh(const Deck& deck, const EnergyPoints<Cfg>& points) {
    KMeshCards c;
    print_listed({Cfg::kmesh_prompt});
    deck.card("K_MIN K_MAX, DK", c.akmin, c.akmax, c.dk);
    print_listed({Cfg::offset_prompt});
    deck.card("ENERGY OFFSET", c.etheo);
    return build_kmesh<Cfg>(c, points);
}

template <class Cfg>
KMeshT<Cfg> build_kmesh(const KMeshCards& cards, const EnergyPoints<Cfg>& points) {
    constexpr int kNPI = Cfg::NPI;
    const int mke = points.mke();
    const std::array<float, Cfg::NE>& e = points.e();
    KMeshT<Cfg> km;
    km.akmin_ = cards.akmin;
    km.akmax_ = cards.akmax;
    km.dk_ = cards.dk;
    km.etheo_ = cards.etheo;
    if constexpr (Cfg::offset_reset) {
        if (e[0] + km.etheo_ < 0.0f) {
            km.etheo_ = 0.01f - e[0];
            print_listed({" Energy offset reset to ", km.etheo_, " Ry"});
        }
    } else {
        // k on the experimental scale is undefined below its threshold.
        for (int i = 0; i < mke; ++i)
            if (!(e[i] + km.etheo_ >= 0.0f))
                error_stop(listed({err_head<Cfg>() + "ENERGY POINT", i + 1, " (", e[i],
                                   " RY) PLUS THE OFFSET", km.etheo_,
                                   " RY IS NEGATIVE: NO k VALUE ***"}));
    }
    for (int i = 0; i < mke; ++i) {
        const float x = std::max((e[i] + km.etheo_) * Cfg::ev_to_k2, 0.0f);
        km.ak_[i] = std::sqrt(x * Cfg::ryd);
    }
    // The interpolation divides by differences of these k values: an offset
    // so large that single precision no longer tells the energies apart
    // leaves two of them equal (the energies themselves increase).
    for (int i = 1; i < mke; ++i)
        if (!(km.ak_[i] > km.ak_[i - 1]) || !std::isfinite(km.ak_[i]))
            error_stop(listed({err_head<Cfg>() + "THE ENERGY OFFSET CARD (", km.etheo_,
                               " RY) LEAVES ENERGY POINTS", i, " AND", i + 1,
                               " NO DISTINCT INCREASING k VALUES ***"}));
    if constexpr (Cfg::k_column_w > 0) {
        // Every output k lies between the first energy point's k and the
        // smaller of K_MAX and the last point's (else there is no mesh):
        // an offset that puts that bound past the data files' k column
        // would fill the column with asterisks.
        const float top = std::max(km.ak_[0], std::min(km.akmax_, km.ak_[mke - 1]));
        const std::string field = fmt_f(top, Cfg::k_column_w, Cfg::k_column_d);
        if (field.find('*') != std::string::npos)
            error_stop(listed({err_head<Cfg>() + "THE ENERGY OFFSET CARD (", km.etheo_,
                               " RY) PUTS THE OUTPUT k UP TO", top,
                               " A**-1: THE k COLUMN OF THE DATA FILES (F" +
                                   std::to_string(Cfg::k_column_w) + "." +
                                   std::to_string(Cfg::k_column_d) + ") CANNOT HOLD IT ***"}));
    }
    if (km.ak_[0] > km.akmin_) {
        km.akmin_ = km.ak_[0];
        print_listed({" MINIMUM k VALUE INCREASED =", km.akmin_});
    }
    if (km.akmax_ > km.ak_[mke - 1]) {
        km.akmax_ = km.ak_[mke - 1];
        print_listed({" MAXIMUM k VALUE DECREASED =", km.akmax_});
    }
    if (!(km.dk_ > 0.0f) || !(km.akmin_ <= km.akmax_))
        error_stop(listed({err_head<Cfg>() + "NO OUTPUT k MESH FROM K_MIN", km.akmin_,
                           " TO K_MAX", km.akmax_, " WITH DK", km.dk_, " ***"}));
    // The count is formed in single precision like the mesh itself; a count
    // too large for an integer is held at a value that is surely above kNPI.
    const float q = (km.akmax_ - km.akmin_) / km.dk_;
    const int npi = q < 1.0e9f ? static_cast<int>(q) + 1 : 1000000000;
    km.npi_ = npi;
    print_listed({km.akmin_, km.akmax_, km.npi_});
    if (km.npi_ > kNPI) {
        print_listed({" **** WARNING     NPI_ >", km.npi_, " ****"});
        km.npi_ = kNPI;
        km.akmax_ = static_cast<float>(kNPI - 1) * km.dk_ + km.akmin_;
        print_listed({" **** Maximum k value reduced to:", km.akmax_});
    }
    const int n = INTERP_ORDER;
    int j = 0;  // 0-based energy point
    for (int i = 0; i < km.npi_; ++i) {
        km.aki_[i] = static_cast<float>(i) * km.dk_ + km.akmin_;
        // A step too small for single precision at these k repeats a node.
        if (i > 0 && !(km.aki_[i] > km.aki_[i - 1]))
            error_stop(listed({err_head<Cfg>() + "THE K_MIN K_MAX, DK CARD: DK", km.dk_,
                               " IS TOO SMALL AT K", km.akmin_,
                               ": OUTPUT k POINTS", i, " AND", i + 1, " ARE THE SAME ***"}));
        while (j < mke - 1 && km.ak_[j] < km.aki_[i]) ++j;
        // 1-based: window start j+1 - n/2, kept inside the mesh.
        km.jxf_[i] = std::min(std::max(j + 1 - n / 2, 1), mke - n + 1);
    }
    print_listed({">>>>   INTERPOLATION MESH GENERATED   <<<<"});
    return km;
}

namespace {

// The curve into xin alone; false for a signal without points (warned).
template <class Cfg>
bool interp_curve(const KMeshT<Cfg>& km, const std::array<float, Cfg::NE>& amp,
                  const std::array<float, Cfg::NE>& phase, int mk,
                  std::array<float, Cfg::NPI>& xin) {
    constexpr int kNE = Cfg::NE;
    if (mk <= 0) {
        print_listed({" WARNING! No interpolation done! "});
        xin.fill(0.0f);
        return false;
    }
    mk = std::min(mk, kNE);
    const int nn = std::min(INTERP_ORDER, mk);
    const auto& ak = km.ak();
    const auto& aki = km.aki();
    const auto& jxf = km.jxf();
    for (int i = 0; i < km.npi(); ++i) {
        if (aki[i] <= ak[mk - 1]) {
            const int jx = std::max(1, std::min(jxf[i], mk - nn + 1)) - 1;
            float a = 0, p = 0, dy = 0;
            minterp(&ak[jx], &amp[jx], nn, aki[i], a, dy, 0);
            minterp(&ak[jx], &phase[jx], nn, aki[i], p, dy, 0);
            xin[i] = a * std::sin(p);
        } else {
            xin[i] = 0.0f;
        }
    }
    return true;
}

// The interpolated points of a curve of mk points added to the sum (the
// points past its last energy are not).
template <class Cfg>
void add_curve(const KMeshT<Cfg>& km, int mk, const std::array<float, Cfg::NPI>& xin,
               std::array<float, Cfg::NPI>& sum) {
    mk = std::min(mk, Cfg::NE);
    const auto& ak = km.ak();
    const auto& aki = km.aki();
    for (int i = 0; i < km.npi(); ++i)
        if (aki[i] <= ak[mk - 1]) sum[i] += xin[i];
}

}  // namespace

template <class Cfg>
void interpchin(const KMeshT<Cfg>& km, const std::array<float, Cfg::NE>& amp,
                const std::array<float, Cfg::NE>& phase, int mk,
                std::array<float, Cfg::NPI>& xin, std::array<float, Cfg::NPI>& sum) {
    if (interp_curve<Cfg>(km, amp, phase, mk, xin)) add_curve<Cfg>(km, mk, xin, sum);
}

template <class Cfg>
void interpchin_all(const KMeshT<Cfg>& km, const std::vector<CurveJob<Cfg>>& jobs,
                    std::array<float, Cfg::NPI>& sum) {
    std::vector<char> made(jobs.size(), 0);
    for_points(static_cast<int>(jobs.size()), [&](int c) {
        const CurveJob<Cfg>& j = jobs[static_cast<std::size_t>(c)];
        if (j.before) j.before();
        made[static_cast<std::size_t>(c)] = interp_curve<Cfg>(km, *j.amp, *j.phase, j.mk, *j.xin);
    });
    for (std::size_t c = 0; c < jobs.size(); ++c)
        if (made[c]) add_curve<Cfg>(km, jobs[c].mk, *jobs[c].xin, sum);
}

template EnergyPoints<KorvaCfg> energy_points<KorvaCfg>(int, const std::array<float, KorvaCfg::NE>&);
template EnergyPoints<DunevCfg> energy_points<DunevCfg>(int, const std::array<float, DunevCfg::NE>&);
template KMeshT<KorvaCfg> interpmesh<KorvaCfg>(const Deck&, const EnergyPoints<KorvaCfg>&);
template KMeshT<DunevCfg> interpmesh<DunevCfg>(const Deck&, const EnergyPoints<DunevCfg>&);
template KMeshT<KorvaCfg> build_kmesh<KorvaCfg>(const KMeshCards&, const EnergyPoints<KorvaCfg>&);
template KMeshT<DunevCfg> build_kmesh<DunevCfg>(const KMeshCards&, const EnergyPoints<DunevCfg>&);
template void interpchin<KorvaCfg>(const KMeshT<KorvaCfg>&, const std::array<float, KorvaCfg::NE>&,
                                   const std::array<float, KorvaCfg::NE>&, int,
                                   std::array<float, KorvaCfg::NPI>&,
                                   std::array<float, KorvaCfg::NPI>&);
template void interpchin_all<KorvaCfg>(const KMeshT<KorvaCfg>&,
                                       const std::vector<CurveJob<KorvaCfg>>&,
                                       std::array<float, KorvaCfg::NPI>&);
template void interpchin<DunevCfg>(const KMeshT<DunevCfg>&, const std::array<float, DunevCfg::NE>&,
                                   const std::array<float, DunevCfg::NE>&, int,
                                   std::array<float, DunevCfg::NPI>&,
                                   std::array<float, DunevCfg::NPI>&);

}  // namespace korva
