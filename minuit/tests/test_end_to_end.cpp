// The driver program on real standard input: exit status, final calls,
// interleaving of the program's own lines with the listing.
#include <gtest/gtest.h>

#include "common/testing/korva_test.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Result = korva_test::RunResult;

// Runs the demo with `deck` on its standard input (fork/exec, no shell).
Result run_demo(const std::string& deck, bool report = false) {
    korva_test::ScratchDir dir;
    // With report set, the demo gets --report and prints FMIN, RESULT and COV lines after the
    // session ends.
    return korva_test::run_program(MINUIT_DEMO_BIN, MINUIT_DEMO_BIN, dir.path(), deck,
                                   report ? std::vector<std::string>{"--report"}
                                          : std::vector<std::string>{});
}

// Title card, two parameter cards, a blank card ending them, then the program's own card, which
// fcn reads at its IFLAG 1 call. Each test appends its commands.
const std::string kHead = "quadratic\n1 'A' 0 0.5\n2 'B' 0 0.5\n\nQUADRATIC\n";

TEST(DemoDriverRuns, ExitEndsTheProcessAfterTheFinalCall) {
    // After EXIT the demo makes the final call and the process ends. The second MIGRAD is never
    // read, and run never gets control back.
    Result r = run_demo(kHead + "MIGRAD\nEXIT\nMIGRAD\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" >>> final call"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" ..........MINUIT TERMINATED BY MINUIT COMMAND: EXIT"), std::string::npos);
    EXPECT_EQ(r.out.find(" >>> minimiser returned"), std::string::npos);
    EXPECT_EQ(r.out.find("**    2 **MIGRAD"), std::string::npos);
}

TEST(DemoDriverRuns, ReturnComesBackToTheProgram) {
    // RETURN makes the final IFLAG 3 call first, then hands control back to run, which prints its
    // own line.
    Result r = run_demo(kHead + "MIGRAD\nRETURN\n");
    EXPECT_EQ(r.status, 0);
    size_t fin = r.out.find(" >>> final call");
    size_t ret = r.out.find(" >>> minimiser returned");
    ASSERT_NE(fin, std::string::npos);
    ASSERT_NE(ret, std::string::npos);
    EXPECT_LT(fin, ret);
}

TEST(DemoDriverRuns, EndOfInputEndsWithoutFinalCall) {
    // The deck just runs out: END-OF-DATA is reported and fcn never gets IFLAG 3.
    Result r = run_demo(kHead + "MIGRAD\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(" >>> final call"), std::string::npos);
    EXPECT_NE(r.out.find("END-OF-DATA"), std::string::npos);
}

TEST(DemoDriverRuns, FatalParameterErrorIsAnErrorStop) {
    // Equal limits of 3 and 3 are expected to be fatal before any call to fcn, so the QUADRATIC
    // card is never read.
    Result r = run_demo("bad\n1 'A' 0 0.5 3 3\n\nQUADRATIC\nMIGRAD\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find(" >>> function"), std::string::npos);
    EXPECT_NE(r.out.find(" ..........MINUIT TERMINATED : FATAL ERROR IN PARAMETER DEFINITIONS."),
              std::string::npos)
        << r.out;
}

TEST(DemoDriverRuns, ProgramLinesInterleaveInOrder) {
    // The library and the demo's printf write to the same stdout, so positions show the order of
    // events.
    Result r = run_demo(kHead + "MIGRAD\nSTOP\n");
    size_t first = r.out.find(" MINUIT: FIRST CALL TO USER FUNCTION, WITH IFLAG=1");
    size_t mine = r.out.find(" >>> function: QUADRATIC");
    size_t table = r.out.find("  EXT PARAMETER");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, mine);
    EXPECT_LT(mine, table);
    EXPECT_EQ(r.status, 0);
}

TEST(DemoDriverRuns, ReportLines) {
    Result r = run_demo(kHead + "MIGRAD\nMINOS\nRETURN\n", true);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("RESULT 1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("COV 1 2 "), std::string::npos);
}

}  // namespace
