# lumo_register_test(<executable> <library> <dir>): links GoogleTest, gives the test its
# data folder and registers each of its suites with CTest as one test
# "<executable>.<Suite>", labelled with the library's name. A suite's tests run
# in one process: a process start (and a test world's set-up) is paid once per
# suite rather than once per test, which is most of the tests' time under the
# sanitizers. A test is taken for hung after 300 s, or after
# LUMO_TEST_TIMEOUT_<executable> seconds where that is set (for tests whose own
# bounds add up to more); a suite after that times its number of tests, at
# most 20 minutes. The executables of each library are listed in the global
# property LUMO_TESTS_<library>.
function(lumo_register_test name lib dir)
  target_link_libraries(${name} PRIVATE ${lib} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE LUMO_TEST_DATA_DIR="${dir}/data" LUMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # In an optimised build the tests' own sources are optimised lightly: they
  # only drive the libraries, which keep the build's flags, and at -O3 they
  # took more than half of that build's compile time.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
  set(timeout 300)
  if(DEFINED LUMO_TEST_TIMEOUT_${name})
    set(timeout ${LUMO_TEST_TIMEOUT_${name}})
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(LUMO_SUITES_EXE [==[$<TARGET_FILE:${name}>]==])
set(LUMO_SUITES_TARGET [==[${name}]==])
set(LUMO_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(LUMO_SUITES_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
set(LUMO_SUITES_LABEL [==[${lib}]==])
set(LUMO_SUITES_TIMEOUT ${timeout})
include([==[${CMAKE_SOURCE_DIR}/cmake/LumoTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  set_property(GLOBAL APPEND PROPERTY LUMO_TESTS_${lib} ${name})
endfunction()

# lumo_add_tests(<library> <dir>): one GoogleTest executable per *_test.cpp in
# <dir>, linked with <library>.
function(lumo_add_tests lib dir)
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    lumo_register_test(${name} ${lib} ${dir})
  endforeach()
endfunction()

# lumo_add_test_suite(<name> <library> <dir>): one GoogleTest executable
# <name> built from every .cpp in <dir>, so that a whole folder's tests link
# once (linking is the slow step under the sanitizers).
function(lumo_add_test_suite name lib dir)
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_executable(${name} ${test_sources})
  lumo_register_test(${name} ${lib} ${dir})
endfunction()
