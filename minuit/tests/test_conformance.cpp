// Listing details and card forms that users and decks rely on, checked line
// by line against the minimiser's familiar layout.
#include <gtest/gtest.h>

#include <iomanip>
#include <ostream>

#include "common/testing/korva_test.h"

#include <sstream>
#include <string>
#include <vector>

#include "minuit/tests/deck_run.h"
#include "minuit/tests/functions.h"

using namespace minuit_test;
using korva::minuit::Ending;

namespace {

using korva_test::lines_of;

// The rows printed after the first line that starts with `head`, up to the
// next blank line.
std::vector<std::string> block_after(const std::string& out, const std::string& head) {
    std::vector<std::string> all = lines_of(out), rows;
    size_t i = 0;
    while (i < all.size() && all[i].rfind(head, 0) != 0) ++i;
    for (++i; i < all.size() && !all[i].empty() && all[i].rfind(" **", 0) != 0; ++i)
        rows.push_back(all[i]);
    return rows;
}

// ---------------------------------------------------------------------------
// Exact lines of the error matrix, the correlations and the MINOS table.

struct ExactLines {
    const char* what;
    const char* deck;
    int fn;  // 0 Rosenbrock, 1 straight line
    std::vector<std::string> expect;  // each must appear as a whole line (or run of lines)
};

void run_fn(int fn, double& f, const double* x) {
    f = fn == 0 ? rosenbrock(x) : line_chi2(x);
}

// What a failing case prints (not the raw bytes of the case).
inline void PrintTo(const ExactLines& c, std::ostream* os) { *os << c.what; }

class ListingLines : public ::testing::TestWithParam<ExactLines> {};

TEST_P(ListingLines, AppearExactly) {
    const ExactLines& c = GetParam();
    int fn = c.fn;
    DeckRun r(c.deck, [fn](int, double*, double& f, const double* x, int) { run_fn(fn, f, x); });
    std::string text = "\n" + r.out;
    for (const std::string& l : c.expect)
        EXPECT_NE(text.find("\n" + l + "\n"), std::string::npos)
            << c.what << ": missing line(s)\n[" << l << "]\n" << r.out;
}

const ExactLines kLines[] = {
    {"Rosenbrock matrix and correlations",
     "Rosenbrock test\n1 'X' -1.2 0.1\n2 'Y' 1.0 0.1\n\nMIGRAD\nMINOS\nRETURN\n", 0,
     // 2 H^-1 of the analytic Rosenbrock Hessian at the point reached
     // (0.999538247, 0.998900785) is 0.96601, 1.93113, 3.87048, correlation
     // 0.998707.
     {"  0.966E+00 0.193E+01\n  0.193E+01 0.387E+01",
      "       NO.  GLOBAL     1     2\n        1  0.99871  1.000 0.999\n"
      "        2  0.99871  0.999 1.000",
      // The MINOS table names its task before the status lines.
      " **    2 **MINOS\n **********\n\n MINUIT TASK: Rosenbrock test\n"}},
    {"negative elements touch their neighbour",
     "line fit\n1 'A' 0 0.1\n2 'B' 1 0.1\n\nMIGRAD\nRETURN\n", 1,
     {"  0.150E+00-0.500E-01\n -0.500E-01 0.250E-01",
      "        1  0.81650  1.000-0.816\n        2  0.81650 -0.816 1.000"}},
    {"SHOW MINOS repeats the table with its task",
     "line fit\n1 'A' 0 0.1\n2 'B' 1 0.1\n\nMIGRAD\nMINOS\nSHOW MINOS\nRETURN\n", 1,
     {" **    3 **SHOW MINOS\n **********\n\n MINUIT TASK: line fit\n"}},
};

INSTANTIATE_TEST_SUITE_P(Listing, ListingLines, ::testing::ValuesIn(kLines),
                         korva_test::case_index_name);

// ---------------------------------------------------------------------------
// Shape of the error matrix and of the correlation table by size: from 11
// parameters on only the lower triangle, 11 elements to a line; the
// correlation rows hold 16 coefficients and continue up to the diagonal.

struct Shape {
    int n;
    bool note;                     // "ELEMENTS ABOVE DIAGONAL ARE NOT PRINTED."
    std::vector<int> matrix_cols;  // elements on each printed matrix line
    int corr_lines;                // lines of the correlation table after its header
};

// What a failing case prints (not the raw bytes of the case).
inline void PrintTo(const Shape& c, std::ostream* os) { *os << c.n << " parameters"; }

class MatrixShape : public ::testing::TestWithParam<Shape> {};

std::vector<int> triangle(int n) {
    std::vector<int> v;
    for (int i = 1; i <= n; ++i)
        for (int left = i; left > 0; left -= 11) v.push_back(left > 11 ? 11 : left);
    return v;
}

TEST_P(MatrixShape, RowsAndWrapping) {
    const Shape& c = GetParam();
    std::string deck = "shape\n";
    for (int k = 1; k <= c.n; ++k) deck += std::to_string(k) + " 'P" + std::to_string(k) + "' 0 0.1\n";
    deck += "\nHESSE\nRETURN\n";
    int n = c.n;
    DeckRun r(deck, [n](int, double*, double& f, const double* x, int) { f = quad_n(x, n); });
    EXPECT_EQ(r.has(" ELEMENTS ABOVE DIAGONAL ARE NOT PRINTED."), c.note) << r.out;
    std::vector<std::string> rows = block_after(r.out, " EXTERNAL ERROR MATRIX.");
    if (c.note) rows.erase(rows.begin());
    std::vector<int> cols;
    for (const std::string& l : rows) {
        ASSERT_EQ((l.size() - 1) % 10, 0u) << "[" << l << "]";
        EXPECT_EQ(l[0], ' ');
        cols.push_back(static_cast<int>((l.size() - 1) / 10));
    }
    EXPECT_EQ(cols, c.matrix_cols) << r.out;
    std::vector<std::string> corr = block_after(r.out, " PARAMETER  CORRELATION COEFFICIENTS");
    ASSERT_FALSE(corr.empty());
    corr.erase(corr.begin());  // the NO. GLOBAL header
    EXPECT_EQ(static_cast<int>(corr.size()), c.corr_lines);
    for (const std::string& l : corr) EXPECT_EQ((l.size() - 19) % 6, 0u) << "[" << l << "]";
    // The diagonal coefficient of the last row closes its last line.
    EXPECT_EQ(corr.back().substr(corr.back().size() - 6), " 1.000");
}

std::vector<int> full(int n) { return std::vector<int>(n, n); }

const Shape kShapes[] = {
    {2, false, full(2), 2},
    {10, false, full(10), 10},
    {11, false, triangle(11), 11},
    {12, true, triangle(12), 12},
    {17, true, triangle(17), 18},  // row 17 continues with its 17th coefficient
};

INSTANTIATE_TEST_SUITE_P(Sizes, MatrixShape, ::testing::ValuesIn(kShapes),
                         korva_test::case_index_name);

// ---------------------------------------------------------------------------
// RELEASE and RESTORE say which parameter is variable again, from column 21.

struct ReleaseCase {
    const char* commands;
    std::vector<std::string> expect;
};

// What a failing case prints (not the raw bytes of the case).
inline void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << std::quoted(std::string(c.commands)); }

class ReleaseMessage : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseMessage, StartsInColumn21) {
    const ReleaseCase& c = GetParam();
    DeckRun r(std::string("rel\n1 'A' 0 1\n2 'B' 0 1\n\n") + c.commands,
              [](int, double*, double& f, const double* x, int) { f = quadratic(x); });
    std::string text = "\n" + r.out;
    for (const std::string& l : c.expect)
        EXPECT_NE(text.find("\n" + std::string(20, ' ') + l + "\n"), std::string::npos)
            << l << "\n" << r.out;
}

const ReleaseCase kRelease[] = {
    {"FIX 2\nRELEASE 2\nRETURN\n", {"PARAMETER   2, B RESTORED TO VARIABLE."}},
    {"FIX 1 2\nRESTORE 1\nRESTORE\nRETURN\n",
     {"PARAMETER   2, B RESTORED TO VARIABLE.", "PARAMETER   1, A RESTORED TO VARIABLE."}},
};

INSTANTIATE_TEST_SUITE_P(Commands, ReleaseMessage, ::testing::ValuesIn(kRelease),
                         korva_test::case_index_name);

// ---------------------------------------------------------------------------
// Free-format parameter cards: the number is a list-directed real, so a
// comma may follow it; fields after the name are separated by blanks and/or
// one comma.

struct FreeCard {
    const char* card;
    int k;
    double value, step, lo, hi;
};

// What a failing case prints (not the raw bytes of the case).
inline void PrintTo(const FreeCard& c, std::ostream* os) { *os << std::quoted(std::string(c.card)); }

class FreeFormatCard : public ::testing::TestWithParam<FreeCard> {};

TEST_P(FreeFormatCard, Defines) {
    const FreeCard& c = GetParam();
    DeckRun r(std::string("free\n") + c.card + "\n\nRETURN 1\n",
              [](int, double*, double& f, const double*, int) { f = 1.0; });
    ASSERT_NE(r.end, Ending::Fatal) << r.out;
    korva::minuit::ParamInfo p = r.s->param(c.k);
    EXPECT_EQ(p.kind, korva::minuit::ParamInfo::Variable) << r.out;
    EXPECT_EQ(p.name, "E");
    EXPECT_DOUBLE_EQ(p.value, c.value);
    EXPECT_DOUBLE_EQ(p.error, c.step);
    EXPECT_DOUBLE_EQ(p.lower, c.lo);
    EXPECT_DOUBLE_EQ(p.upper, c.hi);
}

const FreeCard kFree[] = {
    {"5 'E' 2 1 0 5", 5, 2, 1, 0, 5},
    {"5,'E',2,1,0,5", 5, 2, 1, 0, 5},
    {"  5 , 'E' , 2 , 1 , 0 , 5", 5, 2, 1, 0, 5},
    {"5.7 'E', 2 1 -1 5", 5, 2, 1, -1, 5},
    {"7 'E' 0.5 0.25", 7, 0.5, 0.25, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cards, FreeFormatCard, ::testing::ValuesIn(kFree),
                         korva_test::case_index_name);

// ---------------------------------------------------------------------------
// First calls: IFLAG 1 then 4; a third IFLAG 4 call whenever the two values
// as returned differ (an unset value reads as the preset -54321), and the
// time-dependence warning when the third differs from AMIN.

struct FirstCase {
    const char* what;
    bool sets1, sets4, drifts;
    std::vector<int> iflags;
    bool warning;
    double amin;
};

// What a failing case prints (not the raw bytes of the case).
inline void PrintTo(const FirstCase& c, std::ostream* os) { *os << c.what; }

class FirstCalls : public ::testing::TestWithParam<FirstCase> {};

TEST_P(FirstCalls, SequenceAndWarning) {
    const FirstCase& c = GetParam();
    int n = 0;
    auto f = [&](int, double*, double& fval, const double*, int iflag) {
        ++n;
        double v = c.drifts ? 10.0 + n : 10.0;
        if ((iflag == 1 && c.sets1) || (iflag == 4 && c.sets4)) fval = v;
    };
    DeckRun r("first\n1 'A' 0 1\n\nRETURN 1\n", f);
    EXPECT_EQ(r.iflags, c.iflags) << c.what << "\n" << r.out;
    EXPECT_EQ(r.has("FCN IS TIME-DEPENDENT"), c.warning) << c.what << "\n" << r.out;
    EXPECT_EQ(r.end, Ending::Return);
    EXPECT_DOUBLE_EQ(r.s->status().fmin, c.amin) << c.what;
}

const FirstCase kFirst[] = {
    {"both set, equal", true, true, false, {1, 4}, false, 10.0},
    {"both set, drifting", true, true, true, {1, 4, 4}, true, 12.0},
    {"only IFLAG 4 sets it", false, true, false, {1, 4, 4}, false, 10.0},
    {"only IFLAG 1 sets it", true, false, false, {1, 4, 4}, true, 10.0},
};

INSTANTIATE_TEST_SUITE_P(Protocol, FirstCalls, ::testing::ValuesIn(kFirst),
                         korva_test::case_index_name);

}  // namespace
