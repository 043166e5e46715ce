# SPDX-License-Identifier: Apache-2.0
# cmake -DPLUGIN=<path> -DNM=<nm> -P check_exports.cmake
# Fails unless create_drvlib, unmangled, is the plug-in's only exported
# function of this project (driver, framework classes, codec, memory).
if(NOT PLUGIN OR NOT EXISTS "${PLUGIN}")
  message(FATAL_ERROR "no plug-in at '${PLUGIN}'")
endif()
if(NOT NM)
  set(NM nm)
endif()

execute_process(COMMAND "${NM}" -D --defined-only --demangle "${PLUGIN}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed: ${err}")
endif()

# Brackets ([abi:cxx11]) would hold list items together: neutralise them first.
string(REPLACE "[" "(" listing_flat "${listing}")
string(REPLACE "]" ")" listing_flat "${listing_flat}")
string(REPLACE ";" "," listing_flat "${listing_flat}")
string(REPLACE "\n" ";" lines "${listing_flat}")
set(entry_found FALSE)
set(foreign "")
foreach(line IN LISTS lines)
  # "<address> <type letter> <name>"; T t W w i are functions.
  if(NOT line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    continue()
  endif()
  set(kind "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  if(NOT kind MATCHES "^[TtWwi]$")
    continue()
  endif()
  if(name STREQUAL "create_drvlib")
    set(entry_found TRUE)
  elseif(name MATCHES "create_drvlib|KreltAscii|DrvInterface|DrvBase|DrvSerial|DrvEthernet|DataElementGroup|OfflineMemory|krelt::")
    list(APPEND foreign "${name}")
  endif()
endforeach()

if(NOT entry_found)
  message(FATAL_ERROR "create_drvlib is not exported with C linkage:\n${listing}")
endif()
if(foreign)
  string(REPLACE ";" "\n  " shown "${foreign}")
  message(FATAL_ERROR "functions of the project exported besides create_drvlib:\n  ${shown}")
endif()
message(STATUS "exported functions of the project: create_drvlib only")
