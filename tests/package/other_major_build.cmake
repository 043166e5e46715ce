# SPDX-License-Identifier: Apache-2.0
# cmake -DSOURCE=<tree> -DDIR=<work folder> -DMAJOR=<5|6> -DCXX=<compiler> -P other_major_build.cmake
# The other Qt major's side for the tests across majors: this tree built for Qt MAJOR, only the
# plug-in, the framework library and the packages' documents (no tools, no tests), in DIR/build; its
# runtime and dev components installed into DIR/prefix; and host_project built against that install
# in DIR/host.
# A second run finds everything built and only checks it.
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "${shown}\nfailed (${rc}):\n${out}")
  endif()
endfunction()

step("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${DIR}/build" -DKRELT_QT_MAJOR=${MAJOR} -DBUILD_TESTING=OFF
     -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_COMPILER=${CXX}")
step("${CMAKE_COMMAND}" --build "${DIR}/build" --target krelt_ascii drv_framework krelt_docs --parallel 2)
foreach(component runtime dev)
  step("${CMAKE_COMMAND}" --install "${DIR}/build" --prefix "${DIR}/prefix" --component ${component})
endforeach()
step("${CMAKE_COMMAND}" -S "${SOURCE}/tests/package/host_project" -B "${DIR}/host" "-DCMAKE_PREFIX_PATH=${DIR}/prefix"
     -DKRELT_QT_MAJOR=${MAJOR} -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_COMPILER=${CXX}")
step("${CMAKE_COMMAND}" --build "${DIR}/host" --parallel 2)
message(STATUS "Qt ${MAJOR} plug-in, framework and host ready in ${DIR}")
