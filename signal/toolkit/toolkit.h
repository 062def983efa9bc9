// The spherical-wave scattering toolkit: everything in one include.
#pragma once
#include "tkbase.h"
#include "coupling.h"
#include "hankel_legendre.h"
#include "cproducts.h"
#include "propagators.h"
#include "recursion.h"
#include "geometry4.h"
#include "phase_paths.h"
