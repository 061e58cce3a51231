# Shared build helpers.
include(GoogleTest)

set(NTX_TEST_WRAPPER ${CMAKE_SOURCE_DIR}/cmake/run-test.sh)

# ntx_add_test(<name> LABEL <component> SOURCES <files...> LIBS <targets...>
#              [TIMEOUT <s>] [SERIAL])
# One GoogleTest executable; every test case in it carries the component label
# and runs with its own fresh machine and user roots. SERIAL runs its cases
# alone, for tests whose real peer programs must keep pace with them.
function(ntx_add_test name)
  cmake_parse_arguments(T "SERIAL" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "ntx_add_test(${name}): LABEL is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    CROSSCOMPILING_EMULATOR ${NTX_TEST_WRAPPER})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} RUN_SERIAL ${T_SERIAL})
endfunction()

# ntx_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(ntx_add_benchmark name)
  if(NOT NTX_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
