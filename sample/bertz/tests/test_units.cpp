// bertz's routines: the tables against the documented rows, the McMaster
// cross-sections against their own fits and against xraylib, the formula
// parser and the optimum.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "sample/bertz/bertz.h"
#include "common/testing/korva_test.h"
#include "sample/bertz/tables.h"

using namespace korva::bertz;

namespace {

// ------------------------------------------------------------ tables

TEST(CrossSectionTables, IronMcMasterRowExactly) {
    const McMasterRow& fe = mcmaster[25];
    EXPECT_STREQ(fe.name, "FE");
    const float edges[5] = {7.112f, 0.842f, 0.7199f, 0.7068f, 0.094f};
    const float ak[4] = {14.3456f, -1.23491f, -0.423491f, 0.0321661f};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fe.edge[i], edges[i]) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fe.ak[i], ak[i]) << i;
    EXPECT_EQ(fe.cf, 92.74f);
    EXPECT_EQ(fe.den, 7.86f);
    EXPECT_EQ(fe.atwt, 55.85f);
    EXPECT_EQ(fe.line[0], 6.403f);
    EXPECT_EQ(fe.fek, 0.34f);
    EXPECT_EQ(lj1, 1.16f);
    EXPECT_EQ(lj2, 1.41f);
}

TEST(CrossSectionTables, ElementsWithoutDataAndJumpRatios) {
    int lj3_nonzero = 0;
    for (int z = 1; z <= 94; ++z) {
        const McMasterRow& m = mcmaster[z - 1];
        const bool none = z == 84 || z == 85 || z == 87 || z == 88 || z == 89 || z == 91 || z == 93;
        EXPECT_EQ(std::string(m.name) == "  ", none) << z;
        float sum = 0;
        for (int i = 0; i < 4; ++i)
            sum += std::fabs(m.ak[i]) + std::fabs(m.al[i]) + std::fabs(m.coh[i]) + std::fabs(m.cih[i]);
        EXPECT_EQ(sum == 0, none) << z;
        if (m.lj3 != 0) {
            ++lj3_nonzero;
            EXPECT_GE(z, 28);
        }
    }
    EXPECT_GE(lj3_nonzero, 59);
}

TEST(CrossSectionTables, EdgeRowsMassesSymbols) {
    struct Row { int z; float e[4]; };
    const Row rows[] = {{26, {7112, 842, 719.9f, 706.8f}},     {29, {8979, 1100, 952, 932}},
                        {47, {25514, 3806, 3524, 3351}},      {79, {80723, 14353, 13733, 11918}},
                        {92, {115606, 21756, 20947, 17167}}};
    for (const Row& r : rows)
        for (int k = 1; k <= 4; ++k) EXPECT_EQ(eedge(r.z, k), r.e[k - 1]) << r.z << " " << k;
    EXPECT_EQ(eedge(56, 1), 37441.0f);
    EXPECT_EQ(eedge(56, 4), 5247.0f);
    EXPECT_EQ(eedge(22, 1), 4965.0f);
    for (int z = 1; z <= 100; ++z) {
        const bool k_present = z <= 94 && z != 93;
        EXPECT_EQ(eedge(z, 1) > 0, k_present) << z;
        for (int k = 2; k <= 4; ++k) EXPECT_EQ(eedge(z, k) > 0, k_present && z >= 12) << z << " " << k;
        // Edges in their order.
        if (k_present && z >= 12) {
            EXPECT_GT(eedge(z, 1), eedge(z, 2)) << z;
            EXPECT_GT(eedge(z, 2), eedge(z, 3)) << z;
            EXPECT_GT(eedge(z, 3), eedge(z, 4)) << z;
        }
    }
    EXPECT_EQ(amass(26), 55.847f);
    EXPECT_EQ(amass(29), 63.546f);
    EXPECT_EQ(amass(82), 207.2f);
    EXPECT_EQ(amass(92), 238.0289f);
    for (int z = 1; z <= 100; ++z) {
        EXPECT_GT(amass(z), amass(z > 1 ? z - 1 : z) - 5.0f) << z;  // roughly rising
        EXPECT_GT(amass(z), 0.9f * static_cast<float>(z)) << z;
    }
    for (int z = 101; z <= 104; ++z) EXPECT_EQ(amass(z), 0.0f);
    EXPECT_STREQ(nameat[0], " H");
    EXPECT_STREQ(nameat[1], "He");
    EXPECT_STREQ(nameat[4], " B");
    EXPECT_STREQ(nameat[25], "Fe");
    EXPECT_STREQ(nameat[91], " U");
    EXPECT_STREQ(nameat[99], "Fm");
}

TEST(CrossSectionTables, DocumentedDensitiesExactly) {
    const std::pair<const char*, float> given[] = {
        {"Be", 1.845f}, {"C", 2.26f},    {"Al", 2.694f},  {"Si", 2.32f},      {"Fe", 7.86f},
        {"Cu", 8.94f},  {"Pd", 12.0f},   {"W", 19.3f},    {"Au", 18.85f},     {"Pb", 11.33f},
        {"BN", 2.25f},  {"B4C", 2.52f},  {"H2O", 1.0f},   {"SiO2", 2.2f},     {"Al2O3", 3.97f},
        {"I2", 4.93f},  {"GeCl4", 1.8443f}, {"SnI4", 4.473f}, {"TaCl5", 3.68f}};
    for (const auto& [formula, d] : given) {
        bool found = false;
        for (const DensityEntry& e : density_table)
            if (std::string(e.formula) == formula) {
                EXPECT_EQ(e.density, d) << formula;
                found = true;
            }
        EXPECT_TRUE(found) << formula;
    }
    EXPECT_STREQ(density_table[0].formula, "Be");
    EXPECT_STREQ(density_table[38].formula, "BN");
    EXPECT_STREQ(density_table[78].formula, "TaCl5");
}

// ------------------------------------------------------------ mucal

// The fit of the table, evaluated here on its own.
float fit_of(const float a[4], float e_kev) {
    const double x = std::log(static_cast<double>(e_kev));
    return static_cast<float>(std::exp(a[0] + a[1] * x + a[2] * x * x + a[3] * x * x * x));
}

struct Call {
    float xsec[10] = {}, edges[9] = {}, yields[4] = {};
    int code = 0;
    std::string out;
};
Call call(float e_kev, int z, char unit = 'B', std::string name = "  ") {
    Call c;
    c.out = korva_test::capture_stdout([&] { mucal(e_kev, name, z, unit, c.xsec, c.edges, c.yields, true, c.code); });
    return c;
}

TEST(Mucal, RegionsPickTheirFits) {
    const McMasterRow& fe = mcmaster[25];
    const McMasterRow& cu = mcmaster[28];
    struct Case { int z; float e; const float* a; float div; };
    const Case cases[] = {
        {26, 7.092f, fe.al, 1.0f},              // 20 eV below the K edge
        {26, 7.132f, fe.ak, 1.0f},              // 20 eV above
        {29, 1.020f, cu.al, 1.16f},             // between L2 and L1
        {29, 0.940f, cu.al, 1.16f * 1.41f},     // between L3 and L2
        {79, 3.0f, mcmaster[78].an, 1.0f},      // Au below M
        {79, 5.0f, mcmaster[78].am, 1.0f},      // Au between M and L3
    };
    for (const Case& k : cases) {
        const McMasterRow& m = mcmaster[k.z - 1];
        const Call c = call(k.e, k.z);
        EXPECT_EQ(c.code, 0) << k.z << " " << k.e;
        EXPECT_NEAR(c.xsec[0], fit_of(k.a, k.e) / k.div, 2e-5 * c.xsec[0]) << k.z << " " << k.e;
        const float total = c.xsec[0] + fit_of(m.coh, k.e) + fit_of(m.cih, k.e);
        EXPECT_NEAR(c.xsec[3], total, 2e-5 * total);
        // In cm2/g: divided by the conversion factor.
        const Call g = call(k.e, k.z, 'c');
        EXPECT_NEAR(g.xsec[3], total / m.cf, 2e-5 * g.xsec[3]);
        EXPECT_NEAR(g.xsec[5], m.den * total / m.cf, 2e-5 * g.xsec[5]);
    }
    // The K-edge jump of iron.
    EXPECT_GT(*cross(26, 7132.0f), 5.0f * *cross(26, 7092.0f));
    // At 1 keV each fit gives exp(a0).
    const Call one = call(1.0f, 13);
    EXPECT_NEAR(one.xsec[1], std::exp(mcmaster[12].coh[0]), 1e-5 * one.xsec[1]);
}

TEST(Mucal, MessagesAndCodes) {
    Call c = call(7.1115f, 26);  // 0.5 eV below the iron K edge
    EXPECT_EQ(c.code, 6);
    EXPECT_EQ(c.out, " **energy at the middle of edge using pre-edge fit results may be wrong**\n");
    EXPECT_GT(c.xsec[3], 0);
    c = call(0.0f, 26);
    EXPECT_EQ(c.code, 1);
    EXPECT_EQ(c.out, " **can not calculate for zero energy**\n");
    c = call(10.0f, 0, 'B', "XX");
    EXPECT_EQ(c.code, 2);
    EXPECT_EQ(c.out, " **WRONG NAME**\n");
    c = call(10.0f, 84);
    EXPECT_EQ(c.code, 3);
    EXPECT_EQ(c.out, " **sorry no documents for Z=84,85,87-89,91,93**\n");
    c = call(10.0f, 0, 'B', "pa");
    EXPECT_EQ(c.code, 3);
    EXPECT_EQ(c.out, " **sorry no documents for PO,AT,FR,RA,AC,PA, and NP**\n");
    c = call(10.0f, 95);
    EXPECT_EQ(c.code, 4);
    EXPECT_EQ(c.out, " **no documents for Z > 94**\n");
    c = call(10.0f, 0);
    EXPECT_EQ(c.code, 7);
    EXPECT_EQ(c.out, " **no name no z what do you want?**\n");
    // A name sets z; the L2 jump ratio only above Z 26.
    c = call(10.0f, 0, 'B', "cu");
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.xsec[8], 1.41f);
    EXPECT_EQ(c.edges[0], 8.979f);
    c = call(10.0f, 26);
    EXPECT_EQ(c.xsec[8], 0.0f);
    // A negative energy fills only the element's data.
    c = call(-1.0f, 29);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.xsec[3], 0.0f);
    EXPECT_EQ(c.xsec[6], mcmaster[28].atwt);
    // Between the M and L3 edges of a light element the compilation has no
    // fit: no cross-section (not 1 barn).
    c = call(0.5f, 26);
    EXPECT_EQ(c.code, 5);
    EXPECT_EQ(c.xsec[3], 0.0f);
    EXPECT_NE(c.out.find("no McMaster data"), std::string::npos);
    std::optional<float> none;
    korva_test::capture_stdout([&] { none = cross(26, 500.0f); });
    EXPECT_FALSE(none.has_value());
    korva_test::capture_stdout([&] { none = cross(93, 10000.0f); });
    EXPECT_FALSE(none.has_value());
}

// The compilation holds no fit below K for H to Ne, between M and L3 for
// Z < 30 and below M for Z < 61 (all-zero coefficients, which would give
// 1 barn).  Over every element and energy: no cross-section is given
// exactly in those regions, each with its message, and every cross-section
// given changes with the energy, as no constant 1 barn does.
TEST(Mucal, NoCrossSectionWhereTheFitIsAllZeros) {
    int refused = 0;
    for (int z = 1; z <= 94; ++z) {
        if (std::string(mcmaster[z - 1].name) == "  ") continue;
        const McMasterRow& m = mcmaster[z - 1];
        for (int i = 0; i <= 200; ++i) {
            const float e = 0.005f * std::pow(120.0f / 0.005f, static_cast<float>(i) / 200.0f);
            const Call c = call(e, z);
            const bool below_k = e < m.edge[0], below_l3 = e < m.edge[3], below_m = e < m.edge[4];
            std::string why;
            if (below_k && m.edge[3] == 0 && z < 11) why = "**no McMaster data below the K edge for Z < 11**";
            else if (below_k && below_l3 && !below_m && z < 30)
                why = "**no McMaster data between the M and L3 edges for Z < 30**";
            else if (below_m && z < 61) why = "**no McMaster data below the M edge for Z < 61**";
            if (!why.empty()) {
                ++refused;
                EXPECT_EQ(c.code, 5) << "Z " << z << " at " << e << " keV";
                EXPECT_NE(c.out.find(why), std::string::npos) << "Z " << z << " at " << e << " keV: " << c.out;
                continue;
            }
            EXPECT_TRUE(c.code == 0 || c.code == 6) << "Z " << z << " at " << e << " keV: " << c.out;
            // An all-zero fit is a constant 1 barn; a real one falls with
            // the energy: 1 % higher, with no edge between, it differs.
            const float e2 = 1.01f * e;
            bool edge_between = false;
            for (float edge : m.edge) edge_between = edge_between || (edge > e && edge <= e2);
            if (!edge_between) {
                EXPECT_GT(std::fabs(call(e2, z).xsec[0] / c.xsec[0] - 1.0f), 1e-3f) << "Z " << z << " at " << e << " keV";
            }
        }
    }
    EXPECT_GT(refused, 500);
}

TEST(Mucal, UpcaseAndLookups) {
    std::string s = "aZ9 b.";
    upcase(s);
    EXPECT_EQ(s, "AZ9 B.");
    for (int z : {93, 95, 100, 0, 101})
        for (int k = 1; k <= 4; ++k) EXPECT_EQ(eedge(z, k), 0.0f);
    for (int z = 95; z <= 100; ++z) EXPECT_GT(amass(z), 240.0f);
}

// Against an independent compilation: xraylib's CS_Total, within 10 %.
TEST(Mucal, CrossWithinTenPercentOfXraylib) {
    std::ifstream in(BERTZ_TEST_DIR "/xraylib_cs_total.txt");
    ASSERT_TRUE(in) << "missing fixture xraylib_cs_total.txt";
    int n = 0;
    double worst = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        int z;
        float e;
        double want;
        ls >> z >> e >> want;
        const auto got = cross(z, e);
        ASSERT_TRUE(got.has_value()) << z << " " << e;
        worst = std::max(worst, std::fabs(*got / want - 1.0));
        EXPECT_NEAR(*got / want, 1.0, 0.10) << "Z " << z << " at " << e << " eV";
        ++n;
    }
    EXPECT_GE(n, 60);
    RecordProperty("worst_relative_difference", std::to_string(worst));
}

// ------------------------------------------------------------ formula

Formula parse(const std::string& s) {
    Formula f;
    idcomp(s, f);
    return f;
}

TEST(Formula, TableOfParses) {
    struct Case { std::string text; std::vector<std::pair<std::string, int>> entries; };
    const Case cases[] = {
        {"Al2C23BN", {{"Al", 2}, {" C", 23}, {" B", 1}, {" N", 1}}},
        {"C12H22O11", {{" C", 12}, {" H", 22}, {" O", 11}}},
        {"Fe2O3", {{"Fe", 2}, {" O", 3}}},
        {"Fe2O3 5", {{"Fe", 2}, {" O", 35}}},
        {"CO", {{" C", 1}, {" O", 1}}},
        {"Co", {{"Co", 1}}},
        {"BI3", {{" B", 1}, {" I", 3}}},
        {"  CH3COOH", {{" C", 1}, {" H", 3}, {" C", 1}, {" O", 1}, {" O", 1}, {" H", 1}}},
        {"Fe0", {{"Fe", 1}}},
        {"C100", {{" C", 100}}},
    };
    for (const Case& c : cases) {
        const Formula f = parse(c.text);
        ASSERT_EQ(f.n, static_cast<int>(c.entries.size())) << c.text;
        float sum = 0;
        for (int i = 0; i < f.n; ++i) {
            EXPECT_EQ(f.sym[i], c.entries[static_cast<std::size_t>(i)].first) << c.text;
            EXPECT_EQ(f.count[i], c.entries[static_cast<std::size_t>(i)].second) << c.text;
            EXPECT_EQ(f.mass[i], amass(f.z[i]));
            sum += f.frac[i];
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6) << c.text;
    }
    // Fe2O3: weight fractions from the masses.
    const Formula fe = parse("Fe2O3");
    EXPECT_NEAR(fe.frac[0], 2 * 55.847 / (2 * 55.847 + 3 * amass(8)), 1e-6);
    // Index list by decreasing Z, equal Z in formula order.
    const Formula ac = parse("CH3COOH");
    const int want[] = {3, 4, 0, 2, 1, 5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ac.order[i], want[i]) << i;
}

TEST(FormulaDeathTest, RefusedFormulas) {
    // The messages go to standard output: send it to standard error, where
    // the death test looks.
    auto dies = [](const std::string& s) {
        ::dup2(2, 1);
        parse(s);
    };
    for (const char* bad : {"C1000", "AL2O3", "fe2o3", "Xx"})
        EXPECT_EQ(korva_test::stops_matching([&] { dies(bad); }, "symbol not recognized"), "") << bad;
    EXPECT_EQ(korva_test::stops_matching([&] { dies("HHeLiBeBCNOFNeNaMgAlSiPSClArKCaSc"); }, "NEL_"), "");
    EXPECT_EQ(korva_test::stops_matching([&] { dies("                                   Fe2O3"); }, "column 38"), "");
    EXPECT_EQ(korva_test::stops_matching([&] { dies("   "); }, "blank formula"), "");
}

TEST(Formula, DensityLookup) {
    EXPECT_EQ(denstab(parse("O3Al2")), 3.97f);
    EXPECT_EQ(denstab(parse("H2O")), 1.0f);
    EXPECT_EQ(denstab(parse("OH2")), 1.0f);
    EXPECT_EQ(denstab(parse("HHO")), 0.0f);
    EXPECT_EQ(denstab(parse("Fe")), 7.86f);
    EXPECT_EQ(denstab(parse("Cl4Ge")), 1.8443f);
    EXPECT_EQ(denstab(parse("Fe2O3")), 0.0f);
    EXPECT_EQ(syat("Fe"), 26);
    EXPECT_EQ(syat(" O"), 8);
    EXPECT_EQ(syat("FE"), 0);
}

// Every compound of the table is found under its own formula, with a
// positive density that is its entry's: none is left for the user to type.
TEST(Formula, EveryTableCompoundIsFound) {
    ASSERT_EQ(NDENS_, 79);
    for (const DensityEntry& e : density_table) {
        EXPECT_GT(e.density, 0.5f) << e.formula;
        EXPECT_LT(e.density, 23.0f) << e.formula;
        EXPECT_EQ(denstab(parse(e.formula)), e.density) << e.formula;
    }
    // Two of the compounds that once held no density, in another atom order too.
    EXPECT_EQ(denstab(parse("Cl4Sn")), denstab(parse("SnCl4")));
    EXPECT_GT(denstab(parse("SnCl4")), 2.0f);
    EXPECT_GT(denstab(parse("I3B")), 3.0f);
}

// The table file is what its generator writes from the data packages and
// the handbook values it holds, so no number is typed into the C++ by hand.
TEST(CrossSectionTables, GeneratedFileIsTheGeneratorsOutput) {
    const std::string py = "/usr/bin/python3";
    const std::string tool = BERTZ_SOURCE_DIR "/tools/make_tables.py";
    if (!std::ifstream(py)) GTEST_SKIP() << "/usr/bin/python3 is missing: the table generator cannot run";
    if (!std::ifstream("/usr/share/perl5/Xray/Absorption/mcmaster.db"))
        GTEST_SKIP() << "libxray-absorption-perl is not installed: the table generator cannot run";
    korva_test::ScratchDir dir;
    const auto probe = korva_test::run_program(py, "python3", dir.path(), "",
                                               {"-c", "import ase.data, xraydb, xraylib"});
    if (probe.status != 0)
        GTEST_SKIP() << "python3-ase, python3-xraydb or python3-xraylib is missing: the table generator cannot run";
    const auto r = korva_test::run_program(py, "python3", dir.path(), "", {tool});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out == korva_test::slurp(BERTZ_SOURCE_DIR "/tables_data.cpp"))
        << "sample/bertz/tables_data.cpp differs from the output of tools/make_tables.py";
}

// ------------------------------------------------------------ optimum

TEST(Optimum, OptimalJumps) {
    struct Case { float c, r, want; };
    for (const Case& k : {Case{0.0f, 0.0f, 1.47767f}, Case{0.5f, 0.0f, 1.38889f}, Case{0.5f, 1.0f, 0.694447f}}) {
        const float j = optimal_jump(k.c, k.r);
        EXPECT_NEAR(j, k.want, 5e-6) << k.c << " " << k.r;
        // The fixed point, checked in double precision.
        const double jd = j;
        EXPECT_NEAR(jd, (1 + std::exp(-(k.c + (1 + k.r) * jd) / 2)) / (1 + k.r), 2e-6);
    }
}

TEST(Optimum, ReportsAndContours) {
    korva_test::ScratchDir dir;
    Reports rep;
    // r = 1, c = 0.5: J = 0.694447.
    const Optimum o = optisam("x.sam", "Test                          ", 0.5f, 10.0f, 20.0f, 2.0f, rep);
    rep.write();
    EXPECT_NEAR(o.jump, 0.694447f, 2e-6);
    EXPECT_NEAR(o.mass_thickness, 1000.0f * o.jump / 10.0f, 1e-3);
    EXPECT_NEAR(o.thickness, o.jump * 2.0f / 2.0f / 20.0f * 10000.0f, 1e-2);
    const std::string f16 = korva_test::slurp("fort.16"), f10 = korva_test::slurp("fort.10");
    EXPECT_EQ(korva_test::count_of(f16, "\n"), 7 + 9);
    EXPECT_EQ(korva_test::count_of(f10, "\n"), 3);
    EXPECT_EQ(korva_test::count_of(f16, "SPESSORE MAX."), 3);
    const std::string sam = korva_test::slurp("x.sam");
    // Bands from the widest to the narrowest.
    const auto p20 = sam.find("\"+20%\""), p10 = sam.find("\"+10%\""), p5 = sam.find("\"+ 5%\"");
    ASSERT_NE(p20, std::string::npos);
    EXPECT_LT(p20, p10);
    EXPECT_LT(p10, p5);
    EXPECT_NE(sam.find("\nTITLE TOP \"Test                          \"\n"), std::string::npos);
    EXPECT_EQ(sam.find("NaN"), std::string::npos);
    EXPECT_EQ(korva_test::count_of(sam, " JOIN\n"), 3);
    EXPECT_EQ(korva_test::count_of(sam, " PLOT\n"), 3);
}

}  // namespace
