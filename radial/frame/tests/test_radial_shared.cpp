// The frame the g(r) and edge programs share: the peak card, the data-line
// reader and the answer to each minimiser call.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "common/cards.h"
#include "common/infile.h"
#include "common/testing/korva_test.h"
#include "radial/frame/fit_program.h"
#include "radial/lineshape/lineshape.h"
#include "radial/lineshape/peak_shapes.h"
#include "radial/frame/radial_io.h"
#include "radial/radial_constants.h"

namespace ls = korva::lineshape;
namespace rd = korva::radial;

namespace {

// The first card quotes its letter and separates the numbers with blanks; the second leaves the
// letter bare and uses commas, and both read into the same four fields.
TEST(PeakCard, LetterAndFourParameterNumbers) {
    std::istringstream text("'G' 1 2 3 4\n A,5,6,7,8\n");
    korva::CardReader in(text);
    const korva::Deck deck = rd::deck_of(in);
    const rd::PeakCard a = rd::read_peak_card(deck, 100);
    EXPECT_EQ(a.letter, 'G');
    EXPECT_EQ(a.na, 1);
    EXPECT_EQ(a.ng, 2);
    EXPECT_EQ(a.nx, 3);
    EXPECT_EQ(a.nq, 4);
    const rd::PeakCard b = rd::read_peak_card(deck, 100);
    EXPECT_EQ(b.letter, 'A');
    EXPECT_EQ(b.nq, 8);
}

// The fourth number, 101, lies outside 1..nparam = 1..100, so the stop is expected to give the
// bounds.
TEST(PeakCard, AParameterNumberOutOfRangeStops) {
    EXPECT_EQ(korva_test::stops_matching(
                  [] {
                      std::istringstream text("'G' 1 2 3 101\n");
                      korva::CardReader in(text);
                      rd::read_peak_card(rd::deck_of(in), 100);
                  },
                  "an integer from 1 to 100 is needed"),
              "");
}

// Reads `text` as a data file with the shared line reader, as the fit
// programs do: (points read, why the reading stopped, report).
struct Read {
    std::vector<std::pair<float, float>> points;
    std::string stopped, out;
};
// A fresh scratch folder holds d.dat. The loop stops at the first line for which data_pair returns
// false, so lines after it are never read.
Read read_data(const std::string& text) {
    korva_test::ScratchDir dir;
    std::ofstream("d.dat") << text;
    Read r;
    r.out = korva_test::capture_stdout([&] {
        korva::InFile f;
        ASSERT_TRUE(f.open("d.dat"));
        std::string line;
        while (f.getline(line)) {
            float a = 0, b = 0;
            // The reader's own line count is passed as `at`, so a message names the line just
            // read.
            if (!rd::data_pair(line, f.line_no(), f, "  *** ERROR! ", a, b, r.stopped)) break;
            r.points.emplace_back(a, b);
        }
    });
    return r;
}

TEST(DataPair, PairsUntilALineThatIsNoPair) {
    const Read r = read_data("1 2\n3.5, 4e-3\nend of data\n5 6\n");
    ASSERT_EQ(r.points.size(), 2u);
    EXPECT_EQ(r.points[1].first, 3.5f);
    EXPECT_EQ(r.points[1].second, 4e-3f);
    EXPECT_EQ(r.stopped, "line 3 is not a pair of numbers");
    EXPECT_EQ(r.out, "  *** reading of d.dat ended at line 3: not a pair of numbers\n");
}

// A line holding one number and a second value of 1e39, beyond single precision, both stop the run
// rather than end the data.
TEST(DataPair, ShortLinesAndHugeNumbersStopNamingTheLine) {
    EXPECT_EQ(korva_test::stops_matching([] { read_data("1 2\n3\n"); }, "fewer than two numbers on line 2 of d.dat"), "");
    EXPECT_EQ(korva_test::stops_matching([] { read_data("1 2\n3 1e39\n"); }, "line 2"), "");
}

// A program that records what the minimiser's calls asked of it.
struct Recorder {
    std::string calls;
    void read_deck() { calls += 'R'; }
    // With x[0] = 1.5 this returns 3.0, the fval expected whenever an evaluation is recorded.
    double evaluate(const double* x) {
        calls += 'E';
        return x[0] * 2.0;
    }
    void final_call(const double*) { calls += 'F'; }
};

TEST(AnswerCall, EachFlagItsWork) {
    const double x[1] = {1.5};
    struct Case {
        int iflag;
        const char* calls;
        double fval;
    };
    // Flags 1 and 5 read the deck and then evaluate, and 2 and 4 only evaluate. Flag 3 runs only
    // the final call and leaves f at its starting -1.
    for (const Case& c : {Case{1, "RE", 3.0}, Case{2, "E", 3.0}, Case{4, "E", 3.0}, Case{3, "F", -1.0},
                          Case{5, "RE", 3.0}}) {
        Recorder p;
        double f = -1.0;
        rd::answer_call(p, f, x, c.iflag);
        EXPECT_EQ(p.calls, c.calls) << c.iflag;
        EXPECT_EQ(f, c.fval) << c.iflag;
    }
}

// Point 5's 100 lies outside the window, so it adds nothing.
TEST(WindowResidual, SquaresInTheWindowAndARefusedStep) {
    const float model[5] = {1.0f, 2.0f, 3.0f, 4.0f, 100.0f};
    const float data[5] = {0.0f, 2.5f, 1.0f, 4.0f, 0.0f};
    // Points 2 to 4 (1-based): 0.25 + 4 + 0.
    EXPECT_EQ(rd::window_residual(model, data, 2, 4), 4.25f);
    // A window whose jmin exceeds jmax holds no point, and its sum is 0.
    EXPECT_EQ(rd::window_residual(model, data, 3, 2), 0.0f);
    const float bad[5] = {1.0f, std::nanf(""), 3.0f, 4.0f, 5.0f};
    // A NaN in the window turns the residual into the refused-step value.
    EXPECT_EQ(rd::window_residual(bad, data, 1, 3), static_cast<float>(rd::kRefusedStep));
    const float huge[2] = {3e38f, -3e38f};
    // Squaring 3e38 overflows single precision, which is also refused.
    EXPECT_EQ(rd::window_residual(huge, data, 1, 2), static_cast<float>(rd::kRefusedStep));
}

}  // namespace
