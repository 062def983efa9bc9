# Signal files, signal synthesis, theoretical absorption and the model deck.
set(_model_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(fitmodel_model_tests
  ${_model_dir}/test_model_synth.cpp
  ${_model_dir}/test_model_theory.cpp
)
find_package(Eigen3 REQUIRED NO_MODULE)
target_link_libraries(fitmodel_model_tests PRIVATE korva_fitmodel korva_testsupport GTest::gtest_main Eigen3::Eigen)
target_include_directories(fitmodel_model_tests PRIVATE ${_model_dir})
gtest_discover_tests(fitmodel_model_tests DISCOVERY_TIMEOUT 60)

# The reader on files written by KORVA's own signal-file writer.
if(TARGET korva_driver)
  add_executable(fitmodel_sigread_tests ${_model_dir}/test_model_sigread.cpp)
  target_link_libraries(fitmodel_sigread_tests PRIVATE korva_fitmodel korva_driver korva_testsupport GTest::gtest_main)
  target_include_directories(fitmodel_sigread_tests PRIVATE ${_model_dir})
  gtest_discover_tests(fitmodel_sigread_tests DISCOVERY_TIMEOUT 60)
endif()

# Round trip through the programs: KORVA's signal files, a spectrum from an
# independent forward model, TAMREL's fit.
if(TARGET tamrel AND TARGET korva)
  add_executable(fit_roundtrip_tests ${_model_dir}/test_model_roundtrip.cpp)
  target_link_libraries(fit_roundtrip_tests PRIVATE korva_testsupport GTest::gtest_main Eigen3::Eigen)
  target_compile_definitions(fit_roundtrip_tests PRIVATE
    TAMREL_BIN="$<TARGET_FILE:tamrel>"
    KORVA_BIN="$<TARGET_FILE:korva>"
    KORVA_EXAMPLE_DIR="${_model_dir}/../../examples/korva")
  add_dependencies(fit_roundtrip_tests tamrel korva)
  gtest_discover_tests(fit_roundtrip_tests DISCOVERY_TIMEOUT 60)
endif()
