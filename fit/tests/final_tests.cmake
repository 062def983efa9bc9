# The final call from end to end: report, parameter file and peak files.
set(_final_dir ${CMAKE_CURRENT_LIST_DIR})
if(TARGET tamrel AND TARGET korva_driver)
  add_executable(final_call_tests ${_final_dir}/test_final_call.cpp)
  target_link_libraries(final_call_tests PRIVATE korva_driver korva_testsupport GTest::gtest_main)
  target_compile_definitions(final_call_tests PRIVATE
    TAMREL_BIN="$<TARGET_FILE:tamrel>"
    GOLDEN_DIR="${_final_dir}/golden/final")
  add_dependencies(final_call_tests tamrel)
  gtest_discover_tests(final_call_tests DISCOVERY_TIMEOUT 60)
endif()
