# SPDX-License-Identifier: Apache-2.0
# cmake -DSOURCE=<tree> -DDIR=<work folder> -DMAJOR=<5|6> -DCXX=<compiler> -DTYPE=<build type>
#       -P reproducible_packages.cmake
# This tree built twice, in two build folders of different names, and packaged: the runtime and dev
# packages and the runtime's -dbgsym package (the plug-in, the framework library, their debug
# information) come out byte for byte the same. Only what these packages hold is built.
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "${shown}\nfailed (${rc}):\n${out}")
  endif()
endfunction()

set(packages "")
foreach(build first second-build)
  set(dir "${DIR}/${build}")
  step("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${dir}" -DKRELT_QT_MAJOR=${MAJOR} -DBUILD_TESTING=OFF -DKRELT_BENCH=OFF
       -DCMAKE_BUILD_TYPE=${TYPE} "-DCMAKE_CXX_COMPILER=${CXX}")
  step("${CMAKE_COMMAND}" --build "${dir}" --target krelt_ascii drv_framework krelt_docs --parallel 2)
  file(REMOVE_RECURSE "${dir}/packages")
  step("${CMAKE_CPACK_COMMAND}" --config "${dir}/CPackConfig.cmake" -D "CPACK_COMPONENTS_ALL=runtime\\;dev" -B "${dir}/packages")
  file(GLOB made RELATIVE "${dir}/packages" "${dir}/packages/*.deb" "${dir}/packages/*.ddeb")
  list(SORT made)
  if(NOT packages)
    set(packages "${made}")
  elseif(NOT made STREQUAL packages)
    message(FATAL_ERROR "the builds made different packages:\n  ${packages}\n  ${made}")
  endif()
endforeach()
list(LENGTH packages count)
if(count LESS 3)
  message(FATAL_ERROR "expected the runtime, dev and runtime -dbgsym packages, made: ${packages}")
endif()
# A .deb whole; of a .ddeb its files, as cpack writes the paths of its own staging folder into a
# .ddeb's md5sums.
set(differing "")
foreach(package IN LISTS packages)
  set(contents "")
  foreach(build first second-build)
    set(path "${DIR}/${build}/packages/${package}")
    if(package MATCHES "\\.ddeb$")
      execute_process(COMMAND dpkg-deb --fsys-tarfile "${path}" OUTPUT_FILE "${path}.tar" COMMAND_ERROR_IS_FATAL ANY)
      string(APPEND path ".tar")
    endif()
    list(APPEND contents "${path}")
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files ${contents} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(APPEND differing "${package}")
  endif()
endforeach()
if(differing)
  message(FATAL_ERROR "built in ${DIR}/first and ${DIR}/second-build, these differ: ${differing}\n"
                      "(diffoscope shows where)")
endif()
message(STATUS "the same packages from both build folders: ${packages}")
