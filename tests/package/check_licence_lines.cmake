# SPDX-License-Identifier: Apache-2.0
# cmake -DSOURCE=<tree> -DGIT=<git> -P check_licence_lines.cmake
# Fails, naming them, when tracked files do not start with the licence line
# "SPDX-License-Identifier: Apache-2.0" in a comment of their own format (after a #! line, if any):
# // C++, # CMake, shell, YAML, .gitignore, suppression and lintian files, -- Lua, .\" roff,
# <!-- --> Markdown, /* */ a linker version script. Every tracked file is looked at, whatever its
# name; the files whose format has no comments, or that are the licence, are left out by name:
set(exempt
  "LICENSE"                  # the licence's own text
  "cmake/debian/copyright"   # the licence in Debian's machine-readable form (License: Apache-2.0)
  "cmake/debian/changelog"   # Debian's changelog format has no comments
  "fuzz/corpus/.*"           # the fuzzers' seed inputs: their bytes are what is tested
  # npm's JSON has no comments: the package says "license": "Apache-2.0", the lock file is npm's.
  "tests/gateway/sparkplug/package(-lock)?\\.json"
)
list(JOIN exempt "|" exempt_pattern)
execute_process(COMMAND "${GIT}" -C "${SOURCE}" ls-files
                OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(STATUS "not a git checkout, nothing to check: ${err}")
  return()
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" files "${listing}")

set(missing "")
set(checked 0)
foreach(file IN LISTS files)
  if(file STREQUAL "" OR NOT EXISTS "${SOURCE}/${file}" OR file MATCHES "^(${exempt_pattern})$")
    continue()  # deleted in the work tree, not yet in the index; or left out above
  endif()
  math(EXPR checked "${checked} + 1")
  file(READ "${SOURCE}/${file}" head LIMIT 512)
  string(REGEX REPLACE "^#![^\n]*\n" "" head "${head}")
  if(NOT head MATCHES "^(//|#|--|\\.\\\\\"|<!--|/\\*) SPDX-License-Identifier: Apache-2.0( -->| \\*/)?\r?\n")
    list(APPEND missing "${file}")
  endif()
endforeach()
if(missing)
  list(LENGTH missing count)
  string(REPLACE ";" "\n  " shown "${missing}")
  message(FATAL_ERROR "${count} tracked files do not start with the line "
                      "\"// SPDX-License-Identifier: Apache-2.0\" (#, --, .\\\", <!-- -->, /* */ by format):\n  ${shown}")
endif()
message(STATUS "the ${checked} tracked files (all but the ones left out by name) start with the licence line")
