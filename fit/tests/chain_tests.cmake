# The bundled example from end to end: korva's signal files, then tamrel's
# fit of the measured Ge spectrum.
set(_chain_dir ${CMAKE_CURRENT_LIST_DIR})
if(TARGET tamrel AND TARGET korva)
  add_executable(chain_example_tests ${_chain_dir}/test_chain_example.cpp)
  target_link_libraries(chain_example_tests PRIVATE korva_testsupport GTest::gtest_main)
  target_compile_definitions(chain_example_tests PRIVATE
    TAMREL_BIN="$<TARGET_FILE:tamrel>"
    KORVA_BIN="$<TARGET_FILE:korva>"
    CHAIN_EXAMPLE_DIR="${_chain_dir}/../../examples/chain")
  add_dependencies(chain_example_tests tamrel korva)
  gtest_discover_tests(chain_example_tests DISCOVERY_TIMEOUT 60)
endif()
