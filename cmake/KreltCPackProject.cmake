# SPDX-License-Identifier: Apache-2.0
# Read by cpack (CPACK_PROJECT_CONFIG_FILE) before it makes the packages. Every file in them is
# dated as dpkg-buildpackage dates a package's files: SOURCE_DATE_EPOCH, by default the date of the
# latest changelog entry, so that the same tree gives the same packages whenever it is built.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_KRELT_SOURCE_DATE_EPOCH}")
endif()
