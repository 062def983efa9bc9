# The outside libraries, found once for the whole tree (imported targets
# found here are visible in every folder below).  Each is a Debian package
# listed in scripts/install-deps.sh.
find_package(GTest REQUIRED)                 # googletest
find_package(Boost REQUIRED)                 # libboost-dev: Boost.Math (headers)
find_package(GSL REQUIRED)                   # libgsl-dev
find_package(Eigen3 3.3 REQUIRED NO_MODULE)  # libeigen3-dev
find_package(Threads REQUIRED)

# libcerf (libcerf-dev) has no CMake package: an imported target of our own.
# It is a test oracle only (Faddeeva and Voigt functions).
find_path(CERF_INCLUDE_DIR cerf.h REQUIRED)
find_library(CERF_LIBRARY cerf REQUIRED)
add_library(Cerf::cerf UNKNOWN IMPORTED)
set_target_properties(Cerf::cerf PROPERTIES
  IMPORTED_LOCATION "${CERF_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${CERF_INCLUDE_DIR}")
