#pragma once
#include "../testing/korva_test.h"
