// The bound check as a build with NDEBUG sees it: this unit defines NDEBUG
// before the header and instantiates no table, and hands the expansion of
// the check to the test beside it.
#define NDEBUG 1
#include <string_view>

#include "common/onebased.h"

#define KORVA_TEST_STR2(x) #x
#define KORVA_TEST_STR(x) KORVA_TEST_STR2(x)

namespace {
std::string_view unchecked_form_text() { return KORVA_TEST_STR(KORVA_INDEX_CHECK(false, "table", 0, 1)); }
}  // namespace

std::string_view unchecked_form();
std::string_view unchecked_form() { return unchecked_form_text(); }
