# The one way a test program is declared:
#
#   korva_add_test(<name>
#     SOURCES <files...>          the test sources (required)
#     [LIBS <targets...>]         libraries beyond the test support and gtest_main
#     [PROGRAMS <targets...>]     programs the tests run; each path reaches the
#                                 code as <PROGRAM>_BIN (tamrel -> TAMREL_BIN)
#                                 and the programs are built first
#     [DEFS <NAME=value...>]      further compile definitions (fixture folders)
#     [PROPERTIES <prop value...>] test properties of every discovered case
#     [WHOLE_SUITES <suites...>]  suites registered as one test each
#     [NO_PRETTY_VALUES])         name parameterised cases without their values
#
# The executable links korva_testsupport and GTest::gtest_main and its cases
# are registered one by one with gtest_discover_tests: every case runs in a
# process of its own.  A suite with an expensive one-off set-up (a program
# run shared by its cases) is named in WHOLE_SUITES instead: it is one test,
# <Suite>.WholeSuite, whose cases share one process and so the set-up.
function(korva_add_test name)
  cmake_parse_arguments(T "NO_PRETTY_VALUES" "" "SOURCES;LIBS;PROGRAMS;DEFS;PROPERTIES;WHOLE_SUITES" ${ARGN})
  if(NOT T_SOURCES)
    message(FATAL_ERROR "korva_add_test(${name}): no SOURCES")
  endif()
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "korva_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} korva_testsupport GTest::gtest_main)
  foreach(program IN LISTS T_PROGRAMS)
    string(TOUPPER ${program} upper)
    target_compile_definitions(${name} PRIVATE ${upper}_BIN="$<TARGET_FILE:${program}>")
  endforeach()
  if(T_PROGRAMS)
    add_dependencies(${name} ${T_PROGRAMS})
  endif()
  if(T_DEFS)
    target_compile_definitions(${name} PRIVATE ${T_DEFS})
  endif()
  set(discover DISCOVERY_TIMEOUT 120)
  if(T_NO_PRETTY_VALUES)
    list(APPEND discover NO_PRETTY_VALUES)
  endif()
  if(T_PROPERTIES)
    list(APPEND discover PROPERTIES ${T_PROPERTIES})
  endif()
  if(T_WHOLE_SUITES)
    set(exclude "")
    foreach(suite IN LISTS T_WHOLE_SUITES)
      string(APPEND exclude ":${suite}.*")
      add_test(NAME ${suite}.WholeSuite COMMAND ${name} --gtest_filter=${suite}.*)
      # A suite name that matches nothing must fail, not pass with no case run.
      set_tests_properties(${suite}.WholeSuite PROPERTIES
                           FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests")
      if(T_PROPERTIES)
        set_tests_properties(${suite}.WholeSuite PROPERTIES ${T_PROPERTIES})
      endif()
    endforeach()
    string(SUBSTRING "${exclude}" 1 -1 exclude)
    list(APPEND discover TEST_FILTER "-${exclude}")
  endif()
  gtest_discover_tests(${name} ${discover})
endfunction()
