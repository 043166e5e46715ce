# SPDX-License-Identifier: Apache-2.0
# cmake -DSOURCE=<tree> -DGIT=<git> -P check_licence_lines.cmake
# Fails, naming them, when tracked source files (C++, CMake, shell, Python, Lua, configured .in
# files) do not start with the licence line "SPDX-License-Identifier: Apache-2.0" in a comment
# (after a #! line, if any).
execute_process(COMMAND "${GIT}" -C "${SOURCE}" ls-files -- "*.h" "*.cpp" "*.cmake" "*CMakeLists.txt" "*.sh" "*.py"
                        "*.lua" "*.in"
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(STATUS "not a git checkout, nothing to check: ${err}")
  return()
endif()
string(REPLACE "\n" ";" files "${listing}")

set(missing "")
set(checked 0)
foreach(file IN LISTS files)
  if(file STREQUAL "" OR NOT EXISTS "${SOURCE}/${file}")
    continue()  # deleted in the work tree, not yet in the index
  endif()
  math(EXPR checked "${checked} + 1")
  file(READ "${SOURCE}/${file}" head LIMIT 512)
  string(REGEX REPLACE "^#![^\n]*\n" "" head "${head}")
  if(NOT head MATCHES "^(//|#|--) SPDX-License-Identifier: Apache-2.0\r?\n")
    list(APPEND missing "${file}")
  endif()
endforeach()
if(missing)
  list(LENGTH missing count)
  string(REPLACE ";" "\n  " shown "${missing}")
  message(FATAL_ERROR "${count} source files do not start with the line "
                      "\"// SPDX-License-Identifier: Apache-2.0\" (# or -- by language):\n  ${shown}")
endif()
message(STATUS "the ${checked} tracked source files start with the licence line")
