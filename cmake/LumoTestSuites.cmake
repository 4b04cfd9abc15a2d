# Run by CTest before the tests (see lumo_register_test): lists the suites of
# one GoogleTest executable and registers one test per suite, which runs that
# suite's tests in one process. The list is made again whenever the
# executable, the suites' times or this script is newer than it (a list made
# by an earlier form of the script may register the suites otherwise).
#
# Set by the caller: LUMO_SUITES_EXE, LUMO_SUITES_TARGET, LUMO_SUITES_DIR (the
# working directory), LUMO_SUITES_FILE (the generated list), LUMO_SUITES_LABEL,
# LUMO_SUITES_TIMEOUT (seconds for one test of the executable) and
# LUMO_SUITE_TIMEOUT_<executable>.<Suite> (seconds for one test of that
# suite, where set), LUMO_SUITES_COSTS (the file of the suites' measured
# times).

if(NOT EXISTS "${LUMO_SUITES_EXE}")
  # Not built: a test that fails and says so.
  add_test("${LUMO_SUITES_TARGET}.NOT_BUILT" "${LUMO_SUITES_EXE}")
  return()
endif()

if(NOT EXISTS "${LUMO_SUITES_FILE}" OR "${LUMO_SUITES_EXE}" IS_NEWER_THAN "${LUMO_SUITES_FILE}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${LUMO_SUITES_FILE}"
   OR (EXISTS "${LUMO_SUITES_COSTS}" AND "${LUMO_SUITES_COSTS}" IS_NEWER_THAN "${LUMO_SUITES_FILE}"))
  # The suites' times of the last measurement (cmake/test_costs.txt): CTest
  # starts the dearest first, so that a long suite does not start last and run
  # alone. Its own records of later runs take over where it has them.
  if(EXISTS "${LUMO_SUITES_COSTS}")
    file(STRINGS "${LUMO_SUITES_COSTS}" cost_lines REGEX "^${LUMO_SUITES_TARGET}\\.")
    foreach(line IN LISTS cost_lines)
      if(line MATCHES "^([^ ]+) +([0-9.]+)$")
        set("cost_${CMAKE_MATCH_1}" ${CMAKE_MATCH_2})
      endif()
    endforeach()
  endif()
  execute_process(COMMAND "${LUMO_SUITES_EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${LUMO_SUITES_DIR}"
                  TIMEOUT 60
                  OUTPUT_VARIABLE listing
                  ERROR_VARIABLE listing_errors
                  RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    # Listing failed: the executable is registered whole, so that running it
    # shows why.
    set(script "add_test([==[${LUMO_SUITES_TARGET}.ALL]==] [==[${LUMO_SUITES_EXE}]==])\n")
    string(APPEND script "set_tests_properties([==[${LUMO_SUITES_TARGET}.ALL]==] PROPERTIES "
                         "WORKING_DIRECTORY [==[${LUMO_SUITES_DIR}]==] LABELS [==[${LUMO_SUITES_LABEL}]==])\n")
    file(WRITE "${LUMO_SUITES_FILE}" "${script}")
  else()
    # Suite lines start in the first column and end with "." (a comment may
    # follow for typed suites); test lines are indented. Disabled suites and
    # tests do not run and are not counted.
    string(REPLACE ";" "," listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(suites "")
    set(suite "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
        set(suite "${CMAKE_MATCH_1}")
        if(suite MATCHES "(^|/)DISABLED_")
          set(suite "")
        endif()
      elseif(NOT suite STREQUAL "" AND line MATCHES "^  ([A-Za-z0-9_/]+)")
        if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
          # Counted under the executable's name: CTest reads the lists of
          # several executables in one scope, and a suite of the same name in
          # another executable must not hide this one.
          set(count "count_${LUMO_SUITES_TARGET}.${suite}")
          if(NOT DEFINED "${count}")
            set("${count}" 0)
            list(APPEND suites "${suite}")
          endif()
          math(EXPR "${count}" "${${count}} + 1")
        endif()
      endif()
    endforeach()
    set(script "")
    foreach(suite IN LISTS suites)
      # A suite may take as long as its tests' bounds together, but a hung
      # suite is given up after 20 minutes unless one test may take longer.
      set(one ${LUMO_SUITES_TIMEOUT})
      if(DEFINED "LUMO_SUITE_TIMEOUT_${LUMO_SUITES_TARGET}.${suite}")
        set(one ${LUMO_SUITE_TIMEOUT_${LUMO_SUITES_TARGET}.${suite}})
      endif()
      math(EXPR timeout "${one} * ${count_${LUMO_SUITES_TARGET}.${suite}}")
      set(cap 1200)
      if(one GREATER cap)
        set(cap ${one})
      endif()
      if(timeout GREATER cap)
        set(timeout ${cap})
      endif()
      set(test "${LUMO_SUITES_TARGET}.${suite}")
      string(APPEND script "add_test([==[${test}]==] [==[${LUMO_SUITES_EXE}]==] [==[--gtest_filter=${suite}.*]==])\n")
      # A suite not measured yet is put among the longer ones (20 s), so that a
      # new long suite does not start last.
      set(cost " COST 20")
      if(DEFINED "cost_${test}")
        set(cost " COST ${cost_${test}}")
      endif()
      string(APPEND script "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY "
                           "[==[${LUMO_SUITES_DIR}]==] TIMEOUT ${timeout} LABELS [==[${LUMO_SUITES_LABEL}]==]${cost})\n")
    endforeach()
    file(WRITE "${LUMO_SUITES_FILE}" "${script}")
  endif()
endif()

include("${LUMO_SUITES_FILE}")
