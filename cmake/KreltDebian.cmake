# `cpack -G DEB` in a build tree: one Debian package with everything `cmake --install` lays out,
# under /usr. dpkg-shlibdeps (from dpkg-dev) works out the Qt runtime packages it depends on.
# The Qt 5 and Qt 6 packages hold the same program and folder names, so each conflicts with the other.
if(KRELT_QT_MAJOR EQUAL 5)
  set(krelt_deb_name krelt-ascii)
  set(krelt_deb_other krelt-ascii-qt6)
  set(krelt_deb_qt_dev "qtbase5-dev, libqt5serialport5-dev")
else()
  set(krelt_deb_name krelt-ascii-qt${KRELT_QT_MAJOR})
  set(krelt_deb_other krelt-ascii)
  set(krelt_deb_qt_dev "qt${KRELT_QT_MAJOR}-base-dev, qt${KRELT_QT_MAJOR}-serialport-dev")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${krelt_deb_name})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Krelt PLC driver plug-in for Qt ${KRELT_QT_MAJOR} hosts, with krelt, krelt-sim and the host framework")
set(CPACK_PACKAGE_CONTACT "krelt_ascii maintainers <maintainers@krelt-ascii.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The headers, the framework library and the CMake package are for building hosts; Wireshark or
# tshark reads the captures with the dissector.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "${krelt_deb_qt_dev}, wireshark | tshark")
set(CPACK_DEBIAN_PACKAGE_CONFLICTS ${krelt_deb_other})
include(CPack)
