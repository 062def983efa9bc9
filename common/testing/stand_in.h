// A stand-in for a program that the code under test starts and does not
// wait for (the live gnuplot window): a script first on PATH that records
// its arguments and everything it reads.  The program may have ended long
// before the stand-in has read its input, so a test waits for the record;
// the stand-in writes each record to a part file and renames it only once
// its input has ended, so the wait never hands a test half a record, however
// loaded the machine.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "common/testing/korva_test.h"

namespace korva_test {

class StandIn {
public:
    // How long a test waits for the stand-in: far beyond what it needs on
    // an idle machine, so only a stand-in that never ends fails the wait.
    static constexpr std::chrono::seconds kPatience{60};

    // A stand-in answering to `program`, in a folder of its own (never the
    // working directory of the code under test).
    explicit StandIn(std::string program = "gnuplot") : program_(std::move(program)) {
        std::filesystem::create_directories(bin());
        std::ofstream f(command());
        // Every start takes the next free number (mkdir is atomic, so starts
        // at the same time still get one each), writes its arguments, then
        // its input to a part file that becomes the record when input ends.
        f << "#!/bin/sh\n"
             "d=" << quoted(dir_.path()) << "\n"
             "n=1\n"
             "while ! mkdir \"$d/run$n\" 2>/dev/null; do n=$((n + 1)); done\n"
             "printf '%s\\n' \"$*\" > \"$d/run$n/args\"\n"
             "cat > \"$d/run$n/input.part\"\n"
             "mv \"$d/run$n/input.part\" \"$d/run$n/input\"\n";
        f.close();
        std::filesystem::permissions(command(), std::filesystem::perms::owner_all);
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    // A PATH with the stand-in first, then `rest` (by default this
    // process's PATH).
    std::string path() const {
        const char* old = std::getenv("PATH");
        return path(old ? old : "");
    }
    std::string path(const std::string& rest) const { return bin().string() + ":" + rest; }

    // The stand-in's full name, to start it without PATH.
    std::filesystem::path command() const { return bin() / program_; }

    // How many times the stand-in was started so far.
    int started() const {
        int n = 0;
        while (std::filesystem::exists(run(n + 1))) ++n;
        return n;
    }
    bool has_finished(int run_number) const { return std::filesystem::exists(run(run_number) / "input"); }

    // Waits until the first `runs` starts have read their input to its end;
    // fails, saying the stand-in never finished, when they have not within
    // `patience`.
    ::testing::AssertionResult finished(int runs = 1, std::chrono::milliseconds patience = kPatience) const {
        const auto until = std::chrono::steady_clock::now() + patience;
        for (;;) {
            int done = 0;
            while (done < runs && has_finished(done + 1)) ++done;
            if (done == runs) return ::testing::AssertionSuccess();
            if (std::chrono::steady_clock::now() >= until)
                return ::testing::AssertionFailure()
                       << "the stand-in " << program_ << " never finished: " << runs << " run(s) awaited, "
                       << started() << " started, " << done << " finished after "
                       << std::chrono::duration<double>(patience).count() << " s";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // What start `run_number` (from 1) was given: its arguments as one line
    // and its whole input.  Read after finished().
    std::string args(int run_number = 1) const { return slurp(run(run_number) / "args"); }
    std::string input(int run_number = 1) const { return slurp(run(run_number) / "input"); }

    // The finished runs in the order they started, each as a line
    // "=== <program> <arguments>" and then its input.
    std::string record() const {
        std::string all;
        for (int n = 1; has_finished(n); ++n) {
            std::string a = args(n);
            if (!a.empty() && a.back() == '\n') a.pop_back();
            all += "=== " + program_ + " " + a + "\n" + input(n);
        }
        return all;
    }

private:
    std::filesystem::path bin() const { return std::filesystem::path(dir_.path()) / "bin"; }
    std::filesystem::path run(int n) const { return std::filesystem::path(dir_.path()) / ("run" + std::to_string(n)); }
    // `text` as one word for the shell, inside single quotes.
    static std::string quoted(const std::string& text) {
        std::string q = "'";
        for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    TempDir dir_;
    std::string program_;
};

}  // namespace korva_test
