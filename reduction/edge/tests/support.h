// In-process runs of the reduction routines: standard output captured, a
// Stop turned into its message.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "common/cards.h"
#include "reduction/edge/core.h"
#include "common/testing/korva_test.h"
#include "common/testing/output_kinds.h"

namespace reduction_test {

struct Captured {
    std::string out;     // standard output
    std::string error;   // the Stop message, empty when the run went on
};

template <class F>
Captured captured(F&& f) {
    Captured c;
    c.out = korva_test::capture_stdout([&] {
        try {
            f();
        } catch (const korva::Stop& e) {
            c.error = e.what();
        }
    });
    return c;
}

// A deck on a string.
struct Deck {
    std::istringstream in;
    korva::CardReader cards;
    explicit Deck(const std::string& text) : in(text), cards(in) {}
};

inline void write_file(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
}

// The files of the current directory, without the deck and the output that
// korva_test::run_program keeps there.
inline std::set<std::string> files_here() {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("."))
        if (e.path().filename() != "deck.in" && e.path().filename() != "stdout.txt")
            out.insert(e.path().filename().string());
    return out;
}

}  // namespace reduction_test

namespace reduction_test {

// A run that its data file `data`, named like one of its outputs, stopped
// before any work: the refusal `message` (a whole line), no line `work` of
// the computation printed, and only the data file left.
inline void expect_refused_before_work(const korva_test::RunResult& r, const std::string& data,
                                       const std::string& message, const std::string& work) {
    EXPECT_EQ(r.status, 1) << data << "\n" << r.out;
    EXPECT_NE(r.out.find("\n" + message + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(work), std::string::npos) << r.out;
    EXPECT_EQ(files_here(), std::set<std::string>{data}) << data;
}

// Runs `binary` in `dir` with the deck on standard input read from a file
// that is also named `name` (a hard link to deck.in): the deck named like
// an output of the run.
inline korva_test::RunResult run_deck_named(const std::string& binary, const std::string& prog,
                                            const std::string& dir, const std::string& deck,
                                            const std::string& name) {
    const std::filesystem::path d(dir);
    write_file((d / "deck.in").string(), deck);
    std::filesystem::create_hard_link(d / "deck.in", d / name);
    return korva_test::run_program(binary, prog, dir, deck);
}

// Every line of `text` that holds two asterisks in a row (the least a field
// full of them holds here) is a line of `reference` too, a heading or a
// banner line: no number of `text` was lost to asterisks.
inline void expect_no_lost_number(const std::string& text, const std::string& reference, const std::string& what) {
    std::set<std::string> known;
    for (const auto& l : korva_test::lines_of(reference)) known.insert(l);
    for (const auto& l : korva_test::lines_of(text))
        if (l.find("**") != std::string::npos) {
            EXPECT_EQ(known.count(l), 1u) << what << ": " << l;
        }
}

// The example's spectrum `src` written to `to` in the current directory:
// whole, from line `first` on, or with every absorption multiplied by
// `scale` (raw counts).
inline void write_example(const std::string& src, int first = 1, double scale = 1.0,
                          const std::string& to = "ge_kedge_measured.dat") {
    const auto lines = korva_test::lines_of(korva_test::slurp(src));
    std::ofstream f(to);
    for (size_t i = static_cast<size_t>(first - 1); i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        double e = 0, a = 0;
        in >> e >> a;
        char buf[80];
        std::snprintf(buf, sizeof buf, "%.6g %.6g\n", e, a * scale);
        f << (scale == 1.0 ? lines[i] + "\n" : std::string(buf));
    }
}

}  // namespace reduction_test

namespace reduction_test {

// Every entry of the current directory (the runner's deck and output left
// out) with what it is.  Equal before and after a run when the run left the
// folder as it was.
inline std::map<std::string, std::string> folder_state() { return korva_test::run_folder_state("."); }

}  // namespace reduction_test
