// The per-point l-limit every engine takes from its sites' t-matrices: a
// table of small tables whose limits follow by hand from the rule (highest
// l above toll times the running largest modulus, never below 2, never
// above min(lmax, LM)).
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "common/testing/korva_test.h"
#include "signal/engines/engine_inputs.h"

using namespace korva;

namespace {

// Moduli of one site: mod[e][l] (missing entries are 0).
using Site = std::vector<std::vector<float>>;

// One table of sites and the limits it should give: lmax and toll feed the rule, while per_site,
// point and top are the expected results.
struct LimitCase {
    const char* what;
    std::vector<Site> sites;
    int lmax;
    float toll;
    // Expected limit of each site at each point; only the per-site scope is checked against it.
    std::vector<std::vector<int>> per_site;  // [e][s]
    std::vector<int> point;                  // [e]
    // Expected largest point limit of the run; in every case it equals the largest entry of point.
    int top;
};

// A case prints as what it checks, never as its raw bytes.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.what; }

// Held in a function-local static so the vector outlives the parameter generator that reads it.
const std::vector<LimitCase>& cases() {
    // Worked example from the running-maximum case: point 0's modulus 10 sets the maximum, so the
    // threshold is 10 times 1e-2 = 0.1. Point 1's 0.02 at l = 3 is below that, so it gets 2. On
    // its own, the same point has maximum 0.1 and threshold 1e-3, so it gets l = 3.
    static const std::vector<LimitCase> c = {
        {"the last l above the threshold; equality is not above",
         {{{1.0f, 0.5f, 0.1f, 1e-2f, 1e-3f, 1e-4f}}}, 10, 1e-3f, {{3}}, {3}, 3},
        {"a lower threshold reaches one l further",
         {{{1.0f, 0.5f, 0.1f, 1e-2f, 1e-3f, 1e-4f}}}, 10, 5e-4f, {{4}}, {4}, 4},
        {"nothing above the threshold beyond l = 2 gives the floor 2",
         {{{1.0f, 0.0f, 0.0f, 1e-6f}}}, 10, 1e-3f, {{2}}, {2}, 2},
        {"lmax caps the search even when higher l are large",
         {{{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}}}, 4, 1e-3f, {{4}}, {4}, 4},
        {"lmax below 3 leaves every limit at 2",
         {{{1.0f, 1.0f, 1.0f, 1.0f, 1.0f}}}, 2, 0.0f, {{2}}, {2}, 2},
        {"negative lmax: no scan, limit 2",
         {{{1.0f, 1.0f, 1.0f, 1.0f}}}, -1, 0.0f, {{2}}, {2}, 2},
        {"lmax above the table stops at the table's LM",
         {{std::vector<float>(KorvaCfg::LM + 1, 1.0f)}}, 99, 0.5f, {{KorvaCfg::LM}},
         {KorvaCfg::LM}, KorvaCfg::LM},
        {"the running maximum carries a large early point to later ones",
         {{{10.0f, 0.0f, 0.0f, 0.02f}, {0.1f, 0.0f, 0.0f, 0.02f}}}, 5, 1e-2f, {{2}, {2}}, {2, 2}, 2},
        {"without the early point the same later point keeps l = 3",
         {{{0.1f, 0.0f, 0.0f, 0.02f}}}, 5, 1e-2f, {{3}}, {3}, 3},
        {"a later larger point does not lower an earlier limit",
         {{{0.1f, 0.0f, 0.0f, 0.02f}, {10.0f, 0.0f, 0.0f, 0.02f}}}, 5, 1e-2f, {{3}, {2}}, {3, 2},
         3},
        {"every site has its own limit; the point takes the largest",
         {{{1.0f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}},
          {{1.0f, 0.1f, 0.1f, 0.1f, 0.0f, 0.0f}},
          {{0.5f, 0.1f, 0.1f, 0.0f, 0.0f, 0.0f}}},
         8, 1e-2f, {{5, 3, 2}}, {5}, 5},
        {"the maximum is shared by the sites: a strong site hides a weak one's tail",
         {{{100.0f, 0.0f, 0.0f, 0.0f}}, {{1.0f, 0.0f, 0.0f, 0.5f}}}, 5, 1e-2f, {{2, 2}}, {2}, 2},
        {"four sites, several points, the run's top",
         {{{1.0f, 0.0f, 0.0f, 0.5f}, {1.0f, 0.0f, 0.0f, 0.0f}},
          {{1.0f, 0.0f, 0.0f, 0.0f, 0.5f}, {1.0f, 0.0f, 0.0f, 0.0f}},
          {{1.0f}, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f}},
          {{1.0f}, {1.0f}}},
         10, 1e-2f, {{3, 4, 2, 2}, {2, 2, 5, 2}}, {4, 5}, 5},
    };
    return c;
}

class PointLLimitRuleCases : public ::testing::TestWithParam<LimitCase> {};

// Each case is first checked through the site-pointer form of point_l_limits, then that result
// serves as the reference for the mesh form.
TEST_P(PointLLimitRuleCases, FollowTheRule) {
    const LimitCase& c = GetParam();
    const int nsites = static_cast<int>(c.sites.size());
    const int np = static_cast<int>(c.point.size());
    std::vector<std::unique_ptr<TSlice>> slices;
    // Four pointers, since no case has more than four sites; entries past nsites stay null.
    std::array<const TSlice*, 4> ptrs{};
    for (int s = 0; s < nsites; ++s) {
        slices.push_back(std::make_unique<TSlice>());
        TSlice& t = *slices.back();
        const Site& site = c.sites[static_cast<std::size_t>(s)];
        // Site data run [e][l] while the slice is indexed [l][e]. The factors 0.6 and 0.8 square
        // to a sum of 1, so each entry's modulus is site[e][l] up to rounding, with neither part
        // zero.
        for (std::size_t e = 0; e < site.size(); ++e)
            for (std::size_t l = 0; l < site[e].size(); ++l)
                t[l][e] = cf(0.6f * site[e][l], -0.8f * site[e][l]);  // modulus site[e][l]
        ptrs[static_cast<std::size_t>(s)] = &t;
    }
    // Both scopes must agree on point and top; only the per-site scope fills the site table.
    const PointLLimits ps =
        point_l_limits<KorvaCfg>(ptrs, nsites, np, c.lmax, c.toll, LimitScope::per_site);
    const PointLLimits as =
        point_l_limits<KorvaCfg>(ptrs, nsites, np, c.lmax, c.toll, LimitScope::all_sites);
    // Stops the case before the loop below indexes point vectors of the wrong size.
    ASSERT_EQ(ps.point.size(), c.point.size()) << c.what;
    EXPECT_TRUE(as.site.empty()) << c.what;
    for (int e = 0; e < np; ++e) {
        const auto ue = static_cast<std::size_t>(e);
        EXPECT_EQ(ps.point[ue], c.point[ue]) << c.what << ", point " << e;
        EXPECT_EQ(as.point[ue], c.point[ue]) << c.what << ", point " << e;
        for (int s = 0; s < nsites; ++s)
            EXPECT_EQ(ps.site[ue][static_cast<std::size_t>(s)],
                      c.per_site[ue][static_cast<std::size_t>(s)])
                << c.what << ", point " << e << ", site " << s;
    }
    EXPECT_EQ(ps.top, c.top) << c.what;
    EXPECT_EQ(as.top, c.top) << c.what;

    // The same sites as phase-shift sets of a run's mesh (out of order, one
    // twice), read from the moduli the run keeps and from the table alone.
    const std::array<int, 4> sets = {5, 2, 12, 5};
    // Each site is copied into the slot of its set, and its moduli are stored as the absolute
    // values of the copied entries over every l and energy.
    auto table = std::make_unique<TTable>();
    auto moduli = std::make_unique<TModTableT<KorvaCfg>>();
    for (int s = 0; s < nsites; ++s) {
        // Set numbers are 1-based: set 5 goes to slot 4.
        const auto set = static_cast<std::size_t>(sets[static_cast<std::size_t>(s)] - 1);
        if (s == 3) continue;  // the fourth site is the first one's set
        (*table)[set] = *slices[static_cast<std::size_t>(s)];
        for (int l = 0; l <= KorvaCfg::LM; ++l)
            for (int e = 0; e < KorvaCfg::NE; ++e) (*moduli)[set][l][e] = std::abs((*table)[set][l][e]);
    }
    // The fourth set holds the first site's data, so the reference computation must read site 0
    // there as well. Otherwise a four-site case would compare two different tables.
    if (nsites == 4) ptrs[3] = ptrs[0];
    const CRow none{};
    // Runs once with the kept moduli and once with a null pointer, so the limits are also taken
    // from the table entries themselves; both runs must match the reference.
    for (const TModTableT<KorvaCfg>* tmod : {moduli.get(), static_cast<TModTableT<KorvaCfg>*>(nullptr)}) {
        SCOPED_TRACE(tmod ? "from the moduli" : "from the table");
        // np points, l0 = 1 and the case's lmax, with empty rows for the two row arguments.
        const EnergyMesh m{np, 1, c.lmax, none, none, *table, tmod};
        for (LimitScope scope : {LimitScope::per_site, LimitScope::all_sites}) {
            const PointLLimits want = point_l_limits<KorvaCfg>(ptrs, nsites, np, c.lmax, c.toll, scope);
            // This form reads lmax from the mesh and each site through its set number. Its point,
            // site and top must match the pointer form exactly for both scopes.
            const PointLLimits got = point_l_limits<KorvaCfg>(m, sets, nsites, np, c.toll, scope);
            EXPECT_EQ(got.point, want.point) << c.what;
            EXPECT_EQ(got.site, want.site) << c.what;
            EXPECT_EQ(got.top, want.top) << c.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PointLLimitRuleCases, ::testing::ValuesIn(cases()),
                         korva_test::case_index_name);

// No point: no limit, top 0.
TEST(PointLLimitRule, NoPointGivesNoLimit) {
    auto t = std::make_unique<TSlice>();
    // One site and zero points; the remaining site pointers are null.
    const PointLLimits r =
        point_l_limits<KorvaCfg>({t.get(), nullptr, nullptr, nullptr}, 1, 0, 10, 0.1f,
                                 LimitScope::per_site);
    // With no point there is nothing to scan, so both tables stay empty and the top stays 0.
    EXPECT_TRUE(r.point.empty());
    EXPECT_TRUE(r.site.empty());
    EXPECT_EQ(r.top, 0);
}

}  // namespace
