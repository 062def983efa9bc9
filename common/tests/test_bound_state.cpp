// A bound run state: the default until a scope binds one, nested scopes
// restore the binding before them, each type has its own binding.
#include <gtest/gtest.h>

#include "common/bound_state.h"

namespace {

struct RunA { int v = 1; };
struct RunB { int v = 2; };

TEST(BoundState, ScopesNestAndRestoreAndEachTypeHasItsOwn) {
    RunA& own = korva::BoundState<RunA>::current();
    EXPECT_EQ(&korva::BoundState<RunA>::current(), &own);  // one default for the process
    RunA outer, inner;
    {
        const korva::BoundState<RunA>::Scope s1(outer);
        EXPECT_EQ(&korva::BoundState<RunA>::current(), &outer);
        {
            const korva::BoundState<RunA>::Scope s2(inner);
            EXPECT_EQ(&korva::BoundState<RunA>::current(), &inner);
            EXPECT_EQ(korva::BoundState<RunB>::current().v, 2);  // B is not bound by A's scope
        }
        EXPECT_EQ(&korva::BoundState<RunA>::current(), &outer);
    }
    EXPECT_EQ(&korva::BoundState<RunA>::current(), &own);
}

}  // namespace
