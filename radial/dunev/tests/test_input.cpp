#include "common.h"
TEST(Input, Placeholder) { SUCCEED(); }
