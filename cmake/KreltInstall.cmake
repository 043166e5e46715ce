# What `cmake --install` lays out (paths below the prefix; libdir is CMake's CMAKE_INSTALL_LIBDIR):
#   bin/krelt, bin/krelt-sim
#   <libdir>/krelt_ascii/libkrelt_ascii.so      (Qt 6: libkrelt_ascii_qt6.so) the plug-in
#   include/krelt_ascii/*.h                     the framework headers: #include <krelt_ascii/drvlib_entry.h>
#   <libdir>/libkrelt_ascii_framework.a         (Qt 6: ..._qt6.a) the framework library hosts link
#   <libdir>/cmake/KreltAscii/                  find_package(KreltAscii CONFIG): KreltAscii::framework
#   <libdir>/pkgconfig/krelt_ascii.pc           pkg-config krelt_ascii
#   share/krelt_ascii/wireshark/krelt_ascii.lua the Wireshark dissector (README: how to put it in place)
# Every installed file points at the others by relative paths, so the prefix may be moved.
include(CMakePackageConfigHelpers)

set(KRELT_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/KreltAscii")
set(KRELT_INSTALL_PLUGIN "${KRELT_INSTALL_PLUGINDIR}/${KRELT_PLUGIN_FILE_NAME}")

install(TARGETS krelt_ascii LIBRARY DESTINATION "${KRELT_INSTALL_PLUGINDIR}")
foreach(program krelt krelt-sim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  endif()
endforeach()

install(FILES ${KRELT_FRAMEWORK_HEADERS} DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/krelt_ascii")
# Not in Wireshark's own plug-in folder, whose name holds the version of the Wireshark installed;
# the README has the line that links it there.
set(KRELT_INSTALL_DISSECTOR "${CMAKE_INSTALL_DATADIR}/krelt_ascii/wireshark/krelt_ascii.lua")
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/tools/wireshark/krelt_ascii.lua"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/krelt_ascii/wireshark")
install(TARGETS drv_framework EXPORT KreltAsciiTargets ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(EXPORT KreltAsciiTargets NAMESPACE KreltAscii:: DESTINATION "${KRELT_INSTALL_CMAKEDIR}")

configure_package_config_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/KreltAsciiConfig.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/KreltAsciiConfig.cmake"
  INSTALL_DESTINATION "${KRELT_INSTALL_CMAKEDIR}"
  PATH_VARS KRELT_INSTALL_PLUGIN)
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/KreltAsciiConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/KreltAsciiConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/KreltAsciiConfigVersion.cmake"
        DESTINATION "${KRELT_INSTALL_CMAKEDIR}")

# pkg-config: the prefix is found from the .pc file's own folder.
file(RELATIVE_PATH krelt_pc_to_prefix "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" krelt_pc_to_prefix "${krelt_pc_to_prefix}")
file(RELATIVE_PATH krelt_pc_libdir "${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_FULL_LIBDIR}")
file(RELATIVE_PATH krelt_pc_includedir "${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
get_filename_component(krelt_pc_plugin "${KRELT_INSTALL_PLUGIN}" ABSOLUTE BASE_DIR "${CMAKE_INSTALL_PREFIX}")
file(RELATIVE_PATH krelt_pc_plugin "${CMAKE_INSTALL_PREFIX}" "${krelt_pc_plugin}")
get_target_property(krelt_pc_framework_name drv_framework OUTPUT_NAME)
set(krelt_pc_qt_requires "Qt${KRELT_QT_MAJOR}Core >= ${krelt_qt_minimum}")
foreach(module Network SerialPort)
  string(APPEND krelt_pc_qt_requires ", Qt${KRELT_QT_MAJOR}${module}")
endforeach()
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/krelt_ascii.pc.in" "${CMAKE_CURRENT_BINARY_DIR}/krelt_ascii.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/krelt_ascii.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
