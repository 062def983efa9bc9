// The journey of a peak letter from the fit to the g(r) program: every
// letter the deck takes for a two-body peak is written into kvr<c>.in, and
// kivru either draws it, with the shape the fit's table names, or leaves it
// out with a warning, as the table says.  kivru's side is kivru itself: the
// program run on a peak block of each letter, and its own shape table.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/testing/korva_test.h"
#include "fit/fitmodel/peak_distributions.h"
#include "radial/lineshape/peak_shapes.h"

namespace {

namespace fs = std::filesystem;
using korva::fit::kPeakDistributions;
using korva::fit::PeakDistribution;

const char* const kLeftOut = "has no g(r) shape here: it is left out of the model";

// The letters the deck takes for a two-body peak: those are the letters the
// final call can write into the peak file (three- and four-body peaks are
// not written there).
std::string two_body_letters() {
    std::string s;
    for (int c = 1; c < 128; ++c)
        if (korva::fit::typed_distribution(static_cast<char>(c), 2)) s += static_cast<char>(c);
    return s;
}

struct KivruRun {
    std::string out;                            // standard output
    std::map<std::string, std::string> files;  // every file written, by name
};

// kivru on one model of one peak of `letter` (the fourth value, beta, as the
// final call writes it: 0 for a Gaussian peak).
KivruRun kivru_on(char letter, const std::string& beta) {
    const korva_test::TempDir dir;
    const std::string deck = "no_model\npk_\n1.5 6.0\n1\n0.04417\nno_tail\n1\n '" + std::string(1, letter) +
                             "'\n      4.0000000      2.4500000  0.5000000E-02      " + beta + "\n";
    const auto r = korva_test::run_program(KIVRU_BIN, "kivru", dir.path(), deck);
    EXPECT_EQ(r.status, 0) << letter << ": " << r.out;
    KivruRun k{r.out, {}};
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.is_regular_file() && e.path().filename().string().rfind("pk_", 0) == 0)
            k.files[e.path().filename().string()] = korva_test::slurp(e.path());
    return k;
}

TEST(PeakLetterJourney, EveryTwoBodyLetterIsDrawnOrNamedAsLeftOut) {
    const std::string letters = two_body_letters();
    ASSERT_FALSE(letters.empty());
    for (const char letter : letters) {
        SCOPED_TRACE(std::string("fit letter ") + letter);
        const PeakDistribution* d = korva::fit::find_distribution(letter, 2);
        ASSERT_NE(d, nullptr);
        const std::string beta = d->kind == korva::fit::DistributionKind::Gaussian ? "0.0000000" : "0.3000000";
        const KivruRun run = kivru_on(letter, beta);
        if (d->kivru == 0) {
            // Named as left out: kivru says so and draws nothing of it.
            EXPECT_NE(run.out.find(kLeftOut), std::string::npos) << run.out;
            continue;
        }
        // Drawn: by a shape of kivru's own table...
        const korva::lineshape::ShapeInfo* shape =
            korva::lineshape::find_shape(d->kivru, korva::lineshape::kReconstruction);
        ASSERT_NE(shape, nullptr) << "kivru has no shape " << d->kivru;
        EXPECT_EQ(run.out.find(kLeftOut), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(std::string(" ") + letter + shape->name + "\n"), std::string::npos) << run.out;
        // ...and exactly as kivru draws the letter the table names.
        const KivruRun same = kivru_on(d->kivru, beta);
        ASSERT_FALSE(run.files.empty());
        EXPECT_EQ(run.files, same.files);
    }
}

// The letter kivru draws for a fit letter is one kivru knows; a letter
// the fit names as left out is one kivru has no shape for.
TEST(PeakLetterJourney, TableAgreesWithKivrusShapeTable) {
    for (const PeakDistribution& d : kPeakDistributions) {
        if ((d.orders & korva::fit::kOrder2) == 0) continue;
        SCOPED_TRACE(std::string(1, d.letter));
        if (d.kivru != 0)
            EXPECT_NE(korva::lineshape::find_shape(d.kivru, korva::lineshape::kReconstruction), nullptr);
        else
            EXPECT_EQ(korva::lineshape::find_shape(d.letter, korva::lineshape::kReconstruction), nullptr);
    }
}

}  // namespace
