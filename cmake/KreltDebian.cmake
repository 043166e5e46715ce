# SPDX-License-Identifier: Apache-2.0
# `cpack` in a build tree: Debian packages, from the install components (KreltInstall.cmake), under
# /usr with the multiarch library folder. Qt 5 build's names (Qt 6: krelt-ascii-qt6...):
#   krelt-ascii            runtime    the plug-in                                   Multi-Arch: same
#   krelt-ascii-tools      tools      krelt, krelt-sim, krelt-gateway, manual pages, bash completion,
#                                     the gateway's systemd unit, /etc/krelt/ with an example map
#   krelt-ascii-dev        dev        headers, framework library, CMake and pkg-config files, the
#                                     README, host contract, example host            Multi-Arch: same
#   krelt-ascii-wireshark  dissector  the Wireshark dissector, in Wireshark's Lua plug-in folder; the
#                                     same package from either major's build         Multi-Arch: same
# and a NAME-dbgsym .ddeb with the debug information of each package that holds objects.
# Each has its copyright file and the Debian changelog. The version is the project's with the Debian
# revision KRELT_DEBIAN_REVISION; dpkg-shlibdeps (dpkg-dev) works out the Qt run-time packages.
set(KRELT_DEBIAN_REVISION 1 CACHE STRING "Debian revision of the packages: VERSION-REVISION")
# A placeholder in the project's own name: a distributor sets the address people reach them at.
set(KRELT_DEBIAN_MAINTAINER "krelt_ascii maintainers <maintainers@krelt-ascii.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(KRELT_DEBIAN_HOMEPAGE "https://krelt-ascii.invalid/" CACHE STRING "Homepage field of the Debian packages")
set(krelt_deb_version "${PROJECT_VERSION}-${KRELT_DEBIAN_REVISION}")
# What a host built against these headers needs of the plug-in it loads: raised when such a host can
# no longer load a new plug-in (create_drvlib or the framework's classes changed). A host package
# depends on the marker, never on a version: "Depends: krelt-ascii-abi-1".
set(KRELT_HOST_ABI 1)
set(krelt_deb_abi "${krelt_deb_name}-abi-${KRELT_HOST_ABI}")

set(krelt_deb_runtime ${krelt_deb_name})
set(krelt_deb_tools ${krelt_deb_name}-tools)
set(krelt_deb_dev ${krelt_deb_name}-dev)
set(krelt_deb_dissector krelt-ascii-wireshark)
if(KRELT_QT_MAJOR EQUAL 5)
  set(krelt_deb_qt_dev "qtbase5-dev, libqt5serialport5-dev")
else()
  set(krelt_deb_qt_dev "qt${KRELT_QT_MAJOR}-base-dev, qt${KRELT_QT_MAJOR}-serialport-dev")
endif()

# Debian wants each package's copyright file and changelog in /usr/share/doc/PACKAGE. These go only
# into the packages (EXCLUDE_FROM_ALL: component installs only), not into a plain install.
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog" "${PROJECT_BINARY_DIR}/doc/changelog.Debian" @ONLY)
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz"
  COMMAND gzip -9nkf "${PROJECT_BINARY_DIR}/doc/changelog.Debian"
  DEPENDS "${PROJECT_BINARY_DIR}/doc/changelog.Debian"
  VERBATIM)
add_custom_target(krelt_docs ALL DEPENDS ${krelt_generated_docs} "${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz")
# The -dev package's documents: the README, the host contract and the example host.
set(krelt_dev_doc_files)
foreach(page README.md docs/host-contract.md)
  get_filename_component(krelt_page_name "${page}" NAME)
  add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/doc/${krelt_page_name}.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_CURRENT_SOURCE_DIR}/${page}" "${PROJECT_BINARY_DIR}/doc/${krelt_page_name}"
    COMMAND gzip -9nf "${PROJECT_BINARY_DIR}/doc/${krelt_page_name}"
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${page}"
    VERBATIM)
  list(APPEND krelt_dev_doc_files "${PROJECT_BINARY_DIR}/doc/${krelt_page_name}.gz")
endforeach()
add_custom_target(krelt_dev_docs ALL DEPENDS ${krelt_dev_doc_files})
add_dependencies(krelt_docs krelt_dev_docs)
install(FILES ${krelt_dev_doc_files} DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${krelt_deb_dev}"
        COMPONENT dev EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/examples/minimal_host.cpp"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${krelt_deb_dev}/examples" COMPONENT dev EXCLUDE_FROM_ALL)
# The lintian overrides say why a tag does not apply to these packages.
foreach(component runtime tools dev dissector)
  install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/copyright" "${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${krelt_deb_${component}}" COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES "${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/lintian-overrides"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME ${krelt_deb_${component}}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime tools dev dissector)
set(CPACK_PACKAGE_NAME ${krelt_deb_name})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KRELT_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KRELT_DEBIAN_MAINTAINER}")
set(CPACK_PACKAGE_CONTACT "${KRELT_DEBIAN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Not stripped by cpack itself: its Debian generator strips each object after it has moved the
# debug information into the -dbgsym package (Debian's dh_strip does the same).
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/KreltPackageTidy.cmake")
set(CPACK_KRELT_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_SOURCE_DIR}/cmake/KreltCPackProject.cmake")
file(STRINGS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog" krelt_deb_signature REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*  " "" krelt_deb_date "${krelt_deb_signature}")
execute_process(COMMAND date -u -d "${krelt_deb_date}" +%s OUTPUT_VARIABLE CPACK_KRELT_SOURCE_DATE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KRELT_DEBIAN_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

# The first line of a description is its synopsis; the rest is the extended description.
string(CONCAT krelt_about
  "Krelt PLCs answer an ASCII protocol on a serial line or over TCP. The driver\n"
  "plug-in reads and writes their registers and bits for a SCADA or HMI host\n"
  "built with Qt ${KRELT_QT_MAJOR}, which loads it at run time and talks to it with Qt\n"
  "signals and slots.\n")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${krelt_deb_runtime})
# CPack writes no Multi-Arch field of its own: the line goes after the Section field's.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs\nMulti-Arch: same")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_PROVIDES "${krelt_deb_abi}")
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "Krelt PLC driver plug-in for Qt ${KRELT_QT_MAJOR} hosts\n"
  "${krelt_about}"
  "\n"
  "This package holds the plug-in, ${KRELT_PLUGIN_FILE_NAME}, which hosts open by\n"
  "its path.\n")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${krelt_deb_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION electronics)
# The maintainer scripts: systemd told of the unit, the gateways stopped on removal; the example map
# a conffile, which an upgrade leaves as its user changed it.
set(krelt_deb_control "${PROJECT_BINARY_DIR}/debian-tools")
foreach(script postinst prerm postrm)
  configure_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/tools.${script}.in" "${krelt_deb_control}/${script}" @ONLY)
endforeach()
file(WRITE "${krelt_deb_control}/conffiles" "/${KRELT_INSTALL_EXAMPLE_MAP}\n")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
    "${krelt_deb_control}/postinst;${krelt_deb_control}/prerm;${krelt_deb_control}/postrm;${krelt_deb_control}/conffiles")
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${krelt_deb_runtime} (= ${krelt_deb_version})")
string(REPLACE ";" ", " krelt_deb_tool_list "${KRELT_INSTALLED_TOOLS}")
string(REGEX REPLACE ", ([^,]*)$" " and \\1" krelt_deb_tool_list "${krelt_deb_tool_list}")
string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
  "command-line host and PLC simulator for the Krelt PLC driver (Qt ${KRELT_QT_MAJOR})\n"
  "${krelt_about}"
  "\n"
  "This package holds the tools an integrator needs around it: a command-line\n"
  "host that loads the plug-in as a SCADA host does, to read, write, poll,\n"
  "watch and scan stations from the shell, and a simulated PLC that speaks the\n"
  "same protocol over TCP or a serial line, with injectable faults. Both write\n"
  "captures of their lines that Wireshark decodes with the dissector this\n"
  "package holds. A gateway polls a plant's tag map and publishes every value\n"
  "to an MQTT broker, taking writes back; a systemd unit runs it.\n"
  "\n"
  "The programs are ${krelt_deb_tool_list}.\n")
# Wireshark or tshark reads the tools' captures with the dissector.
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "${krelt_deb_dissector}, wireshark | tshark, mosquitto, mosquitto-clients")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${krelt_deb_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel\nMulti-Arch: same")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${krelt_deb_runtime} (= ${krelt_deb_version}), ${krelt_deb_qt_dev}")
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION
  "development files for hosts of the Krelt PLC driver plug-in (Qt ${KRELT_QT_MAJOR})\n"
  "${krelt_about}"
  "\n"
  "This package holds what a host is built with: the headers of the host\n"
  "framework, its static library, the CMake package ${krelt_cmake_package} and the\n"
  "pkg-config file ${krelt_pkgconfig_name}, with the README, the host contract\n"
  "and an example host.\n")

# Wireshark looks for Lua plug-ins in a folder below the multiarch library folder: the package is
# of an architecture for that alone (its file is the same on all).
set(CPACK_DEBIAN_DISSECTOR_PACKAGE_NAME ${krelt_deb_dissector})
set(CPACK_DEBIAN_DISSECTOR_PACKAGE_SECTION "net\nMulti-Arch: same")
set(CPACK_DEBIAN_DISSECTOR_PACKAGE_ENHANCES "wireshark, tshark")
string(CONCAT CPACK_DEBIAN_DISSECTOR_DESCRIPTION
  "Wireshark dissector of the Krelt PLC ASCII protocol\n"
  "Krelt PLCs answer an ASCII protocol on a serial line or over TCP. This\n"
  "package puts a Lua dissector of it where Wireshark and tshark load their\n"
  "Lua plug-ins: they decode the protocol on its TCP port, and the captures\n"
  "of serial lines that the Krelt tools write.\n")
include(CPack)
