# SPDX-License-Identifier: Apache-2.0
# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the files it has staged, before it makes the packages and
# moves the debug information into the -dbgsym packages: drops from each object what Debian's own
# packages drop, the compiler's notes (.comment, .note), and from a static library its debug
# information, which no -dbgsym package takes.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(path IN LISTS staged)
  if(IS_SYMLINK "${path}")
    continue()
  endif()
  file(READ "${path}" magic LIMIT 8 HEX)
  if(magic MATCHES "^7f454c46")           # ELF
    set(strip "")
  elseif(magic STREQUAL "213c617263683e0a")  # !<arch>\n: a static library
    set(strip --strip-debug)
  else()
    continue()
  endif()
  execute_process(COMMAND "${CPACK_KRELT_OBJCOPY}" ${strip} --remove-section=.comment --remove-section=.note "${path}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
