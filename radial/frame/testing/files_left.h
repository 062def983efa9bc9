// What a run of a g(r) or edge program left in its folder: the file names,
// sorted, without the deck and report that the test runner keeps there.
#pragma once
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace radial_test {

inline std::vector<std::string> files_left(const std::string& dir) {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name != "deck.in" && name != "stdout.txt") left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    return left;
}

}  // namespace radial_test
