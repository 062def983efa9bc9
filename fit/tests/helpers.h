// Small builders of fit states for the tests.
#pragma once
#include <sstream>
#include <string>

#include "fit/fitmodel/routines.h"
#include "fit/fitmodel/state.h"

namespace fit_test {

// Owns the card stream a routine reads from.
template <class Ed>
struct Cards {
    std::istringstream ss;
    korva::CardReader rd{ss};
    explicit Cards(korva::fit::FitState<Ed>& st, const std::string& text = "") : ss(text) { st.in = &rd; }
};

}  // namespace fit_test
