# SPDX-License-Identifier: Apache-2.0
# Picks the Qt major version and finds its modules. Everything links Qt's versionless targets
# (Qt::Core, Qt::Network, Qt::SerialPort, Qt::Test), so one source builds on Qt 5.15 and Qt 6.
#   -DKRELT_QT_MAJOR=5|6   (empty: Qt 5 when it is found with every module, else Qt 6)
# Sets krelt_qt_minimum (the oldest release of that major that works) and krelt_qt_other_major.
set(KRELT_QT_MAJOR "" CACHE STRING "Qt major version to build against: 5 or 6 (empty: Qt 5 when found, else Qt 6)")
set_property(CACHE KRELT_QT_MAJOR PROPERTY STRINGS 5 6)

set(krelt_qt_modules Core Network SerialPort)
set(krelt_qt_minimum_5 5.15)
set(krelt_qt_minimum_6 6.2)

if(NOT KRELT_QT_MAJOR)
  find_package(Qt5 ${krelt_qt_minimum_5} QUIET COMPONENTS ${krelt_qt_modules})
  if(Qt5_FOUND)
    set(found_major 5)
  else()
    set(found_major 6)
  endif()
  set(KRELT_QT_MAJOR ${found_major} CACHE STRING
      "Qt major version to build against: 5 or 6 (empty: Qt 5 when found, else Qt 6)" FORCE)
  unset(found_major)
endif()
if(NOT KRELT_QT_MAJOR MATCHES "^[56]$")
  message(FATAL_ERROR "KRELT_QT_MAJOR is '${KRELT_QT_MAJOR}': give 5 or 6")
endif()

set(krelt_qt_minimum ${krelt_qt_minimum_${KRELT_QT_MAJOR}})
find_package(Qt${KRELT_QT_MAJOR} ${krelt_qt_minimum} REQUIRED COMPONENTS ${krelt_qt_modules})
if(KRELT_QT_MAJOR EQUAL 5)
  set(krelt_qt_other_major 6)
else()
  set(krelt_qt_other_major 5)
endif()
message(STATUS "krelt_ascii: building against Qt ${Qt${KRELT_QT_MAJOR}_VERSION}")
