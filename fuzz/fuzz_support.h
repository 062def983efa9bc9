// Support for the fuzz targets: an error stop inside the code under test
// becomes an exception the target catches, so a refused input ends one run,
// not the fuzzer; what the code prints goes nowhere.
#pragma once
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/frame.h"

namespace korva_fuzz {

struct Stopped : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void throw_on_stop(std::string_view message) { throw Stopped(std::string(message)); }

// Arms the hook (error_stop disarms it before calling it) and silences
// standard output once.
inline void arm() {
    static const bool silenced = [] {
        std::FILE* devnull = std::freopen("/dev/null", "w", stdout);
        return devnull != nullptr;
    }();
    (void)silenced;
    korva::before_error_stop = throw_on_stop;
}

// Splits the input at the first NUL byte: two files from one input.
inline std::pair<std::string, std::string> split2(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    if (cut == std::string_view::npos) return {std::string(all), std::string()};
    return {std::string(all.substr(0, cut)), std::string(all.substr(cut + 1))};
}

}  // namespace korva_fuzz
