// A g2 signal file for the tests that fit a shell: an analytic amplitude and
// phase at 2.55 Angstrom, written by KORVA's own signal-file writer.
#pragma once
#include <cmath>
#include <cstdio>
#include <string>

#include "common/testing/korva_test.h"
#include "signal/formats/sigfile.h"

namespace fit_test {

// A g2 signal at 2.55 Angstrom: amplitude and phase of a simple analytic shape.
// A nonzero `bad_amp` replaces the amplitude of the sixth point, a nonzero
// `bad_coord` the second header coordinate (damaged files).  The writer
// refuses values that are not finite, so a damaged value is put into the
// written file's bytes afterwards, where a damaged file holds it.
inline void write_signal(const std::string& name, float bad_amp = 0, float bad_coord = 0) {
    static korva::EnergyRow e{}, k{}, amp{}, phi{};
    static korva::DerivRows damp{}, dphi{};
    korva::SignalData d;
    const float R = 2.55f / 0.529177f;
    d.n = 2;
    d.code = 2;
    d.coords = {R, 0, 0, 0, 0, 0};
    d.type = 1;
    d.points = 170;
    d.deg = 1.0f;
    d.na = 2;
    d.labels[1] = 2;
    d.dist = 2 * R;
    for (int i = 0; i < d.points; ++i) {
        const float kk = 0.3f + 0.045f * static_cast<float>(i);
        e[i] = kk * kk;
        k[i] = kk;
        amp[i] = 0.3f * std::exp(-0.15f * kk) / (kk * R * R);
        phi[i] = 2 * R * kk - 1.0f - 0.1f * kk;
        for (int c = 0; c < 6; ++c) {
            damp[c][i] = c == 0 ? -2 * amp[i] / R : 0.0f;
            dphi[c][i] = c == 0 ? 2 * kk : 0.0f;
        }
    }
    d.e = &e;
    d.k = &k;
    d.amp = &amp;
    d.phi = &phi;
    d.damp = &damp;
    d.dphi = &dphi;
    korva_test::capture_stdout([&] { korva::storeder(d, name); });
    // Byte offsets in the framed records (4-byte count words around each):
    // header coordinate 2 after three integers; the sixth point record after
    // the 60-byte header and 28-byte path records and five 40-byte points,
    // its amplitude after the energy and the wave number.
    auto patch = [&](long offset, float v) {
        std::FILE* f = std::fopen(name.c_str(), "r+b");
        std::fseek(f, offset, SEEK_SET);
        std::fwrite(&v, sizeof v, 1, f);
        std::fclose(f);
    };
    if (bad_coord != 0) patch(4 + 3 * 4 + 4, bad_coord);
    if (bad_amp != 0) patch(60 + 28 + 5 * 40 + 4 + 2 * 4, bad_amp);
}

}  // namespace fit_test
