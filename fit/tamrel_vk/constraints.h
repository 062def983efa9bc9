// tamrel_vk's constraint formulas as the shared driver sees them.
#pragma once
#include "fit/tamrel/driver.h"
#include "fit/tamrel_vk/formula.h"

namespace korva::tamrel_vk {

class Constraints : public korva::tamrel::ConstraintHook {
public:
    // Starting from an empty Formule means no formula of an earlier read outlives a deck with
    // fewer constraints.
    void read(const korva::Deck& deck, int n) override {
        f_ = Formule{};
        read_frm(deck, n, f_);
    }
    // j counts from 1, and the parameter operands of formula j are read from xval.
    double value(int j, const double* xval) const override {
        return formula(f_.text[j - 1], f_.len[j - 1], xval);
    }
    // The stored text is cut to the length read_frm kept for it.
    std::string text(int j) const override { return f_.text[j - 1].substr(0, static_cast<size_t>(f_.len[j - 1])); }
    const Formule& formulas() const { return f_; }

private:
    Formule f_;
};

using VkDriver = korva::tamrel::FitDriver<korva::fit::VkEd>;

}  // namespace korva::tamrel_vk
