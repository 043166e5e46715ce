# SPDX-License-Identifier: Apache-2.0
# cmake -DSOURCE=<tree> -DBUILD=<the suite's build> -DDIR=<work folder> -DMAJOR=<5|6> -DCXX=<compiler>
#       -DTYPE=<build type> -DFLAGS=<CMAKE_CXX_FLAGS> -DOPTIONS=<-DKRELT_...=...|...>
#       -P reproducible_packages.cmake
# The suite's build and a second build of this tree, with the same options in a folder of another
# name and depth, give the same runtime and dev packages and the same runtime -dbgsym package (the
# plug-in, the framework library, their debug information). Only what these packages hold is built.
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "${shown}\nfailed (${rc}):\n${out}")
  endif()
endfunction()

string(REPLACE "|" ";" OPTIONS "${OPTIONS}")
set(second "${DIR}/elsewhere/at/another/depth/build")
# cpack would otherwise build all of the second build first (its install depends on "all").
step("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${second}" -DKRELT_QT_MAJOR=${MAJOR} -DBUILD_TESTING=OFF -DKRELT_BENCH=OFF
     -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DCMAKE_BUILD_TYPE=${TYPE} "-DCMAKE_CXX_FLAGS=${FLAGS}" ${OPTIONS}
     "-DCMAKE_CXX_COMPILER=${CXX}")
step("${CMAKE_COMMAND}" --build "${second}" --target krelt_ascii drv_framework krelt_docs --parallel 2)

set(packages "")
foreach(build IN ITEMS "${BUILD}" "${second}")
  get_filename_component(name "${build}" NAME)
  set(out "${DIR}/packages-${name}")
  if(build STREQUAL BUILD)
    set(out "${DIR}/packages-suite")
  endif()
  file(REMOVE_RECURSE "${out}")
  step("${CMAKE_CPACK_COMMAND}" --config "${build}/CPackConfig.cmake" -D "CPACK_COMPONENTS_ALL=runtime\\;dev" -B "${out}")
  file(GLOB made RELATIVE "${out}" "${out}/*.deb" "${out}/*.ddeb")
  list(SORT made)
  list(APPEND outs "${out}")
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
  foreach(out IN LISTS outs)
    set(path "${out}/${package}")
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
  string(REPLACE ";" " and " shown_outs "${outs}")
  message(FATAL_ERROR "packaged in ${shown_outs}, these differ: ${differing} (diffoscope shows where)")
endif()
message(STATUS "the same packages from both build folders: ${packages}")
