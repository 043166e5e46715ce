# SPDX-License-Identifier: Apache-2.0
# The names of what this build makes and installs. The Qt 5 build keeps the plain names, so that
# existing hosts build unchanged; every name of the Qt 6 build carries the major, so that both builds
# install into one prefix and their Debian packages install side by side: each path the Qt 6 build
# installs holds "qt6" (in any case), and no path of the Qt 5 build does.
#
#                          Qt 5                          Qt 6
#   plug-in                libkrelt_ascii.so             libkrelt_ascii_qt6.so
#   framework library      libkrelt_ascii_framework.a    libkrelt_ascii_framework_qt6.a
#   headers, below include krelt_ascii/                  krelt_ascii_qt6/krelt_ascii/
#   CMake package          KreltAscii                    KreltAsciiQt6
#   pkg-config             krelt_ascii                   krelt_ascii_qt6
#   programs               krelt, krelt-sim              krelt-qt6, krelt-sim-qt6
#   Debian packages        krelt-ascii, -tools, -dev     krelt-ascii-qt6, -tools, -dev
function(krelt_names_for major)
  if(major EQUAL 5)
    set(file_suffix "")
    set(word_suffix "")
    set(package_suffix "")
  else()
    set(file_suffix "_qt${major}")
    set(word_suffix "-qt${major}")
    set(package_suffix "Qt${major}")
  endif()
  set(krelt_names_file_suffix "${file_suffix}" PARENT_SCOPE)
  set(krelt_names_word_suffix "${word_suffix}" PARENT_SCOPE)
  set(krelt_names_package_suffix "${package_suffix}" PARENT_SCOPE)
endfunction()

krelt_names_for(${KRELT_QT_MAJOR})
set(krelt_qt_suffix "${krelt_names_file_suffix}")      # file names of libraries
set(krelt_tool_suffix "${krelt_names_word_suffix}")    # program and Debian package names
set(krelt_plugin_name krelt_ascii${krelt_qt_suffix})
set(KRELT_PLUGIN_FILE_NAME "${CMAKE_SHARED_LIBRARY_PREFIX}${krelt_plugin_name}${CMAKE_SHARED_LIBRARY_SUFFIX}")
set(krelt_cmake_package "KreltAscii${krelt_names_package_suffix}")
set(krelt_pkgconfig_name "krelt_ascii${krelt_qt_suffix}")
set(krelt_deb_name "krelt-ascii${krelt_tool_suffix}")
if(krelt_qt_suffix)
  set(KRELT_INSTALL_INCLUDE_ROOT "${CMAKE_INSTALL_INCLUDEDIR}/krelt_ascii${krelt_qt_suffix}")
else()
  set(KRELT_INSTALL_INCLUDE_ROOT "${CMAKE_INSTALL_INCLUDEDIR}")
endif()

# The other major's plug-in, which the plug-in names when a host of that Qt loads it.
krelt_names_for(${krelt_qt_other_major})
set(krelt_other_plugin_file_name
    "${CMAKE_SHARED_LIBRARY_PREFIX}krelt_ascii${krelt_names_file_suffix}${CMAKE_SHARED_LIBRARY_SUFFIX}")
