# SPDX-License-Identifier: Apache-2.0
# What `cmake --install` lays out, by component (paths below the prefix, the Qt 5 build's names; the
# Qt 6 build's are in KreltNames.cmake; libdir is CMAKE_INSTALL_LIBDIR, lib/<triplet> on Debian):
#   runtime   <libdir>/krelt_ascii/libkrelt_ascii.so       the plug-in
#   tools     bin/krelt, bin/krelt-sim, bin/krelt-gateway, their manual pages (share/man/man1) and
#             bash completions (share/bash-completion/completions), the gateway's systemd unit
#             lib/systemd/system/krelt-gateway@.service (and, in the package only, the example map
#             /etc/krelt/example.yaml)
#   dissector <libdir>/wireshark/plugins/krelt_ascii.lua   Wireshark's Lua plug-in folder
#   dev       include/krelt_ascii/*.h                      #include <krelt_ascii/drvlib_entry.h>
#             <libdir>/libkrelt_ascii_framework.a          the framework library hosts link
#             <libdir>/cmake/KreltAscii/                   find_package(KreltAscii CONFIG)
#             <libdir>/pkgconfig/krelt_ascii.pc            pkg-config krelt_ascii
#   license   share/doc/krelt_ascii/LICENSE                (a plain install; a Debian package
#                                                          carries its copyright file instead)
# Every installed file points at the others by relative paths, so the prefix may be moved; only the
# .pc file names the prefix it was installed into (pkg-config --define-variable=prefix=NEW moves it).
# The Debian packages (KreltDebian.cmake) are the components runtime, tools and dev.
include(CMakePackageConfigHelpers)

set(KRELT_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/${krelt_cmake_package}")
set(KRELT_INSTALL_PLUGIN "${KRELT_INSTALL_PLUGINDIR}/${KRELT_PLUGIN_FILE_NAME}")
# Directories made by the install are 0755 whatever the umask, as a Debian package wants them.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A stripped install (cpack, `cmake --install --strip`) also drops from each object what Debian's
# own packages drop: the compiler's notes (.comment, .note) and, from a static library, the debug
# information, which `strip` alone keeps there.
function(krelt_install_tidy component)
  foreach(path IN LISTS ARGN)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-debug --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${path}\" COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component})
  endforeach()
endfunction()

# The plug-in is opened, never run: no execute bits.
install(TARGETS krelt_ascii LIBRARY DESTINATION "${KRELT_INSTALL_PLUGINDIR}" COMPONENT runtime
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
krelt_install_tidy(runtime "${KRELT_INSTALL_PLUGIN}")

# The programs of the tools package. Each is a target whose source folder holds its manual page,
# NAME.1, and may hold its bash completion, NAME.bash-completion. A new program is one more name here.
set(KRELT_TOOLS krelt krelt-sim krelt-gateway)

# Writes SOURCE to OUTPUT.gz as Debian wants it (gzip -9n: no name, no time stamp), with the program
# name FROM in it replaced by TO.
set(krelt_generated_docs "")
function(krelt_gzipped_copy source output from to)
  add_custom_command(OUTPUT "${output}.gz"
    COMMAND "${CMAKE_COMMAND}" -DIN=${source} -DOUT=${output} -DFROM=${from} -DTO=${to} -DQT=${KRELT_QT_MAJOR} -DVERSION=${PROJECT_VERSION}
            -P "${PROJECT_SOURCE_DIR}/cmake/KreltRenameProgram.cmake"
    COMMAND gzip -9nf "${output}"
    DEPENDS "${source}" "${PROJECT_SOURCE_DIR}/cmake/KreltRenameProgram.cmake"
    VERBATIM)
  set(krelt_generated_docs ${krelt_generated_docs} "${output}.gz" PARENT_SCOPE)
endfunction()

set(KRELT_INSTALL_MANDIR "${CMAKE_INSTALL_MANDIR}/man1")
set(KRELT_INSTALL_COMPLETIONSDIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
set(KRELT_INSTALLED_TOOLS "")
foreach(tool IN LISTS KRELT_TOOLS)
  if(NOT TARGET ${tool})
    continue()
  endif()
  set(installed ${tool}${krelt_tool_suffix})
  list(APPEND KRELT_INSTALLED_TOOLS ${installed})
  set_target_properties(${tool} PROPERTIES OUTPUT_NAME ${installed})
  install(TARGETS ${tool} RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tools)
  krelt_install_tidy(tools "${CMAKE_INSTALL_BINDIR}/${installed}")

  get_target_property(tool_dir ${tool} SOURCE_DIR)
  if(NOT EXISTS "${tool_dir}/${tool}.1")
    message(FATAL_ERROR "${tool} has no manual page: write ${tool_dir}/${tool}.1")
  endif()
  krelt_gzipped_copy("${tool_dir}/${tool}.1" "${PROJECT_BINARY_DIR}/doc/${installed}.1" ${tool} ${installed})
  install(FILES "${PROJECT_BINARY_DIR}/doc/${installed}.1.gz" DESTINATION "${KRELT_INSTALL_MANDIR}" COMPONENT tools)
  if(EXISTS "${tool_dir}/${tool}.bash-completion")
    # bash-completion looks a command's completion up by the command's name, uncompressed.
    add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/doc/${installed}.bash-completion"
      COMMAND "${CMAKE_COMMAND}" -DIN=${tool_dir}/${tool}.bash-completion
              -DOUT=${PROJECT_BINARY_DIR}/doc/${installed}.bash-completion -DFROM=${tool} -DTO=${installed} -DQT=${KRELT_QT_MAJOR} -DVERSION=${PROJECT_VERSION}
              -P "${PROJECT_SOURCE_DIR}/cmake/KreltRenameProgram.cmake"
      DEPENDS "${tool_dir}/${tool}.bash-completion" "${PROJECT_SOURCE_DIR}/cmake/KreltRenameProgram.cmake"
      VERBATIM)
    list(APPEND krelt_generated_docs "${PROJECT_BINARY_DIR}/doc/${installed}.bash-completion")
    install(FILES "${PROJECT_BINARY_DIR}/doc/${installed}.bash-completion" DESTINATION "${KRELT_INSTALL_COMPLETIONSDIR}"
            RENAME ${installed} COMPONENT tools)
  endif()
endforeach()

# The tag map format, a page of its own in section 5 as a file format's is; it belongs to the tools
# that read the maps.
set(KRELT_TAGMAP_PAGE krelt-tagmap${krelt_tool_suffix})
krelt_gzipped_copy("${PROJECT_SOURCE_DIR}/tags/krelt-tagmap.5" "${PROJECT_BINARY_DIR}/doc/${KRELT_TAGMAP_PAGE}.5"
                   krelt-tagmap ${KRELT_TAGMAP_PAGE})
set(KRELT_INSTALL_TAGMAP_PAGE "${CMAKE_INSTALL_MANDIR}/man5/${KRELT_TAGMAP_PAGE}.5.gz")
install(FILES "${PROJECT_BINARY_DIR}/doc/${KRELT_TAGMAP_PAGE}.5.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man5"
        COMPONENT tools)

# The gateway's systemd unit, a template: krelt-gateway@NAME runs on /etc/krelt/NAME.yaml. Its
# ExecStart names the program where the packages put it (KRELT_UNIT_PREFIX, /usr).
set(KRELT_UNIT_PREFIX /usr CACHE STRING "Prefix of the installed krelt-gateway as the systemd unit names it")
set(KRELT_INSTALL_SYSTEMD_UNIT "")
if(TARGET krelt-gateway)
  set(KRELT_GATEWAY krelt-gateway${krelt_tool_suffix})
  set(KRELT_GATEWAY_PATH "${KRELT_UNIT_PREFIX}/${CMAKE_INSTALL_BINDIR}/${KRELT_GATEWAY}")
  configure_file("${CMAKE_CURRENT_SOURCE_DIR}/tools/gateway/krelt-gateway@.service.in"
                 "${PROJECT_BINARY_DIR}/doc/${KRELT_GATEWAY}@.service" @ONLY)
  set(KRELT_INSTALL_SYSTEMD_UNIT "lib/systemd/system/${KRELT_GATEWAY}@.service")
  install(FILES "${PROJECT_BINARY_DIR}/doc/${KRELT_GATEWAY}@.service" DESTINATION lib/systemd/system COMPONENT tools)
endif()

install(FILES ${KRELT_FRAMEWORK_HEADERS} DESTINATION "${KRELT_INSTALL_INCLUDE_ROOT}/krelt_ascii" COMPONENT dev)
install(TARGETS drv_framework EXPORT KreltAsciiTargets ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev)
krelt_install_tidy(dev "${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:drv_framework>")
install(EXPORT KreltAsciiTargets NAMESPACE KreltAscii:: FILE ${krelt_cmake_package}Targets.cmake
        DESTINATION "${KRELT_INSTALL_CMAKEDIR}" COMPONENT dev)
# The dissector, a component of its own: one file for both majors, in the folder where Wireshark
# and tshark load Lua plug-ins (`tshark -G folders`: "Global Lua Plugins", below the multiarch
# library folder, with no Wireshark version in its name).
set(KRELT_INSTALL_DISSECTOR "${CMAKE_INSTALL_LIBDIR}/wireshark/plugins/krelt_ascii.lua")
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/tools/wireshark/krelt_ascii.lua"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/wireshark/plugins" COMPONENT dissector)

# The gateway's example map, a conffile of the tools package in /etc/krelt, where the unit looks
# (packages only: a plain install into a prefix does not write to /etc).
set(KRELT_INSTALL_EXAMPLE_MAP "")
if(TARGET krelt-gateway)
  set(KRELT_INSTALL_EXAMPLE_MAP "etc/krelt/example${krelt_tool_suffix}.yaml")
  install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/tools/gateway/example.yaml" DESTINATION /etc/krelt
          RENAME example${krelt_tool_suffix}.yaml COMPONENT tools EXCLUDE_FROM_ALL)
endif()

configure_package_config_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/KreltAsciiConfig.cmake.in"
  "${CMAKE_CURRENT_BINARY_DIR}/${krelt_cmake_package}Config.cmake"
  INSTALL_DESTINATION "${KRELT_INSTALL_CMAKEDIR}"
  PATH_VARS KRELT_INSTALL_PLUGIN)
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/${krelt_cmake_package}ConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${krelt_cmake_package}Config.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/${krelt_cmake_package}ConfigVersion.cmake"
        DESTINATION "${KRELT_INSTALL_CMAKEDIR}" COMPONENT dev)

# pkg-config: the prefix is the one installed into, written at install time as a plain path (as a
# Debian package's .pc files have it, prefix=/usr, with no "/../" in the flags); moc is the one of
# the Qt the framework was built with (a host's moc must be of the same Qt).
set(krelt_pc_prefix "@krelt_pc_prefix@")  # kept for the install to fill in
file(RELATIVE_PATH krelt_pc_libdir "${CMAKE_INSTALL_PREFIX}" "${CMAKE_INSTALL_FULL_LIBDIR}")
get_filename_component(krelt_pc_includedir "${KRELT_INSTALL_INCLUDE_ROOT}" ABSOLUTE BASE_DIR "${CMAKE_INSTALL_PREFIX}")
file(RELATIVE_PATH krelt_pc_includedir "${CMAKE_INSTALL_PREFIX}" "${krelt_pc_includedir}")
get_filename_component(krelt_pc_plugin "${KRELT_INSTALL_PLUGIN}" ABSOLUTE BASE_DIR "${CMAKE_INSTALL_PREFIX}")
file(RELATIVE_PATH krelt_pc_plugin "${CMAKE_INSTALL_PREFIX}" "${krelt_pc_plugin}")
get_target_property(krelt_pc_framework_name drv_framework OUTPUT_NAME)
set(krelt_pc_qt_requires "Qt${KRELT_QT_MAJOR}Core >= ${krelt_qt_minimum}")
foreach(module Network SerialPort)
  string(APPEND krelt_pc_qt_requires ", Qt${KRELT_QT_MAJOR}${module}")
endforeach()
set(krelt_pc_moc "$<TARGET_FILE:Qt${KRELT_QT_MAJOR}::moc>")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/krelt_ascii.pc.in" "${CMAKE_CURRENT_BINARY_DIR}/${krelt_pkgconfig_name}.pc.in"
               @ONLY)
file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${krelt_pkgconfig_name}.pc"
     INPUT "${CMAKE_CURRENT_BINARY_DIR}/${krelt_pkgconfig_name}.pc.in")
install(CODE "cmake_path(SET krelt_pc_prefix NORMALIZE \"\${CMAKE_INSTALL_PREFIX}\")
string(REGEX REPLACE \"/+$\" \"\" krelt_pc_prefix \"\${krelt_pc_prefix}\")
configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/${krelt_pkgconfig_name}.pc\"
               \"${CMAKE_CURRENT_BINARY_DIR}/pc-install/${krelt_pkgconfig_name}.pc\" @ONLY)
file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
     FILES \"${CMAKE_CURRENT_BINARY_DIR}/pc-install/${krelt_pkgconfig_name}.pc\")" COMPONENT dev)

install(FILES LICENSE DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/krelt_ascii${krelt_qt_suffix}" COMPONENT license)
