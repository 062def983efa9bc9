// Support for the fuzz targets: an error stop inside the code under test is
// the project's stop, which the target catches, so a refused input ends one
// run, not the fuzzer; what the code prints goes nowhere.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/frame.h"
#include "common/infile.h"
#include "common/testing/korva_test.h"

namespace korva_fuzz {

// KORVA_FUZZ_SHOW set: what the code prints stays on standard output and
// every stop message goes to standard error (to see what an input does).
inline bool show() {
    static const bool on = std::getenv("KORVA_FUZZ_SHOW") != nullptr;
    return on;
}

// A stop ends one input: shown when asked.
inline void stopped(const korva::Stop& s) {
    if (show()) std::fprintf(stderr, "stop: %s\n", s.what());
}

// Starts one input as a new run (no input or output of an earlier one is
// remembered) and silences standard output once.
inline void arm() {
    korva::forget_files();
    static const bool silenced = [] {
        if (show()) return true;
        std::FILE* devnull = std::freopen("/dev/null", "w", stdout);
        return devnull != nullptr;
    }();
    (void)silenced;
}

// Splits the input at the first NUL byte: two files from one input.
inline std::pair<std::string, std::string> split2(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    if (cut == std::string_view::npos) return {std::string(all), std::string()};
    return {std::string(all.substr(0, cut)), std::string(all.substr(cut + 1))};
}

// Runs the process in a scratch folder of its own, made once: the readers
// open files by name and some write their report files beside them.  The
// folder goes with the process when it ends normally (a crash leaves it).
inline void enter_scratch() {
    static const korva_test::ScratchDir dir;
}

// Writes `text` as the file `name` in the working folder.
inline void put_file(const char* name, const std::string& text) {
    std::FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
}

// The first input byte as a choice among n, and the rest of the input.
inline unsigned pick(const uint8_t*& data, size_t& size, unsigned n) {
    if (size == 0) return 0;
    const unsigned c = data[0] % n;
    ++data;
    --size;
    return c;
}

}  // namespace korva_fuzz
