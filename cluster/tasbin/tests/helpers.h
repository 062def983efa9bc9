// Shared helpers of the TASBIN tests: decks from the fixtures, runs of the
// program in a scratch directory, and readers of its files by columns.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/korva_test.h"

namespace tasbin_test {

inline std::string fixture(const std::string& rel) {
    const std::string path = std::string(TASBIN_TESTS_DIR) + "/" + rel;
    if (!std::filesystem::exists(path)) ADD_FAILURE() << "missing fixture " << path;
    return korva_test::slurp(path);
}

// Replaces the first line equal to `from` (after the given line index) by `to`.
inline std::string replace_line(const std::string& deck, const std::string& from, const std::string& to) {
    std::istringstream in(deck);
    std::string line, out;
    bool done = false;
    while (std::getline(in, line)) {
        if (!done && line == from) {
            line = to;
            done = true;
        }
        out += line + "\n";
    }
    EXPECT_TRUE(done) << "deck line not found: " << from;
    return out;
}

struct Run {
    korva_test::ScratchDir dir;
    korva_test::RunResult r;
    std::string file(const std::string& name) const {
        const std::string p = dir.path() + "/" + name;
        if (!std::filesystem::exists(p)) {
            ADD_FAILURE() << "file not written: " << name;
            return "";
        }
        return korva_test::slurp(p);
    }
    bool has(const std::string& name) const { return std::filesystem::exists(dir.path() + "/" + name); }
};

// Runs tasbin on `deck` in a fresh directory (kept while the Run lives).
inline std::unique_ptr<Run> run_deck(const std::string& deck) {
    auto run = std::make_unique<Run>();
    run->r = korva_test::run_program(TASBIN_BIN, "tasbin", run->dir.path(), deck);
    return run;
}

using korva_test::lines_of;

// Columns a..b (1-based, inclusive) of a record, blank-padded.
inline std::string cols(const std::string& rec, size_t a, size_t b) {
    std::string r = rec;
    if (r.size() < b) r.resize(b, ' ');
    return r.substr(a - 1, b - a + 1);
}

// An integer as a free-format line writes it (one blank, eleven columns).
inline std::string listed_int(int v) {
    std::string t = std::to_string(v);
    return " " + std::string(t.size() < 11 ? 11 - t.size() : 0, ' ') + t;
}

inline double num(const std::string& s) { return std::stod(s); }

struct AtoAtom {
    int number;
    std::string label;
    double x, y, z;
    char tree_mark;
    std::vector<int> nb;
};

struct AtoFile {
    std::string name_record;
    double cutoff1 = 0, cutoff2 = 0;
    std::vector<std::string> label_records;
    std::vector<AtoAtom> atoms;
};

// Reads a cluster file by its columns, as its readers do.
inline AtoFile read_ato(const std::string& text) {
    AtoFile f;
    const auto l = lines_of(text);
    if (l.size() < 5) {
        ADD_FAILURE() << "cluster file too short";
        return f;
    }
    f.name_record = l[0];
    f.cutoff1 = num(cols(l[2], 22, 31));
    f.cutoff2 = num(cols(l[2], 32, 41));
    const int nl = std::stoi(cols(l[3], 2, 6));
    for (int k = 0; k < nl; ++k) f.label_records.push_back(l[4 + k]);
    EXPECT_EQ(l[4 + nl], "") << "separator record";
    for (size_t i = 5 + nl; i < l.size(); ++i) {
        const std::string& r = l[i];
        AtoAtom a;
        a.number = std::stoi(cols(r, 2, 6));
        a.label = cols(r, 9, 13);
        a.x = num(cols(r, 14, 23));
        a.y = num(cols(r, 24, 33));
        a.z = num(cols(r, 34, 43));
        a.tree_mark = cols(r, 45, 45)[0];
        const int n = std::stoi(cols(r, 49, 51));
        for (int k = 0; k < n; ++k) a.nb.push_back(std::stoi(cols(r, 52 + 5 * k, 56 + 5 * k)));
        f.atoms.push_back(a);
    }
    return f;
}

// Bond records of a bond list file (after its two head records).
inline std::vector<std::string> leg_bonds(const std::string& text) {
    auto l = lines_of(text);
    if (l.size() < 2) return {};
    return std::vector<std::string>(l.begin() + 2, l.end());
}

}  // namespace tasbin_test
