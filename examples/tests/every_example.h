// Every program's example, for the tests that run all fourteen programs
// (their targets name every program, so every *_BIN is defined).
#pragma once
#include <vector>

#include "examples/tests/example_runs.h"

namespace korva_examples {

// Every program's example, as a user runs it (the fits after the korva deck
// that makes their signal files).
inline const std::vector<Example>& every_example() {
    static const std::vector<Example> all = {
        {"korva", KORVA_BIN, "korva", "deck", "", ""},
        {"tamrel", TAMREL_BIN, "chain", "tamrel.deck", "", "korva.deck"},
        {"tamrel_vk", TAMREL_VK_BIN, "tamrel_vk", "tamrel_vk.deck", "", "korva.deck"},
        {"solba", SOLBA_BIN, "solba", "solba.deck", "", ""},
        {"quom", QUOM_BIN, "quom", "quom.deck", "", ""},
        {"tasbin", TASBIN_BIN, "tasbin", "cu.deck", "", ""},
        {"wolpes", WOLPES_BIN, "wolpes", "deck", "", ""},
        {"ribolt", RIBOLT_BIN, "ribolt", "ribolt.deck", "", ""},
        {"nemrol", NEMROL_BIN, "nemrol", "nemrol.deck", "", ""},
        {"kivru", KIVRU_BIN, "kivru", "kivru.deck", "", ""},
        {"dunev", DUNEV_BIN, "dunev", "deck", "", ""},
        {"bertz", BERTZ_BIN, "bertz", "deck", "", ""},
        {"zendri", ZENDRI_BIN, "zendri", "", "cu.phs", ""},
        {"zendri_gp", ZENDRI_GP_BIN, "zendri", "", "cu.phs", ""},
    };
    return all;
}

}  // namespace korva_examples
