// bertz: X-ray absorption of a sample from its chemical formula, its
// measurable absorption edges and the optimal sample for each.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/frame.h"
#include "common/held.h"

namespace korva::bertz {

// ---------------------------------------------------------------- elements

// Cross-sections of one element at one energy (keV) from the McMaster fits.
// `name` (two characters) and `z` are in and out; unit 'C' (either case)
// gives cm2/g, anything else barn/atom.  xsec: photoelectric, coherent,
// incoherent, total, conversion factor, linear absorption coefficient,
// atomic weight, density, L2 jump ratio, L3 jump ratio.  edges: K, L1, L2,
// L3, M, K-alpha, K-beta, L-alpha, L-beta (keV).  yields: K, L1, L2, L3.
// `code` is set only when a condition occurs (see mucal.cpp).
void mucal(float energy, std::string& name, int& z, char unit, float xsec[10], float edges[9],
           float yields[4], bool messages, int& code);

// Total mass attenuation (cm2/g) of element z at an energy in eV; nothing
// when the compilation has no cross-section there (mucal prints why).
std::optional<float> cross(int z, float energy_ev);

float eedge(int z, int edge);  // edge 1..4 = K, L1, L2, L3 (eV); 0 outside Z 1..100
float amass(int z);            // atomic mass; 0 outside Z 1..104
void upcase(std::string& text);

// ---------------------------------------------------------------- formula

constexpr int NEL_ = 20;  // element entries of a formula

struct Formula {
    int n = 0;
    std::string sym[NEL_];  // two characters, as in the symbol table
    int z[NEL_] = {};
    int count[NEL_] = {};
    float mass[NEL_] = {};
    float frac[NEL_] = {};  // weight fractions
    int order[NEL_] = {};   // entries by decreasing Z (0-based)
};

// Position (1..100) of a two-character symbol in the symbol table (the last
// match), 0 when absent.
int syat(const std::string& sym2);

// Parses the formula word of a 40-character card.  Error stops: a symbol not
// in the table (" symbol not recognized"), more than NEL_ entries, a word
// that reaches column 38 or holds no element.
void idcomp(const std::string& text40, Formula& f);

// The density of the table entry with the same composition, or 0.
float denstab(const Formula& f);

// ---------------------------------------------------------------- optimum

// The report files of the optimum (held once an optimum is reported) and
// the plot file of every edge: their text is gathered while the run goes on
// and written only once every card has been read and checked, so that a
// deck that stops on a later card leaves no file.
struct Reports {
    HeldOutput f16, f10;
    std::vector<HeldOutput> plots;
    HeldOutput scan;  // the absorption scan (fort.49), written last
    void write();
};

struct Optimum {
    float jump = 0, mass_thickness = 0, thickness = 0;
};

// The optimal sample at one edge: reports to fort.16 and fort.10, the
// tolerance contours into the plot file `file`.
Optimum optisam(const std::string& file, const std::string& title, float c, float sm, float sp, float rho,
                Reports& rep);

// The optimal jump alone: the fixed point of
// J = (1 + exp(-(c + (1 + r) J) / 2)) / (1 + r), from 0.
float optimal_jump(float c, float r);

}  // namespace korva::bertz
