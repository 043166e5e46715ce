# SPDX-License-Identifier: Apache-2.0
# cmake -DPROGRAM=<program> -DPAGE=<manual page> -P check_manual_page.cmake
# Fails unless the manual page names the same long options (--name) as the program's --help: an
# option added to or dropped from the program shows here, a reworded text does not; so does a signal
# that only one of them names.
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
file(READ "${PAGE}" page)
string(REPLACE "\\-" "-" page "${page}")        # roff writes a hyphen as \-
string(REGEX REPLACE "\\.\\\\\"[^\n]*" "" page "${page}")  # comment lines (.\")

function(long_options text out)
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*" found "${text}")
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
long_options("${help}" in_help)
long_options("${page}" in_page)

set(only_help "${in_help}")
list(REMOVE_ITEM only_help ${in_page})
set(only_page "${in_page}")
list(REMOVE_ITEM only_page ${in_help})
if(only_help OR only_page)
  message(FATAL_ERROR "${PAGE} and ${PROGRAM} --help differ:\n"
                      "  only in --help: ${only_help}\n  only in the page: ${only_page}")
endif()
# The signals the program handles: a signal the help names and the page leaves out (or the other
# way round) is a promise only one of them makes.
function(signal_names text out)
  string(REGEX MATCHALL "SIG[A-Z]+" found "${text}")
  list(REMOVE_ITEM found SIGNALS)  # the page's section heading
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
signal_names("${help}" signals_in_help)
signal_names("${page}" signals_in_page)
if(NOT signals_in_help STREQUAL signals_in_page)
  message(FATAL_ERROR "${PAGE} and ${PROGRAM} --help name other signals:\n"
                      "  --help: ${signals_in_help}\n  the page: ${signals_in_page}")
endif()
list(LENGTH in_help count)
message(STATUS "${PAGE}: the ${count} options of --help")
