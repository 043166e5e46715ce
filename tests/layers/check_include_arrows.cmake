# SPDX-License-Identifier: Apache-2.0
# cmake -DSOURCE=<tree> [-DGIT=<git>] -P check_include_arrows.cmake
# Fails, naming each, on an include that runs against the arrows of the tree: the driver stands on
# the link, the link on the codec, the codec on the framework's declarations; the tag maps on the
# codec and the serial settings, never on a tool; the tools on the framework, the codec, the
# serial settings, their common code and the tag maps. A folder includes its own files and
# those of the folders below it, named from the top of the tree ("protocol/reply_head.h") or, in
# the framework, by bare name; no include climbs out with "../". Tests, benchmarks, fuzz targets
# and examples reach into any folder.

cmake_minimum_required(VERSION 3.16)

# Each product folder and the folders it may include, besides its own.
set(arrows_framework "")
set(arrows_protocol framework)
set(arrows_link protocol framework)
set(arrows_offline protocol framework)
set(arrows_driver offline link protocol framework)
set(arrows_handlers driver offline link protocol framework)
set(arrows_serial "")
set(arrows_tools_common serial protocol framework)
set(arrows_tags serial protocol framework)
set(arrows_tools tools/common tags serial protocol framework)  # each tool of tools/, but common
set(free_folders tests bench fuzz examples)

# The folder a file belongs to: tools/NAME for the tools, else its first component.
function(folder_of path out)
  if(path MATCHES "^tools/([^/]+)/")
    set(${out} "tools/${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(arrows_of folder out)
  if(folder STREQUAL "tools/common")
    set(${out} "${arrows_tools_common}" PARENT_SCOPE)
  elseif(folder MATCHES "^tools/")
    set(${out} "${arrows_tools}" PARENT_SCOPE)
  elseif(DEFINED arrows_${folder})
    set(${out} "${arrows_${folder}}" PARENT_SCOPE)
  else()
    set(${out} "unknown" PARENT_SCOPE)
  endif()
endfunction()

if(GIT)
  # Tracked files and new ones not yet added; build folders are ignored.
  execute_process(COMMAND "${GIT}" -C "${SOURCE}" ls-files --cached --others --exclude-standard -- "*.h" "*.cpp"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
endif()
if(GIT AND rc EQUAL 0)
  string(REPLACE "\n" ";" files "${listing}")
else()
  file(GLOB_RECURSE files RELATIVE "${SOURCE}" "${SOURCE}/*.h" "${SOURCE}/*.cpp")
  list(FILTER files EXCLUDE REGEX "^build")
endif()

set(wrong "")
set(checked 0)
foreach(file IN LISTS files)
  if(file STREQUAL "" OR NOT EXISTS "${SOURCE}/${file}")
    continue()  # deleted in the work tree, not yet in the index
  endif()
  folder_of("${file}" folder)
  if(folder STREQUAL "" OR folder IN_LIST free_folders)
    continue()
  endif()
  arrows_of("${folder}" allowed)
  if(allowed STREQUAL "unknown")
    list(APPEND wrong "${file}: its folder ${folder}/ has no arrows here (give it its place in the tree)")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  string(JOIN ", " allowed_text ${allowed})
  if(allowed_text STREQUAL "")
    set(allowed_text "its own files")
  endif()
  file(STRINGS "${SOURCE}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<krelt_ascii/")
      set(target framework)  # the framework as hosts include it
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(name "${CMAKE_MATCH_1}")
      if(name MATCHES "(^|/)\\.\\./")
        list(APPEND wrong "${file}: ${line} (climbs out of its folder)")
        continue()
      endif()
      if(NOT name MATCHES "/")
        continue()  # a file of its own folder, or its moc output
      endif()
      folder_of("${name}" target)
    else()
      continue()  # a system or Qt header
    endif()
    if(NOT target STREQUAL folder AND NOT target IN_LIST allowed)
      list(APPEND wrong "${file}: ${line} (${folder}/ may include only ${allowed_text})")
    endif()
  endforeach()
endforeach()
if(wrong)
  string(REPLACE ";" "\n  " shown "${wrong}")
  message(FATAL_ERROR "includes against the arrows of the tree:\n  ${shown}")
endif()
message(STATUS "the includes of the ${checked} product source files run down the arrows of the tree")
