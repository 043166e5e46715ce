# SPDX-License-Identifier: Apache-2.0
# cmake -DANALYZE=<systemd-analyze> -DUNIT=<unit file> -DLIMIT=<exposure> -P check_unit_security.cmake
# Fails when systemd-analyze, reading the unit file alone (--offline), rates its exposure above LIMIT
# (0 is the safest, 10 the most exposed) or says a line of it was ignored: a misspelt setting
# is ignored by systemd, and its protection silently lost.
execute_process(COMMAND "${ANALYZE}" security --offline=true --no-pager "${UNIT}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT out MATCHES "Overall exposure level for [^:]+: ([0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "systemd-analyze security gave no rating (${rc}):\n${out}\n${err}")
endif()
set(level ${CMAKE_MATCH_1})
if(err MATCHES "${UNIT}:[0-9]+:")
  message(FATAL_ERROR "systemd-analyze ignored lines of ${UNIT}:\n${err}")
endif()
if(level GREATER LIMIT)
  string(REGEX MATCHALL "\n✗[^\n]*" exposed "${out}")
  message(FATAL_ERROR "${UNIT}: exposure ${level}, above ${LIMIT}; what it leaves open:${exposed}")
endif()
message(STATUS "${UNIT}: exposure ${level} (at most ${LIMIT})")
