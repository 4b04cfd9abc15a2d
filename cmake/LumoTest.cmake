# The test executables share one precompiled GoogleTest header: every test
# source includes it, and reading it was about a fifth of the compile time of
# a test source in the sanitizer build. It is built once, in lumo_test_pch,
# with the flags a test executable gets (position-independent executable
# code, threads, the tests' optimisation) and nothing of their own
# definitions, which come on top where a test uses them. With clang only:
# g++ 12 reports false -Warray-bounds warnings inside the standard headers
# when they come through its precompiled header.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(LUMO_TEST_PCH_DEFAULT ON)
else()
  set(LUMO_TEST_PCH_DEFAULT OFF)
endif()
set(LUMO_TEST_PCH ${LUMO_TEST_PCH_DEFAULT} CACHE BOOL "Precompile GoogleTest's header for the test executables")
if(LUMO_TEST_PCH)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/lumo_test_pch.cpp CONTENT "// The precompiled header's own unit.\n")
  add_library(lumo_test_pch OBJECT ${CMAKE_BINARY_DIR}/lumo_test_pch.cpp)
  set_target_properties(lumo_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF UNITY_BUILD OFF)
  target_compile_options(lumo_test_pch PRIVATE -fPIE -pthread $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0>
                         $<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>)
  target_link_libraries(lumo_test_pch PRIVATE GTest::gtest)
  # With GoogleTest, the standard headers the tests use most and the platform
  # layer's core, which the screens' tests all read.
  set(lumo_test_pch_headers <gtest/gtest.h> <algorithm> <atomic> <chrono> <condition_variable> <cstdio> <cstdlib>
      <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex> <random> <set> <sstream> <string>
      <thread> <vector> ${LUMO_PCH_PLATFORM_HEADERS})
  target_precompile_headers(lumo_test_pch PRIVATE ${lumo_test_pch_headers})
  # ccache keeps the results of sources built with a precompiled header only
  # when told that the header's definitions and time stamps may be taken as
  # they are (its content is hashed all the same).
  if(CCACHE_PROGRAM)
    set(LUMO_TEST_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CCACHE_PROGRAM})
    set_target_properties(lumo_test_pch PROPERTIES CXX_COMPILER_LAUNCHER "${LUMO_TEST_LAUNCHER}")
  endif()
endif()

# Test executables built as unity builds (with LUMO_UNITY), so many sources to
# a unit: a test source spends most of its time reading the same headers and
# instantiating the same templates as its neighbours. A source of these
# executables keeps its file-local names (fixtures, fakes, helpers, macros)
# apart from its neighbours'.
set(LUMO_UNITY_TESTS app_shell_test widgets_test platform_ui_test logic_catalogue_test app_browse_test app_account_test player_screen_test player_control_test common_test egm_test player_engine_test platform_foundation_test engine_test logic_core_test logic_local_test
    app_local_test app_detail_test app_transfer_test app_search_test app_stack_test player_panels_test
    framework_test service_test logic_test service_ui_test platform_media_test platform_app_test platform_store_test platform_gfx_test)
set(LUMO_UNITY_TEST_BATCH_SIZE 8)

# lumo_register_test(<executable> <library> <dir>): links GoogleTest, gives the test its
# data folder and registers each of its suites with CTest as one test
# "<executable>.<Suite>", labelled with the library's name. A suite's tests run
# in one process: a process start (and a test world's set-up) is paid once per
# suite rather than once per test, which is most of the tests' time under the
# sanitizers. A test is taken for hung after 300 s, or after
# LUMO_TEST_TIMEOUT_<executable> seconds where that is set (for tests whose own
# bounds add up to more), or LUMO_TEST_TIMEOUT_<executable>.<Suite> for one
# suite's tests; a suite after that times its number of tests, at most 20
# minutes (or one test's time where that is more). The executables of each
# library are listed in the global property LUMO_TESTS_<library>.
function(lumo_register_test name lib dir)
  target_link_libraries(${name} PRIVATE ${lib} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE LUMO_TEST_DATA_DIR="${dir}/data" LUMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  # In an optimised build the tests' own sources are not optimised: they
  # only drive the libraries, which keep the build's flags; at -O3 they took
  # more than half of that build's compile time, and at -O1 still a quarter
  # more than unoptimised.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O0>)
  # The executables listed in LUMO_UNITY_TESTS are unity builds, like the
  # libraries: their sources keep their file-local names unique. The others
  # are compiled file by file, with the shared header below.
  if(LUMO_UNITY AND name IN_LIST LUMO_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LUMO_UNITY_TEST_BATCH_SIZE})
    # A fixture in a source's anonymous namespace is the base of its tests'
    # classes; GCC warns of that when the source is included into a unit
    # rather than compiled itself, though the code is the same either way.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  else()
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  endif()
  if(LUMO_TEST_PCH)
    # Some libraries' flags bring -pthread to their tests: all tests compile
    # with it, as the shared header does.
    target_compile_options(${name} PRIVATE -pthread)
    target_precompile_headers(${name} REUSE_FROM lumo_test_pch)
    if(LUMO_TEST_LAUNCHER)
      set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${LUMO_TEST_LAUNCHER}")
    endif()
  endif()
  set(timeout 300)
  if(DEFINED LUMO_TEST_TIMEOUT_${name})
    set(timeout ${LUMO_TEST_TIMEOUT_${name}})
  endif()
  # Suites whose tests may take longer than the executable's other tests:
  # LUMO_TEST_TIMEOUT_<executable>.<Suite> seconds for one test.
  get_cmake_property(vars VARIABLES)
  set(suite_timeouts "")
  foreach(var IN LISTS vars)
    if(var MATCHES "^LUMO_TEST_TIMEOUT_${name}\\.([A-Za-z0-9_/]+)$")
      string(APPEND suite_timeouts "set(LUMO_SUITE_TIMEOUT_${name}.${CMAKE_MATCH_1} ${${var}})\n")
    endif()
  endforeach()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(LUMO_SUITES_EXE [==[$<TARGET_FILE:${name}>]==])
set(LUMO_SUITES_TARGET [==[${name}]==])
set(LUMO_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(LUMO_SUITES_FILE [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake]==])
set(LUMO_SUITES_LABEL [==[${lib}]==])
set(LUMO_SUITES_TIMEOUT ${timeout})
set(LUMO_SUITES_COSTS [==[${CMAKE_SOURCE_DIR}/cmake/test_costs.txt]==])
${suite_timeouts}include([==[${CMAKE_SOURCE_DIR}/cmake/LumoTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  set_property(GLOBAL APPEND PROPERTY LUMO_TESTS_${lib} ${name})
  set_property(GLOBAL APPEND PROPERTY LUMO_TEST_EXECUTABLES ${name})
endfunction()

# lumo_links_to(<out> <target> <library>): TRUE in <out> when <target> links
# <library>, directly or through the libraries it links.
function(lumo_links_to out target library)
  set(seen "")
  set(queue ${target})
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL library)
      set(found TRUE)
      break()
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(usage ${t} INTERFACE_LINK_LIBRARIES)
    if(usage)
      list(APPEND links ${usage})
    endif()
    foreach(l IN LISTS links)
      if(l MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(l ${CMAKE_MATCH_1})
      endif()
      if(NOT l MATCHES "\\$<")
        list(APPEND queue ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# In the sanitizer build, the test executables that link the GL library (the
# ones linking lumo_platform_media) get the address sanitizer's options of
# src/test_support/gl_driver_options.cpp, which step around a fault of the
# runtime with Mesa's driver; the other executables keep the defaults. Called
# once every target is defined.
function(lumo_add_gl_driver_options)
  if(NOT LUMO_SANITIZE OR NOT TARGET lumo_platform_media)
    return()
  endif()
  get_property(tests GLOBAL PROPERTY LUMO_TEST_EXECUTABLES)
  set(count 0)
  foreach(test IN LISTS tests)
    lumo_links_to(links ${test} lumo_platform_media)
    if(links)
      target_sources(${test} PRIVATE ${CMAKE_SOURCE_DIR}/src/test_support/gl_driver_options.cpp)
      set_source_files_properties(${CMAKE_SOURCE_DIR}/src/test_support/gl_driver_options.cpp
                                  TARGET_DIRECTORY ${test} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON
                                  SKIP_PRECOMPILE_HEADERS ON)
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  message(STATUS "Test executables given the GL driver's sanitizer options: ${count}")
endfunction()

# lumo_add_tests(<library> <dir>): one GoogleTest executable for every
# *_test.cpp in <dir>, linked with <library> and named after it (lumo_engine:
# engine_test), so that the folder's tests link once. Returns its name in
# LUMO_TESTS_TARGET.
function(lumo_add_tests lib dir)
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  string(REGEX REPLACE "^lumo_" "" name "${lib}_test")
  add_executable(${name} ${test_sources})
  lumo_register_test(${name} ${lib} ${dir})
  set(LUMO_TESTS_TARGET ${name} PARENT_SCOPE)
endfunction()

# lumo_add_test_suite(<name> <library> <dir>): one GoogleTest executable
# <name> built from every .cpp in <dir>, so that a whole folder's tests link
# once (linking is the slow step under the sanitizers).
function(lumo_add_test_suite name lib dir)
  file(GLOB test_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_executable(${name} ${test_sources})
  lumo_register_test(${name} ${lib} ${dir})
endfunction()

# lumo_add_script_tests(<prefix> <library> <dir>): each headless script
# <dir>/NAME.script becomes the CTest test "<prefix>_script.NAME", labelled
# with the library's name: the script runner of src/test_support starts the
# demo catalogue service, runs `lumo --headless --service ... --script
# NAME.script --snapshot-dir ...` against it in a scratch LUMO_HOME and
# passes on lumo's exit status. The snapshots are kept under the build tree's
# script_snapshots/<prefix>/NAME/ (CI artefacts, never compared).
# Each launch of a script ("#launch again" starts another) has its own time
# limit in the runner, so the test's limit grows with its launches.
function(lumo_add_script_tests prefix lib dir)
  file(GLOB scripts CONFIGURE_DEPENDS ${dir}/*.script)
  foreach(script IN LISTS scripts)
    get_filename_component(name ${script} NAME_WE)
    set(shots ${CMAKE_BINARY_DIR}/script_snapshots/${prefix}/${name})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script} ${CMAKE_SOURCE_DIR}/cmake/test_costs.txt)
    file(STRINGS ${script} again REGEX "^#launch again$")
    list(LENGTH again relaunches)
    math(EXPR timeout "300 * (${relaunches} + 1)")
    add_test(NAME ${prefix}_script.${name}
             COMMAND lumo_script_runner $<TARGET_FILE:lumo> ${script} ${shots})
    # Started among the dearest tests by their measured time (a script
    # launches the whole application, at least a minute under the sanitizers).
    set(cost 60)
    file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/test_costs.txt cost_line REGEX "^${prefix}_script\\.${name} ")
    if(cost_line MATCHES " ([0-9.]+)$")
      set(cost ${CMAKE_MATCH_1})
    endif()
    set_tests_properties(${prefix}_script.${name} PROPERTIES LABELS ${lib} TIMEOUT ${timeout} COST ${cost})
  endforeach()
endfunction()
