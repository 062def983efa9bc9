// The spherical-wave scattering toolkit: everything in one include.
#pragma once
#include "signal/toolkit/tkbase.h"
#include "signal/toolkit/coupling.h"
#include "signal/toolkit/hankel_legendre.h"
#include "signal/toolkit/cproducts.h"
#include "signal/toolkit/propagators.h"
#include "signal/toolkit/recursion.h"
#include "signal/toolkit/geometry4.h"
#include "signal/toolkit/phase_paths.h"
