// Element tables and the McMaster cross-sections.
#include <cctype>
#include <cmath>

#include "sample/bertz/bertz.h"
#include "common/deck.h"
#include "common/fmt.h"
#include "sample/bertz/tables.h"

namespace korva::bertz {

namespace {

// ln sigma = a0 + a1 ln E + a2 (ln E)^2 + a3 (ln E)^3, sigma in barn/atom.
float fit(const float a[4], float lne) {
    // Horner evaluation from a[3] down: with a = {1, 2, 0, 0} and lne = 0.5 the loop gives s = 1 +
    // 2·0.5 = 2, and the result is exp(2).
    float s = 0;
    for (int i = 3; i >= 0; --i) s = s * lne + a[i];
    return std::exp(s);
}

// A fit the compilation does not hold: all four coefficients 0.
bool no_fit(const float a[4]) { return a[0] == 0.0f && a[1] == 0.0f && a[2] == 0.0f && a[3] == 0.0f; }

// These Z values are refused before the name check, so a numeric Z here stops the call even when a
// name is also given.
bool no_data_z(int z) { return z == 84 || z == 85 || z == 87 || z == 88 || z == 89 || z == 91 || z == 93; }

void say(bool messages, const char* text) {
    if (messages) korva::say({text});
}

}  // namespace

void upcase(std::string& text) {
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
}

void mucal(float energy, std::string& name, int& z, char unit, float xsec[10], float edges[9], float yields[4],
           bool messages, int& code) {
    // Names are forced to exactly two characters, padded with blanks, so a one-letter symbol such
    // as "h" becomes "H " and matches the two-character table names.
    name.resize(2, ' ');
    upcase(name);
    if (no_data_z(z)) {
        code = 3;
        return say(messages, "**sorry no documents for Z=84,85,87-89,91,93**");
    }
    for (const char* n : {"PO", "AT", "FR", "RA", "AC", "PA", "NP"})
        if (name == n) {
            code = 3;
            return say(messages, "**sorry no documents for PO,AT,FR,RA,AC,PA, and NP**");
        }
    // A blank name means z picks the element; otherwise the name wins and z is overwritten.
    if (name == "  ") {
        // A z below 1 has no name either.
        if (z <= 0) {
            code = 7;
            return say(messages, "**no name no z what do you want?**");
        }
        if (z > 94) {
            code = 4;
            return say(messages, "**no documents for Z > 94**");
        }
        name = mcmaster[z - 1].name;
    } else {
        int found = 0;
        // The search stops at the first matching row; found stays 0 when no row matches.
        for (int i = 1; i <= 94 && !found; ++i)
            if (name == mcmaster[i - 1].name) found = i;
        if (!found) {
            code = 2;
            return say(messages, "**WRONG NAME**");
        }
        z = found;
    }
    const McMasterRow& m = mcmaster[z - 1];
    // Edge order in the table is K, L1, L2, L3, M.
    const float ek = m.edge[0], el1 = m.edge[1], el2 = m.edge[2], el3 = m.edge[3], em = m.edge[4];

    // A negative energy skips all cross-sections and fills only the element's properties, with
    // code untouched.
    if (energy >= 0) {
        if (energy == 0) {
            code = 1;
            return say(messages, "**can not calculate for zero energy**");
        }
        for (float edge : {ek, el1, em})
            if (edge - 0.001f < energy && energy < edge) {
                code = 6;
                say(messages, "**energy at the middle of edge using pre-edge fit results may be wrong**");
                break;
            }
        // The compilation holds no fit for some regions (below K for H to
        // Ne, between M and L3 for Z < 30 (below L3 where there is no M
        // edge), below M for Z < 61): its coefficients there are all 0, which
        // would give 1 barn.  No cross-section there.
        const float* a;
        const char* none;
        float div = 1.0f;
        if (energy >= ek) {
            a = m.ak;
            none = "**no McMaster data above the K edge**";
        } else if (energy >= el3) {
            a = m.al;
            none = "**no McMaster data below the K edge for Z < 11**";
            if (energy < el2) div = lj1 * lj2;
            else if (energy < el1) div = lj1;
        } else if (energy >= em) {
            a = m.am;
            none = "**no McMaster data between the M and L3 edges for Z < 30**";
        } else {
            a = m.an;
            none = "**no McMaster data below the M edge for Z < 61**";
        }
        if (no_fit(a)) {
            code = 5;
            return say(messages, none);
        }
        const float lne = std::log(energy);
        float photo = fit(a, lne);
        if (div != 1.0f) photo /= div;
        const float coh = fit(m.coh, lne), inc = fit(m.cih, lne);
        const float total = photo + coh + inc;
        xsec[0] = photo;
        xsec[1] = coh;
        xsec[2] = inc;
        xsec[3] = total;
        // Computed before any unit change, so xsec[5] is density × total / cf whatever unit is
        // asked.
        xsec[5] = m.den * total / m.cf;
        if (unit == 'C' || unit == 'c')
            for (int i = 0; i < 4; ++i) xsec[i] /= m.cf;
    }
    // These properties are written even when no cross-section was computed.
    xsec[4] = m.cf;
    xsec[6] = m.atwt;
    xsec[7] = m.den;
    // For z ≤ 26, xsec[8] keeps whatever the caller put there.
    if (z > 26) xsec[8] = lj2;
    xsec[9] = m.lj3;
    for (int i = 0; i < 5; ++i) edges[i] = m.edge[i];
    for (int i = 0; i < 4; ++i) edges[5 + i] = m.line[i];
    yields[0] = m.fek;
    for (int i = 0; i < 3; ++i) yields[1 + i] = m.fel[i];
}

std::optional<float> cross(int z, float energy_ev) {
    std::string name = "  ";
    float xsec[10] = {}, edges[9] = {}, yields[4] = {};
    int code = 0;
    // mucal takes keV; a blank name makes z choose the element, and unit 'C' returns the
    // cross-sections in xsec[0..3] divided by cf.
    mucal(energy_ev / 1000.0f, name, z, 'C', xsec, edges, yields, true, code);
    // Code 6 is only the near-edge warning, so its result is kept.
    if (code != 0 && code != 6) return std::nullopt;
    // A negative energy leaves code at 0 and xsec[3] at 0, so it has to be rejected here.
    if (energy_ev < 0) return std::nullopt;  // no cross-section below zero energy
    return xsec[3];
}

float eedge(int z, int edge) {
    // Out-of-range z or edge index returns 0 rather than indexing eed.
    if (z < 1 || z > 100 || edge < 1 || edge > 4) return 0;
    return eed[z - 1][edge - 1];
}

float amass(int z) {
    // Outside 1..104 the mass is 0.
    if (z < 1 || z > 104) return 0;
    return atomic_mass[z - 1];
}

}  // namespace korva::bertz
