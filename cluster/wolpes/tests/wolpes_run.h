// Running the analysis in-process on a cluster file, in a scratch directory.
#pragma once
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/korva_test.h"
#include "cluster/wolpes/wolpes.h"

namespace wolpes_test {

inline std::string fixture(const std::string& name) {
    const std::string p = std::string(WOLPES_FIXTURES) + "/" + name;
    if (!std::filesystem::exists(p)) ADD_FAILURE() << "missing fixture " << p;
    return p;
}

struct Analysis {
    std::unique_ptr<korva::wolpes::Wolpes> w = std::make_unique<korva::wolpes::Wolpes>();
    std::string out;  // standard output of the run
};

// Copies `ato` into the current directory as <name>.ato and runs the whole
// analysis with the deck "<name>\n" + cards.
inline Analysis analyse(const std::string& ato, const std::string& name, const std::string& cards,
                        korva::wolpes::G4Lookup lookup = korva::wolpes::G4Lookup::Indexed) {
    if (name.size() != 3) ADD_FAILURE() << "a cluster name has three characters: " << name;
    std::filesystem::copy_file(ato, name + ".ato", std::filesystem::copy_options::overwrite_existing);
    Analysis a;
    a.w->g4lookup = lookup;
    std::istringstream deck(name + "\n" + cards);
    korva::CardReader cr(deck);
    a.out = korva_test::capture_stdout([&] { korva::wolpes::run(*a.w, cr); });
    return a;
}

using korva_test::lines_of;

}  // namespace wolpes_test
