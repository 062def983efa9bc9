#include "common.h"
TEST(Run, Placeholder) { SUCCEED(); }
