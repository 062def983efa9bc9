// Routines of the driver called in-process: signal files, output k mesh and
// interpolation, TopDrawer labels and pages, the phase-shift reader, file
// names and path lists.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <limits>

#include <ostream>

#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/parallel.h"
#include "signal/driver/files_behind.h"
#include "signal/driver/tests/helpers.h"
#include "signal/formats/kmesh.h"
#include "signal/driver/peaks.h"
#include "signal/formats/phasefile.h"
#include "signal/formats/psread.h"
#include "signal/formats/sigfile.h"
#include "signal/formats/topdraw.h"

using namespace korva;
using namespace korva_test;

namespace {

// Runs in a scratch directory for the life of the object.
struct InScratch {
    Scratch s;
    fs::path old = fs::current_path();
    InScratch() { fs::current_path(s.dir()); }
    ~InScratch() { fs::current_path(old); }
};

struct SignalArrays {
    EnergyRow e{}, k{}, a{}, f{};
    DerivRows da{}, df{};
};

std::unique_ptr<SignalArrays> sample_arrays() {
    auto s = std::make_unique<SignalArrays>();
    for (int i = 0; i < NER_; ++i) {
        const float fi = static_cast<float>(i);
        s->e[i] = 0.05f * fi * fi;
        s->k[i] = std::sqrt(s->e[i]);
        s->a[i] = 0.37f * std::exp(-0.1f * fi) * (i % 3 == 0 ? -1.0f : 1.0f);
        s->f[i] = -3.0f + 1.7f * fi;
        for (int c = 0; c < NDER_; ++c) {
            s->da[c][i] = 0.001f * static_cast<float>(c + 1) * fi - 0.5f;
            s->df[c][i] = 0.25f * static_cast<float>(c + 1) - 0.01f * fi;
        }
    }
    return s;
}

SignalData sample_signal(const SignalArrays& a, int n, int points, int na) {
    SignalData d;
    d.n = n;
    d.code = 2;
    d.coords = {4.7243f, 2.1f, -120.0f, 3.0f, 60.0f, 0.0f};
    d.perm = 2;
    d.type = 3;
    d.points = points;
    d.deg = 12.0f;
    d.na = na;
    for (int i = 0; i < NAT_; ++i) d.labels[i] = i + 1;
    d.dist = 4.7243f;
    d.e = &a.e;
    d.k = &a.k;
    d.amp = &a.a;
    d.damp = &a.da;
    d.phi = &a.f;
    d.dphi = &a.df;
    return d;
}

}  // namespace

// The path record of a g2 total with P = 150, degeneracy 12, NA = 2 and
// label 1: 32 characters.  (4.7243 is held in single precision as
// 4.72429990..., which F12.7 writes as 4.7242999.)
TEST(SignalFileLayout, PathLineOfTheFirstShell) {
    auto a = sample_arrays();
    SignalData d = sample_signal(*a, 2, 150, 2);
    d.labels[1] = 1;
    EXPECT_EQ(der_path_line(d), "#  150 12.0000 2   1   4.7242999");
    d.dist = 4.72430038f;
    EXPECT_EQ(der_path_line(d), "#  150 12.0000 2   1   4.7243004");
}

// A coordinate of -120 degrees fills its whole F12.7 field.
TEST(SignalFileLayout, HeaderFieldsTouch) {
    auto a = sample_arrays();
    const std::string h = der_header_line(sample_signal(*a, 3, 5, 3));
    EXPECT_EQ(h.size(), 94u);
    EXPECT_EQ(h.substr(0, 10), "#  3  3  2");
    EXPECT_EQ(h.substr(34, 12), "-120.0000000");
    EXPECT_EQ(h.substr(82), "  2  3  0  1");
}

// Record layouts of both editions for every order, read back by a reader
// of their own; both editions hold the same numbers.
struct LayoutCase {
    int n, nd, points, na;
    size_t point_len, point_payload;
};

// A case prints as what it checks, never as its raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.n << " signals, " << c.points << " points"; }

class SignalLayoutReadsBack : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SignalLayoutReadsBack, BothEditionsReadBack) {
    const LayoutCase c = GetParam();
    InScratch sc;
    auto a = sample_arrays();
    const SignalData d = sample_signal(*a, c.n, c.points, c.na);
    storeder(d, "ABCG201.DER");
    storedera(d, "ABCG201.der");
    std::vector<size_t> sizes;
    const Signal b = read_DER("ABCG201.DER", &sizes);
    const Signal t = read_der("ABCG201.der");
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_TRUE(t.ok) << t.error;
    // Sizes: a 60-byte header with its length words, 16 + 4 (NA - 1) bytes
    // of path payload, 8 + 8 (nd + 1) bytes per point.
    EXPECT_EQ(fs::file_size("ABCG201.DER"),
              60u + (8 + 16 + 4 * (c.na - 1)) + c.points * (8 + c.point_payload));
    ASSERT_EQ(sizes.size(), 2u + c.points);
    EXPECT_EQ(sizes[1], 16u + 4 * (c.na - 1));
    if (c.points > 0) {
        EXPECT_EQ(sizes[2], c.point_payload);
    }
    const auto text = lines_of(slurp("ABCG201.der"));
    EXPECT_EQ(text[1].size(), 28u + 4 * (c.na - 1));
    if (c.points > 0) {
        EXPECT_EQ(text[2].size(), c.point_len);
    }
    for (const Signal* s : {&b, &t}) {
        EXPECT_EQ(s->n, c.n);
        EXPECT_EQ(s->nd, c.nd);
        EXPECT_EQ(s->code, 2);
        EXPECT_EQ(s->perm, 2);
        EXPECT_EQ(s->type, 3);
        EXPECT_EQ(s->ntop, 0);
        EXPECT_EQ(s->version, 1);
        EXPECT_EQ(s->points, c.points);
        EXPECT_FLOAT_EQ(s->deg, 12.0f);
        EXPECT_EQ(s->na, c.na);
        for (int i = 0; i < c.na - 1; ++i) EXPECT_EQ(s->labels[i], i + 2);
        EXPECT_NEAR(s->dist, 4.7243f, 1e-6);
        EXPECT_NEAR(s->coords[2], -120.0f, 1e-6);
    }
    // The binary edition holds the floats exactly; the text edition holds
    // them rounded to its fields.
    for (int i = 0; i < c.points; ++i) {
        const auto& rb = b.rows[i];
        const auto& rt = t.rows[i];
        ASSERT_EQ(rb.size(), 2u + 2 * (c.nd + 1));
        EXPECT_EQ(rb[0], a->e[i]);
        EXPECT_EQ(rb[1], a->k[i]);
        EXPECT_EQ(rb[2], a->a[i]);
        EXPECT_EQ(rb[2 + c.nd + 1], a->f[i]);
        for (int col = 0; col < c.nd; ++col) {
            EXPECT_EQ(rb[3 + col], a->da[col][i]);
            EXPECT_EQ(rb[4 + c.nd + col], a->df[col][i]);
        }
        for (size_t v = 0; v < rb.size(); ++v) {
            const bool expo = v >= 2 && v < 3 + static_cast<size_t>(c.nd);
            EXPECT_NEAR(rt[v], rb[v], text_tolerance(rb[v], expo))
                << "point " << i << " value " << v;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, SignalLayoutReadsBack,
                         ::testing::Values(LayoutCase{2, 2, 60, 2, 105, 32},
                                           LayoutCase{2, 2, 7, 10, 105, 32},
                                           LayoutCase{3, 3, 9, 3, 132, 40},
                                           LayoutCase{4, 6, 4, 3, 213, 64},
                                           LayoutCase{2, 2, 0, 2, 105, 32}));

// Writing over an existing file replaces it whole, with the writers' own
// messages.
TEST(SignalFileLayout, OverwriteReplacesWhole) {
    InScratch sc;
    auto a = sample_arrays();
    std::ofstream("X.der") << std::string(100000, 'x');
    std::ofstream("X.DER") << std::string(100000, 'x');
    const std::string out = korva_test::capture_stdout([&] {
        storedera(sample_signal(*a, 2, 3, 2), "X.der");
        storeder(sample_signal(*a, 2, 3, 2), "X.DER");
        storedera(sample_signal(*a, 2, 3, 2), "Y.der");
        storeder(sample_signal(*a, 2, 3, 2), "Y.DER");
    });
    EXPECT_EQ(fs::file_size("X.der"), 95u + 33 + 3 * 106);
    EXPECT_EQ(fs::file_size("X.DER"), 60u + 28 + 3 * 40);
    EXPECT_EQ(out,
              "  >>> Opening output file X.der                                   \n"
              "  ... warning! overwriting old asci file ...\n"
              "  >>> Opening output file X.DER                                   \n"
              "  ... warning! overwriting old binary file ...\n"
              "  >>> Opening output file Y.der                                   \n"
              "  ... creating new ascii file ...\n"
              "  >>> Opening output file Y.DER                                   \n"
              "  ... creating new binary file ...\n");
}

// ------------------------------------------------------------- k mesh

namespace {

struct MeshCase {
    const char* name;
    float e0, e1;          // energy mesh from e0 to e1 (Rydberg), 60 points
    float kmin, kmax, dk;  // deck values
    float etheo;
    int npi;
    float akmin, akmax;
    const char* message;   // a line that must appear
};

// A case prints as what it checks, never as its raw bytes.
void PrintTo(const MeshCase& c, std::ostream* os) { *os << c.name; }

std::unique_ptr<KMesh> mesh_of(const MeshCase& c, std::string& out, std::array<float, NER_>& e) {
    for (int i = 0; i < 60; ++i) e[i] = c.e0 + (c.e1 - c.e0) * static_cast<float>(i) / 59.0f;
    std::unique_ptr<KMesh> km;
    out = korva_test::capture_stdout([&] {
        km = std::make_unique<KMesh>(
            build_kmesh<KorvaCfg>(KMeshCards{c.kmin, c.kmax, c.dk, c.etheo},
                                  energy_points<KorvaCfg>(60, e)));
    });
    return km;
}

// The mesh of the cards kmin kmax dk and offset 0 on the energy mesh e.
std::unique_ptr<KMesh> mesh_on(const std::array<float, NER_>& e, int mke, float kmin, float kmax,
                               float dk) {
    std::unique_ptr<KMesh> km;
    korva_test::capture_stdout([&] {
        km = std::make_unique<KMesh>(
            build_kmesh<KorvaCfg>(KMeshCards{kmin, kmax, dk, 0.0f},
                                  energy_points<KorvaCfg>(mke, e)));
    });
    return km;
}

float k_of(float e) { return std::sqrt((e * 0.263f) * 13.605693f); }

}  // namespace

class KMeshWindowCases : public ::testing::TestWithParam<MeshCase> {};

TEST_P(KMeshWindowCases, MeshAndMessages) {
    const MeshCase c = GetParam();
    std::string out;
    std::array<float, NER_> e{};
    auto km = mesh_of(c, out, e);
    EXPECT_EQ(km->npi(), c.npi) << c.name;
    EXPECT_NEAR(km->akmin(), c.akmin, 2e-5f * c.akmin) << c.name;
    EXPECT_NEAR(km->akmax(), c.akmax, 2e-5f * c.akmax) << c.name;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
    EXPECT_NE(out.find(">>>>   INTERPOLATION MESH GENERATED   <<<<"), std::string::npos);
    for (int i = 0; i < km->npi(); ++i) {
        EXPECT_EQ(km->aki()[i], static_cast<float>(i) * km->dk() + km->akmin());
        EXPECT_GE(km->jxf()[i], 1);
        EXPECT_LE(km->jxf()[i], 60 - 4 + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KMeshWindowCases,
    ::testing::Values(
        // K_MIN 3, K_MAX 14.3, DK 0.5 inside the mesh: 23 points 3 .. 14.
        MeshCase{"inside", 0.1f, 60.0f, 3.0f, 14.3f, 0.5f, 0.0f, 23, 3.0f, 14.3f, "23"},
        // Clipped to the energy mesh at both ends, each with its message.
        MeshCase{"clipped", 2.6857f, 56.3f, 2.0f, 16.0f, 0.1f, 0.0f,
                 static_cast<int>((k_of(56.3f) - k_of(2.6857f)) / 0.1f) + 1, k_of(2.6857f),
                 k_of(56.3f), " MINIMUM k VALUE INCREASED ="},
        MeshCase{"clipped-top", 2.6857f, 56.3f, 2.0f, 16.0f, 0.1f, 0.0f,
                 static_cast<int>((k_of(56.3f) - k_of(2.6857f)) / 0.1f) + 1, k_of(2.6857f),
                 k_of(56.3f), " MAXIMUM k VALUE DECREASED ="},
        // 641 points asked: NPI_ = 600 and K_MAX 38.4375.
        MeshCase{"npi", 0.0f, 500.0f, 1.0f, 41.0f, 0.0625f, 0.0f, 600, 1.0f, 38.4375f,
                 " **** WARNING     NPI_ >         641  ****"},
        // First energy -0.3 Ry with offset 0: reset to 0.31 Ry, first k 0.189.
        MeshCase{"offset", -0.3f, 60.0f, 0.0f, 10.0f, 0.5f, 0.0f,
                 static_cast<int>((10.0f - k_of(0.01f)) / 0.5f) + 1, k_of(0.01f), 10.0f,
                 " Energy offset reset to "}));

TEST(KMeshInterpolation, FirstKAfterOffsetReset) {
    std::string out;
    std::array<float, NER_> e{};
    auto km =
        mesh_of(MeshCase{"offset", -0.3f, 60.0f, 0.0f, 10.0f, 0.5f, 0.0f, 0, 0, 0, ""}, out, e);
    EXPECT_NEAR(km->etheo(), 0.31f, 1e-6f);
    EXPECT_NEAR(km->ak()[0], 0.189f, 5e-4f);
}

// Interpolation windows: an output point at an energy point j uses j-2..j+1;
// points near the ends use the first or last four.
TEST(KMeshInterpolation, Windows) {
    std::array<float, NER_> e{};
    for (int i = 0; i < 20; ++i) e[i] = 0.5f * static_cast<float>((i + 1) * (i + 1));
    auto km = mesh_on(e, 20, 0, 100, 0.05f);
    for (int i = 0; i < km->npi(); ++i) {
        int j = 0;  // first energy point (0-based) at or above the output point
        while (j < 19 && km->ak()[j] < km->aki()[i]) ++j;
        const int want = std::min(std::max(j + 1 - 2, 1), 20 - 4 + 1);
        ASSERT_EQ(km->jxf()[i], want) << i;
    }
    EXPECT_EQ(km->jxf()[0], 1);
    EXPECT_EQ(km->jxf()[km->npi() - 1], 17);
}

// minterp through four points of a cubic returns its value and derivative.
TEST(KMeshInterpolation, LagrangeIsExactForCubics) {
    const float x[4] = {1.0f, 1.5f, 2.5f, 3.0f};
    auto p = [](float t) { return 2.0f - t + 0.5f * t * t - 0.25f * t * t * t; };
    auto dp = [](float t) { return -1.0f + t - 0.75f * t * t; };
    float f[4];
    for (int i = 0; i < 4; ++i) f[i] = p(x[i]);
    for (float x0 : {1.0f, 1.2f, 2.0f, 2.9f}) {
        float y = 0, dy = 0;
        minterp(x, f, 4, x0, y, dy, 1);
        EXPECT_NEAR(y, p(x0), 1e-5f);
        EXPECT_NEAR(dy, dp(x0), 1e-4f);
        minterp(x, f, 4, x0, y, dy, 0);
        EXPECT_EQ(dy, 0.0f);
    }
}

// A signal valid up to some k gives zero beyond it and leaves the running
// sum alone there; a signal without points gives zeros and a warning.
TEST(KMeshInterpolation, InterpolationStopsAtTheSignalsLastPoint) {
    std::array<float, NER_> e{};
    for (int i = 0; i < 40; ++i) e[i] = 1.0f + 2.0f * static_cast<float>(i);
    auto km = mesh_on(e, 40, 0, 100, 0.1f);
    EnergyRow amp{}, ph{};
    for (int i = 0; i < 40; ++i) {
        amp[i] = 2.0f;
        ph[i] = 0.5f;
    }
    std::array<float, NPI_> xin{}, sum{};
    sum.fill(1.0f);
    interpchin(*km, amp, ph, 20, xin, sum);
    for (int i = 0; i < km->npi(); ++i) {
        if (km->aki()[i] <= km->ak()[19]) {
            EXPECT_NEAR(xin[i], 2.0f * std::sin(0.5f), 1e-5f);
            EXPECT_NEAR(sum[i], 1.0f + 2.0f * std::sin(0.5f), 1e-5f);
        } else {
            EXPECT_EQ(xin[i], 0.0f);
            EXPECT_EQ(sum[i], 1.0f);
        }
    }
    xin.fill(7.0f);
    EXPECT_EQ(korva_test::capture_stdout([&] {
        interpchin(*km, amp, ph, 0, xin, sum);
    }), "  WARNING! No interpolation done! \n");
    for (int i = 0; i < km->npi(); ++i) EXPECT_EQ(xin[i], 0.0f);
}

// Curves interpolated on the pool (interpchin_all) against one by one on
// the calling thread: the same curves and running sum to the bit, and the
// lines (each curve's own, and what is printed before it) in curve order,
// on any thread count.
TEST(KMeshInterpolation, CurvesOnThePoolAreTheCurvesOneByOne) {
    std::array<float, NER_> e{};
    for (int i = 0; i < 40; ++i) e[i] = 1.0f + 2.0f * static_cast<float>(i);
    auto km = mesh_on(e, 40, 0, 100, 0.1f);
    constexpr int kCurves = 13;
    std::vector<EnergyRow> amp(kCurves), ph(kCurves);
    std::array<int, kCurves> mk{};
    for (int c = 0; c < kCurves; ++c) {
        for (int i = 0; i < 40; ++i) {
            amp[c][i] = 1.0f / static_cast<float>(1 + c + i);
            ph[c][i] = 0.37f * static_cast<float>(i) - 0.11f * static_cast<float>(c);
        }
        mk[c] = c % 5 == 2 ? 0 : 40 - 2 * c;  // some without points: a warning each
    }
    auto before = [](int c) { print_listed({"CURVE", c}); };
    std::vector<std::array<float, NPI_>> one(kCurves);
    for (auto& o : one) o.fill(9.0f);  // past the mesh's points: left alone
    std::array<float, NPI_> sum_one{};
    sum_one.fill(0.25f);
    const std::string lines_one = korva_test::capture_stdout([&] {
        for (int c = 0; c < kCurves; ++c) {
            if (c % 3 == 0) before(c);
            interpchin(*km, amp[c], ph[c], mk[c], one[c], sum_one);
        }
    });
    ASSERT_NE(lines_one.find("No interpolation done"), std::string::npos);
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        set_parallel_threads(threads);
        std::vector<std::array<float, NPI_>> many(kCurves);
        for (auto& m : many) m.fill(9.0f);
        std::array<float, NPI_> sum{};
        sum.fill(0.25f);
        std::vector<CurveJob<KorvaCfg>> jobs;
        for (int c = 0; c < kCurves; ++c) {
            std::function<void()> b;
            if (c % 3 == 0) b = [&before, c] { before(c); };
            jobs.push_back({&amp[c], &ph[c], mk[c], &many[c], std::move(b)});
        }
        const std::string lines =
            korva_test::capture_stdout([&] { interpchin_all(*km, jobs, sum); });
        EXPECT_EQ(lines, lines_one);
        EXPECT_TRUE(many == one);
        EXPECT_TRUE(sum == sum_one);
    }
    set_parallel_threads(0);
}

// The mesh the reader returns against the numbers of the two deck cards:
// the first point is K_MIN, the step DK, the count the deck asks for (or the
// configuration's limit, with K_MAX lowered to the last point kept); k of
// every energy point follows from its energy and the offset; every output
// point sits in the middle of its four-point window.  Worked in double from
// the cards, not by the reader's single-precision steps.
struct ReaderCase {
    const char* name;
    const char* cards;          // the K_MIN K_MAX DK card and the offset card
    double kmin, kmax, dk, etheo;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

// The cases' cards are all readable: any fault is worded alike.
std::string mesh_card_fault(const DeckError& e) { return " unreadable " + std::string(e.card); }
constexpr DeckStyle kMeshCardsStyle{&mesh_card_fault};

template <class Cfg>
void check_mesh_read(const ReaderCase& c) {
    SCOPED_TRACE(std::string(c.name) + " " + Cfg::program);
    const int mke = 60;  // k from 0.5 to 44.75 inverse Angstrom without the offset
    std::array<float, Cfg::NE> e{};
    for (int i = 0; i < mke; ++i) {
        const double k = 0.5 + 0.75 * i;
        e[i] = static_cast<float>(k * k / (0.263 * Cfg::ryd));
    }
    std::istringstream in(c.cards);
    CardReader cr(in);
    KMeshT<Cfg> km;
    const Deck deck(cr, kMeshCardsStyle);
    const std::string out = capture_stdout([&] { km = interpmesh(deck, energy_points<Cfg>(mke, e)); });
    // Both prompts, in their order, then the mesh's closing line.
    const std::size_t p1 = out.find(Cfg::kmesh_prompt), p2 = out.find(Cfg::offset_prompt);
    ASSERT_NE(p1, std::string::npos) << out;
    ASSERT_NE(p2, std::string::npos) << out;
    EXPECT_LT(p1, p2);
    EXPECT_NE(out.find(">>>>   INTERPOLATION MESH GENERATED   <<<<", p2), std::string::npos);

    const int asked = static_cast<int>(std::floor((c.kmax - c.kmin) / c.dk)) + 1;
    const int npi = std::min(asked, Cfg::NPI);
    ASSERT_EQ(km.npi(), npi);
    EXPECT_NEAR(km.akmin(), c.kmin, 1e-6 * c.kmin);
    EXPECT_NEAR(km.dk(), c.dk, 1e-7 * c.dk);
    EXPECT_NEAR(km.etheo(), c.etheo, 1e-7);
    const double kmax = asked > Cfg::NPI ? c.kmin + (Cfg::NPI - 1) * c.dk : c.kmax;
    EXPECT_NEAR(km.akmax(), kmax, 1e-5 * kmax);
    if (asked > Cfg::NPI) {
        EXPECT_NE(out.find(" **** Maximum k value reduced to:"), std::string::npos) << out;
    }
    for (int i = 0; i < mke; ++i) {
        const double k = std::sqrt((static_cast<double>(e[i]) + c.etheo) * 0.263 * Cfg::ryd);
        ASSERT_NEAR(km.ak()[i], k, 2e-6 * k) << i;
    }
    for (int i = 0; i < npi; ++i) {
        const double k = c.kmin + i * c.dk;
        ASSERT_NEAR(km.aki()[i], k, 2e-6 * k) << i;
        const int j = km.jxf()[i] - 1;  // 0-based first node
        ASSERT_GE(j, 0) << i;
        ASSERT_LE(j, mke - 4) << i;
        const float x = km.aki()[i];
        if (j > 0) {
            EXPECT_LT(km.ak()[j + 1], x) << i;  // two nodes below...
        }
        if (j < mke - 4) {
            EXPECT_GE(km.ak()[j + 2], x) << i;  // ...and two at or above
        }
    }
}

class KMeshReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(KMeshReaderCases, MeshIsWhatTheDeckAsks) {
    check_mesh_read<KorvaCfg>(GetParam());
    check_mesh_read<DunevCfg>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KMeshReaderCases,
    ::testing::Values(
        ReaderCase{"inside", "3.0 14.3 0.5\n0.0\n", 3.0, 14.3, 0.5, 0.0},
        ReaderCase{"commas and offset", "2.0, 10.1, 0.25\n0.5\n", 2.0, 10.1, 0.25, 0.5},
        // 641 points asked: beyond both configurations' limits.
        ReaderCase{"beyond the limit", "1 41 0.0625\n0\n", 1.0, 41.0, 0.0625, 0.0},
        ReaderCase{"fine step", "4.0 9.005 0.01\n-0.02\n", 4.0, 9.005, 0.01, -0.02}));

// The mesh is built once and then only read: every accessor hands out a
// value or a const reference.
static_assert(std::is_const_v<std::remove_reference_t<decltype(std::declval<KMesh&>().aki())>>);
static_assert(std::is_const_v<std::remove_reference_t<decltype(std::declval<KMesh&>().ak())>>);
static_assert(std::is_const_v<std::remove_reference_t<decltype(std::declval<KMesh&>().jxf())>>);

// --------------------------------------------------------------- TopDrawer

struct LabelCase {
    int kind, order;
    std::array<int, NAT_> atoms;
    const char* label;
    const char* casestr;
};

// A case prints as what it checks, never as its raw bytes.
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.label; }

class TopDrawerLabels : public ::testing::TestWithParam<LabelCase> {};

TEST_P(TopDrawerLabels, LabelAndCase) {
    const LabelCase c = GetParam();
    Lab4 lab4;
    const char* names[16] = {"P1G", "P1S", "P1F", "P1L", "P1E", "P2G", "P2S", "P3G",
                             "P3S", "P4G", "P4S", "P4F", "P4L", "P4E", "TGA", "TET"};
    for (int i = 0; i < 16; ++i) lab4.lab[i] = names[i];
    std::string label, cs;
    curve_label(c.kind, c.order, c.atoms, lab4, label, cs);
    std::string want_l = c.label, want_c = c.casestr;
    want_l.resize(40, ' ');
    want_c.resize(40, ' ');
    EXPECT_EQ(label, want_l);
    EXPECT_EQ(cs, want_c);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TopDrawerLabels,
    ::testing::Values(
        LabelCase{2, 2, {1, 2, 1}, "3C4223F01-2-11", "VGVC CCC     C"},
        LabelCase{2, 2, {1, 120, 1}, "3C4223F01-11", "VGVC CCC   C"},
        LabelCase{2, 2, {-1, 2, 1}, "3C4223F0*-2-11", "VGVC CCC     C"},
        LabelCase{2, 4, {1, 12, 1, 12, 1}, "3C4243F01-12-1-12-11", "VGVC CCC           C"},
        LabelCase{2, 10, {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1}, "3C421030F01-2-1-2-1-2-1-2-1-2-11",
                  "VGVC  CUCC                     C"},
        // Two-digit labels on an order-10 path would need 43 positions: cut at 40.
        LabelCase{2, 10, {11, 12, 11, 12, 11, 12, 11, 12, 11, 12, 11},
                  "3C421030F011-12-11-12-11-12-11-12-11-121",
                  "VGVC  CUCC                             C"},
        LabelCase{0, 3, {7}, "3g42330 7                    1", "V VC CC                      C"},
        LabelCase{4, 15, {}, "TGA", ""}, LabelCase{4, 17, {}, "", ""}));

TEST(TopDrawerPages, NomeDropsTheDirectory) {
    EXPECT_EQ(nome("DISK:[USER.RUN]ABCG201.PLO"), "ABCG201.PLO" + std::string(15, ' '));
    EXPECT_EQ(nome("ABCG201.PLO"), "ABCG201.PLO");
}

// The plot text formatted a piece per curve on the pool's threads (as the g3
// and g4 peak loops do) is the text formatted in one go, page heads and
// offsets included: curve counts that end a page, open one, or have none,
// kinds whose heads reset the offset and one whose heads carry it on.
TEST(TopDrawerPages, PiecesFormattedOnThePoolAreTheWholeText) {
    std::array<float, NPI_> aki{};
    for (int i = 0; i < 30; ++i) aki[i] = 2.0f + 0.4f * static_cast<float>(i);
    std::vector<std::array<float, NPI_>> curves(11);
    std::vector<int> order(11);
    std::vector<std::array<int, NAT_>> labels(11, std::array<int, NAT_>{1, 2, 3, 1});
    for (std::size_t j = 0; j < curves.size(); ++j) {
        curves[j].fill(0.0f);
        order[j] = 3 + static_cast<int>(j % 3);
        for (int i = 0; i < 30; ++i)
            curves[j][i] = (i + static_cast<int>(j)) % 7 == 0
                               ? 0.0f
                               : 0.01f * static_cast<float>((i + 1) * (static_cast<int>(j) - 5));
    }
    Lab4 lab4;
    set_parallel_threads(8);
    for (int kind : {1, 3, 4})
        for (int n : {0, 1, 4, 5, 11}) {
            const std::string name = "ABCG301.PLO";
            std::string whole;
            totplot_text<KorvaCfg>(name, n, kind, 30, aki, curves.data(), order.data(),
                                   labels.data(), lab4, whole);
            const auto pieces = totplot_pieces<KorvaCfg>(name, n, kind, 30, aki, curves.data(),
                                                         order.data(), labels.data(), lab4);
            EXPECT_EQ(pieces.size(), static_cast<std::size_t>(std::max(n, 1)));
            std::vector<std::string> texts;
            format_texts(pieces, texts);
            std::string joined;
            for (std::size_t p = 0; p < pieces.size(); ++p) joined += texts[p];
            EXPECT_EQ(joined, whole) << "kind " << kind << ", " << n << " curves";
            const auto ls = lines_of(whole);
            EXPECT_EQ(std::count(ls.begin(), ls.end(), " NEW PLOT"), std::max(n - 1, 0) / 4)
                << "kind " << kind << ", " << n << " curves";
        }
    set_parallel_threads(0);
}

// Nine curves of a g2 peak: three pages, four curves each on the first two,
// every page with the offsets 0.25, -0.05, -0.35, -0.65.
TEST(TopDrawerPages, PagesAndOffsets) {
    InScratch sc;
    std::array<float, NPI_> aki{};
    for (int i = 0; i < 25; ++i) aki[i] = 3.0f + 0.5f * static_cast<float>(i);  // 3 .. 15
    std::vector<std::array<float, NPI_>> curves(9);
    std::vector<int> order(9, 2);
    std::vector<std::array<int, NAT_>> labels(9, std::array<int, NAT_>{1, 2, 1});
    for (auto& cv : curves) {
        cv.fill(0.0f);
        for (int i = 0; i < 25; ++i) cv[i] = i == 3 ? 0.0f : 0.01f * static_cast<float>(i + 1);
    }
    Lab4 lab4;
    const std::string out = korva_test::capture_stdout([&] {
        totplot("ABCG201.PLO", 9, 2, 25, aki, curves.data(), order.data(), labels.data(), lab4);
    });
    EXPECT_NE(out.find("  >>> Opening output file ABCG201.PLO"), std::string::npos);
    EXPECT_NE(out.find("  ... creating new file ...\n"), std::string::npos);
    EXPECT_NE(out.find("   Xn           9    PLOT DONE"), std::string::npos);
    const auto ls = lines_of(slurp("ABCG201.PLO"));
    int pages = 0, news = 0, joins = 0, points = 0;
    std::vector<std::string> limits;
    for (const auto& l : ls) {
        if (l == " SET MODE VECTOR") ++pages;
        if (l == " NEW PLOT") ++news;
        if (l == " JOIN") ++joins;
        if (l.rfind(" SET LIMITS  Y ", 0) == 0) limits.push_back(l);
        if (l.rfind(" SET LIMITS X 0 ", 0) == 0) {
            EXPECT_EQ(l, " SET LIMITS X 0           16  Y -.75 +.75");
        }
        if (l.rfind(" TITLE 12.00  0.00 DATA SIZE 2.8 \"3C4223F01-2-11", 0) == 0) ++points;
    }
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(news, 2);
    EXPECT_EQ(joins, 9);
    EXPECT_EQ(points, 9);
    ASSERT_EQ(limits.size(), 9u);
    for (int j : {0, 4, 8}) {
        std::istringstream is(limits[j].substr(15));
        double lo = 0, hi = 0;
        is >> lo >> hi;
        EXPECT_NEAR(lo, -1.0, 1e-6);
        EXPECT_NEAR(hi, 0.5, 1e-6);
    }
    {
        std::istringstream is(limits[3].substr(15));
        double lo = 0, hi = 0;
        is >> lo >> hi;
        EXPECT_NEAR(lo, -0.1, 1e-6);
        EXPECT_NEAR(hi, 1.4, 1e-6);
    }
    // The point whose value is exactly 0 is left out of every curve.
    const std::string text = slurp("ABCG201.PLO");
    size_t n = 0;
    for (size_t p = text.find("   4.50000000 "); p != std::string::npos;
         p = text.find("   4.50000000 ", p + 1))
        ++n;
    EXPECT_EQ(n, 0u);
    EXPECT_NE(text.find(" TITLE TOP SIZE 2. \"          file   ABCG201.PLO"), std::string::npos);
}

// ----------------------------------------------------------- phase shifts

namespace {

std::unique_ptr<Tables> read_tables(const std::string& ph, const std::string& sg, int lin,
                                    std::string& out) {
    auto t = std::make_unique<Tables>();
    std::istringstream p(ph), s(sg);
    out = korva_test::capture_stdout([&] {
        psread(p, s, lin, *t);
    });
    return t;
}

std::string rec(double e, int atom, int l, double ret, double imt, double imk = -0.05) {
    return fmt8(e) + " 1.0 " + fmt8(imk) + " " + std::to_string(atom) + " " + std::to_string(l) +
           " " + fmt8(ret) + " " + fmt8(imt) + "\n";
}

std::string xs(double e, double rem, double imm) {
    return fmt8(e) + " 0 0 30 1e-4 " + fmt8(rem) + " " + fmt8(imm) + "\n";
}

}  // namespace

TEST(PhaseShiftReading, TitleLineAndConjugates) {
    const std::string ph = "# title words\n" + rec(1.5, 1, 0, 0.1, 0.25) +
                           rec(1.5, 2, 1, 0.2, -0.5) + rec(2.0, 1, 0, 0.3, 0.35);
    const std::string sg = "title\n" + xs(1.5, 0.6, 0.8) + xs(2.0, 0.0, -1.0);
    std::string out;
    auto t = read_tables(ph, sg, 0, out);
    EXPECT_NE(out.find(" COMMENT LINE FOUND IN PHASESHIFTS FILE\n"), std::string::npos);
    EXPECT_NE(out.find(" COMMENT LINE FOUND IN SIGMA0 FILE\n"), std::string::npos);
    EXPECT_NE(out.find(" ** PHASE SHIFTS READ FOR    2  ATOMS AND    2 ENERGY POINTS **"),
              std::string::npos);
    EXPECT_EQ(t->mke, 2);
    EXPECT_EQ(t->napr, 2);
    EXPECT_EQ(t->lmax, 1);
    EXPECT_EQ(t->til[0][0][0], cf(0.1f, -0.25f));
    EXPECT_EQ(t->til[1][1][0], cf(0.2f, 0.5f));
    EXPECT_EQ(t->sqk[0], cf(1.0f, 0.05f));
    EXPECT_EQ(t->exdl0[0][0], cf(0.6f, -0.8f));
    EXPECT_EQ(t->exdl0[0][1], cf(0.0f, 1.0f));
}

TEST(PhaseShiftReading, NoTitleLine) {
    std::string out;
    auto t = read_tables(rec(1.5, 1, 0, 0.1, 0.2), xs(1.5, 1, 0), 0, out);
    EXPECT_EQ(out.find("COMMENT"), std::string::npos);
    EXPECT_EQ(t->mke, 1);
}

// Energies are compared in single precision: 1.5 and 1.5000001 are two
// points, 1.5, 2.0, 1.5 are three.
TEST(PhaseShiftReading, EnergyPointsInSinglePrecision) {
    std::string out;
    auto t = read_tables("1.5 1 0 1 0 .1 .1\n1.5000001 1 0 1 0 .1 .1\n",
                         xs(1.5, 1, 0) + xs(1.5000001, 1, 0), 0, out);
    EXPECT_EQ(t->mke, 2);
    auto v = read_tables("1.5 1 0 1 0 .1 .1\n1.50000001 1 0 1 0 .1 .1\n", xs(1.5, 1, 0), 0, out);
    EXPECT_EQ(v->mke, 1);
    // An energy that comes back after another one would start a point
    // below the one before it: the run stops instead (korva's table of
    // file errors and the committed file with a recurring energy).
}

// A record may go on over further lines (values separated by blanks or
// commas); what follows the seventh value on its last line is skipped and
// the next record starts on a new line.
TEST(PhaseShiftReading, RecordsMayContinueOnTheNextLine) {
    std::string out;
    auto one = read_tables(rec(1.0, 1, 0, .1, .2) + rec(1.0, 2, 1, .3, .4) + rec(2.0, 1, 0, .5, .6),
                           xs(1, 0.1, 0) + xs(2, 0.2, 0), 0, out);
    auto split = read_tables("1.0 1.0\n-0.05 1 0\n 0.1,\n 0.2 99 98\n1.0 1.0 -0.05 2 1 0.3\n0.4\n"
                             "2.0\n1.0\n-0.05\n1\n0\n0.5\n0.6\n",
                             xs(1, 0.1, 0) + xs(2, 0.2, 0), 0, out);
    ASSERT_EQ(one->mke, 2);
    ASSERT_EQ(split->mke, 2);
    EXPECT_EQ(one->e, split->e);
    EXPECT_EQ(one->sqk, split->sqk);
    for (int a = 0; a < 2; ++a)
        for (int l = 0; l < 2; ++l)
            for (int e = 0; e < 2; ++e) EXPECT_EQ(one->til[a][l][e], split->til[a][l][e]);
    EXPECT_EQ(split->til[1][1][0], cf(0.3f, -0.4f));
}

// Lin = 1: two cross-section lines per point, the second in column 2.
TEST(PhaseShiftReading, TwoCrossSectionLinesForLin1) {
    std::string out;
    auto t = read_tables(rec(1.0, 1, 0, .1, .1) + rec(2.0, 1, 0, .1, .1),
                         xs(1, 0.1, 0) + xs(1, 0.2, 0) + xs(2, 0.3, 0) + xs(2, 0.4, 0), 1, out);
    EXPECT_FLOAT_EQ(t->exdl0[0][0].real(), 0.1f);
    EXPECT_FLOAT_EQ(t->exdl0[1][0].real(), 0.2f);
    EXPECT_FLOAT_EQ(t->exdl0[0][1].real(), 0.3f);
    EXPECT_FLOAT_EQ(t->exdl0[1][1].real(), 0.4f);
}

// Change points: l-limit 4 at points 1..10 and 6 from 11 on; a maximum l in
// the middle of the mesh is the atom's maximum.
TEST(PhaseShiftReading, ChangePoints) {
    std::string ph, sg;
    for (int e = 1; e <= 14; ++e) {
        const int lim = e <= 10 ? 4 : (e == 12 ? 20 : 6);
        for (int l = 0; l <= lim; ++l) ph += rec(e, 1, l, .1, .1);
        sg += xs(e, 1, 0);
    }
    std::string out;
    auto t = read_tables(ph, sg, 0, out);
    EXPECT_EQ(t->lma[0], 20);
    EXPECT_NE(out.find(" ATOM   1   MAXIMUM L VALUE:  20\n ENERGY CHANGE POINTS\n"
                       "   KEN     1  11  12  13\n   LMAX    4   6  20   6\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("   MAXIMUM L VALUE AMONG ALL ATOMS AND ENERGIES:   20"), std::string::npos);
}

// ------------------------------------------------------------ names, lists

TEST(OutputFileNames, PeakStemWidthFollowsTheCount) {
    EXPECT_EQ(peak_stem("abc", 2, 5, 12), "abcG205");
    EXPECT_EQ(peak_stem("abc", 2, 5, 9), "abcG25");
    EXPECT_EQ(peak_stem("abc", 2, 30, 30), "abcG230");
    EXPECT_EQ(peak_stem("abc", 2, 1, 30), "abcG201");
    EXPECT_EQ(peak_stem("abc", 3, 4, 10), "abcG304");
}

TEST(OutputFileNames, PathListOneAndTwoDigitOrders) {
    auto pt = std::make_unique<PathTable>();
    pt->npt = 2;
    pt->nx[0] = 2;
    pt->nx[1] = 10;
    pt->adg[0] = pt->adg[1] = 12.0f;
    pt->rp[0] = 9.6478f;
    pt->rp[1] = 48.239f;
    pt->nat[0] = {1, 2, 1};
    pt->nat[1] = {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1};
    const auto ls = lines_of(korva_test::capture_stdout([&] {
        print_path_list(*pt);
    }));
    ASSERT_EQ(ls.size(), 4u);
    EXPECT_EQ(ls[0], " PATH  X2      DEG.  12.00      RP =   9.6478");
    EXPECT_EQ(ls[1], "           --->  ATOMS    1    2    1");
    EXPECT_EQ(ls[2], " PATH X10      DEG.  12.00      RP =  48.2390");
    EXPECT_EQ(ls[3].size(), 10u + 12 + 11 * 5);
}

// ------------------------------------------------- the shared record reader

namespace {

struct Read {
    korva::phasefile::Start start;
    std::vector<korva::phasefile::Record> recs;
    korva::phasefile::Got last;
    long line = 0, first = 0;
    int values = 0;
    bool nonfinite = false;
};

Read read_all(const std::string& text, korva::phasefile::Edition ed,
              korva::phasefile::CommentRule rule) {
    std::istringstream in(text);
    korva::phasefile::StreamLines lines(in, "test");
    korva::phasefile::Reader rd(lines, ed);
    Read r;
    r.start = rd.start(rule);
    korva::phasefile::Record rec;
    while ((r.last = rd.next(rec)) == korva::phasefile::Got::Record) r.recs.push_back(rec);
    r.line = rd.line();
    r.first = rd.first_line();
    r.values = rd.values();
    r.nonfinite = rd.bad_is_nonfinite();
    return r;
}

}  // namespace

// The comment test of both rules, the start line of the records, continued
// records with their first and last lines, and what ends the reading.
TEST(PhaseFileReader, StartRulesContinuationAndEnds) {
    using namespace korva::phasefile;
    struct Case {
        const char* name;
        std::string text;
        Edition ed;
        CommentRule rule;
        Start start;
        std::size_t records;
        Got last;
        long line;  // line of the last event
    };
    const Case cases[] = {
        {"two numbers over two lines are data", "1.0\n2.0 3 1 0 .1 .2\n", kFreeFormat,
         CommentRule::TwoNumbers, Start::Data, 1, Got::End, 2},
        {"title then a split record", "title 1\n1.0 2.0,\n3 1 0\n.1 .2 9 9\n2.0 2 3 1 0 .1 .2\n",
         kFreeFormat, CommentRule::TwoNumbers, Start::Comment, 2, Got::End, 5},
        {"values run into the end", "1.0\n", kFreeFormat, CommentRule::TwoNumbers, Start::Empty, 0,
         Got::End, 1},
        {"cut last record", "1 2 3 1 0 .1 .2\n2 2 3 1 0\n", kFreeFormat, CommentRule::TwoNumbers,
         Start::Data, 1, Got::Truncated, 2},
        {"a real in the atom field", "1 2 3 1.5 0 .1 .2\n", kFreeFormat, CommentRule::TwoNumbers,
         Start::Data, 0, Got::Bad, 1},
        {"a float overflow", "1 2 3 1 0 .1 .2\n1 2 3 1 0 1e39 .2\n", kFreeFormat,
         CommentRule::TwoNumbers, Start::Data, 1, Got::Bad, 2},
        {"stream: first line of six fields is a title", "1 2 3 1 0 .1\n1 2 3 1 0 .1 .2 2 2 3\n1 0 .1 .2\n",
         kFieldStream, CommentRule::SevenFields, Start::Comment, 2, Got::End, 3},
        {"stream: seven fields are data", "1 2 3 1 0 .1 .2\n", kFieldStream,
         CommentRule::SevenFields, Start::Data, 1, Got::End, 1},
    };
    for (const Case& c : cases) {
        const Read r = read_all(c.text, c.ed, c.rule);
        EXPECT_EQ(r.start, c.start) << c.name;
        EXPECT_EQ(r.recs.size(), c.records) << c.name;
        EXPECT_EQ(r.last, c.last) << c.name;
        EXPECT_EQ(r.line, c.line) << c.name;
    }
    // The split record of the second case: its lines and values.
    const Read s = read_all(cases[1].text, kFreeFormat, CommentRule::TwoNumbers);
    ASSERT_EQ(s.recs.size(), 2u);
    EXPECT_EQ(s.recs[0].first_line, 2);
    EXPECT_EQ(s.recs[0].line, 4);
    EXPECT_EQ(s.recs[0].atom, 1);
    EXPECT_DOUBLE_EQ(s.recs[0].imk, 3.0);
    EXPECT_DOUBLE_EQ(s.recs[0].ti, static_cast<double>(0.2f));
    EXPECT_EQ(s.recs[1].first_line, 5);
    // The cut record: where it starts and how much it held.
    const Read t = read_all(cases[3].text, kFreeFormat, CommentRule::TwoNumbers);
    EXPECT_EQ(t.first, 2);
    EXPECT_EQ(t.values, 5);
    EXPECT_TRUE(read_all(cases[5].text, kFreeFormat, CommentRule::TwoNumbers).nonfinite);
    EXPECT_FALSE(read_all(cases[4].text, kFreeFormat, CommentRule::TwoNumbers).nonfinite);
}

// Change points with a limit: further changes overwrite the last one's
// limit and are counted.
TEST(PhaseFileReader, ChangePointLimit) {
    const int lmae[] = {2, 2, 3, 4, 4, 5, 3};
    int over = 0;
    auto cp = korva::phasefile::change_points(lmae, 7, 3, over);
    ASSERT_EQ(cp.size(), 3u);
    EXPECT_EQ(over, 2);
    EXPECT_EQ(cp[2].point, 4);
    EXPECT_EQ(cp[2].lmax, 3);
    cp = korva::phasefile::change_points(lmae, 7, 35, over);
    EXPECT_EQ(over, 0);
    ASSERT_EQ(cp.size(), 5u);
    EXPECT_EQ(korva::phasefile::change_rows(cp, 4, 3),
              (std::vector<std::string>{"   KEN     1   3   4", "   KEN     6   7",
                                        "   LMAX    2   3   4", "   LMAX    5   3"}));
}

// The binary edition holds its reals as raw bytes: a signal that is not
// finite stops the run before its file is opened, naming the value, as the
// text edition's formatted fields do.
TEST(SignalFileLayout, NonFiniteSignalStopsBeforeTheBinaryFile) {
    InScratch sc;
    auto a = sample_arrays();
    SignalData d = sample_signal(*a, 3, 5, 3);
    (*a).a[3] = std::numeric_limits<float>::quiet_NaN();
    std::string msg;
    korva_test::capture_stdout([&] {
        msg = korva_test::stop_message([&] { storeder(d, "N.DER"); }).value_or("no stop");
    });
    EXPECT_EQ(msg, " !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN TO FILE N.DER: NaN as the amplitude of point 4");
    EXPECT_FALSE(fs::exists("N.DER"));
}

// The refusal names the first value that is not finite in the order the
// file holds them: the header, the path record, then each point's energy,
// wave number, amplitude, phase and its derivative pairs.  Each case spoils
// two values; the one written first is named.
TEST(SignalFileLayout, NonFiniteRefusalNamesTheFirstValueInFileOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::function<void(SignalArrays&, SignalData&)> spoil;
        const char* expect;
    };
    const Case cases[] = {
        {[&](SignalArrays& a, SignalData& d) { d.coords[4] = inf; a.e[0] = nan; },
         "Infinity as a coordinate of the header"},
        {[&](SignalArrays& a, SignalData& d) { d.deg = nan; a.k[1] = nan; },
         "NaN as the degeneracy"},
        {[&](SignalArrays& a, SignalData& d) { d.dist = -inf; a.a[0] = nan; },
         "Infinity as the path length"},
        {[&](SignalArrays& a, SignalData&) { a.k[2] = nan; a.e[3] = nan; },
         "NaN as the wave number of point 3"},
        {[&](SignalArrays& a, SignalData&) { a.f[1] = inf; a.da[0][1] = nan; },
         "Infinity as the phase of point 2"},
        {[&](SignalArrays& a, SignalData&) { a.df[0][1] = nan; a.da[1][1] = nan; },
         "NaN as a phase derivative of point 2"},
        {[&](SignalArrays& a, SignalData&) { a.da[2][4] = inf; a.e[5] = nan; },
         "Infinity as an amplitude derivative of point 5"},
        // Past the signal's points nothing is written, nothing refused.
        {[&](SignalArrays& a, SignalData&) { a.a[5] = nan; }, ""},
    };
    for (const Case& c : cases) {
        auto a = sample_arrays();
        SignalData d = sample_signal(*a, 3, 5, 3);
        c.spoil(*a, d);
        const std::string got = nonfinite_refusal(d, "N.DER");
        const std::string want =
            *c.expect ? std::string(" !!! ERROR: A NON-FINITE NUMBER WOULD BE WRITTEN TO FILE N.DER: ") +
                            c.expect
                      : std::string();
        EXPECT_EQ(got, want);
    }
}

namespace {

// The private file that holds korva's report while the peaks are checked:
// a file of the scratch folder open for reading and writing, or a disk
// that refuses what it is given.
struct SpoolDisk {
    enum Kind { file, full, write_only };
    int fd = -1;
    explicit SpoolDisk(Kind k) {
        if (k == full) {
            fd = ::open("/dev/full", O_RDWR | O_CLOEXEC);
            return;
        }
        const std::string path = (scratch_root() / ("korva_spool" + std::to_string(::getpid()))).string();
        // Write-only: the file takes the report's lines, but reading them
        // back fails (with the system's own reason, as a disk error would).
        fd = ::open(path.c_str(), (k == file ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::unlink(path.c_str());
    }
    ~SpoolDisk() {
        if (fd >= 0) ::close(fd);
    }
    SpoolDisk(const SpoolDisk&) = delete;
    SpoolDisk& operator=(const SpoolDisk&) = delete;
    off_t size() const {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? st.st_size : -1;
    }
};

// A limit on the size of the files the process writes (ulimit -f), for
// its life: a write past it fails with EFBIG, as in a program, whose frame
// ignores SIGXFSZ.
class SizeLimit {
public:
    explicit SizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit now {bytes, old_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &now);
    }
    ~SizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }
    SizeLimit(const SizeLimit&) = delete;
    SizeLimit& operator=(const SizeLimit&) = delete;

private:
    struct rlimit old_ {};
    void (*old_signal_)(int) = SIG_DFL;
};

}  // namespace

// The held report prints its lines in the order they were printed.  A
// write into its private file that fails (a full disk from the first byte,
// a size limit met within a line) loses no line and stops nothing: the
// file's bytes come back, its room is given back (the file is empty after)
// and the report comes out whole.  A read back that fails (at the end, or
// when the bytes would come back) stops the run rather than print a report
// with a hole, naming its own call's reason, and nothing of the report is
// printed.
TEST(HeldReportSpool, LinesComeBackInOrderAndAFailedCallStopsNamingItsReason) {
    struct Case {
        const char* what;
        SpoolDisk::Kind disk;
        rlim_t limit;  // the file-size limit while the lines are kept (0: none)
        bool read_fails;
    };
    const Case cases[] = {
        {"sound", SpoolDisk::file, 0, false},
        {"a full disk", SpoolDisk::full, 0, false},
        {"a size limit within the first line", SpoolDisk::file, 5, false},
        {"a size limit within the second line", SpoolDisk::file, 16, false},
        {"read back fails", SpoolDisk::write_only, 0, true},
        {"a size limit, and the read back fails", SpoolDisk::write_only, 16, true},
    };
    const std::string read_back =
        " *** ERROR! the report of the run cannot be read back from its private temporary file (Bad file "
        "descriptor)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SpoolDisk disk(c.disk);
        ASSERT_GE(disk.fd, 0);
        std::string kept_stop, released_stop;
        const std::string out = capture_stdout([&] {
            HeldReport report(disk.fd);
            print_line(" first peak");
            report.take();
            print_line(" second peak");
            try {
                std::optional<SizeLimit> limit;
                if (c.limit) limit.emplace(c.limit);
                report.keep_taken();
                report.keep(" its files\n");
            } catch (const StopBeforeAnyFile& e) {
                kept_stop = e.what();
            }
            try {
                report.release();
            } catch (const Stop& e) {
                released_stop = e.what();
            }
        });
        if (c.read_fails) {
            // Bytes the failed write left could not come back: the run stops
            // where the write failed, and again at the end.
            EXPECT_EQ(kept_stop, c.limit ? read_back : "");
            EXPECT_EQ(released_stop, read_back);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(kept_stop, "");
            EXPECT_EQ(released_stop, "");
            EXPECT_EQ(out, " first peak\n its files\n second peak\n");
            if (c.disk == SpoolDisk::file) {
                EXPECT_EQ(disk.size(), c.limit ? 0 : 23);
            }
        }
    }
}
