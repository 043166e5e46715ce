# SPDX-License-Identifier: Apache-2.0
# cmake -DIN=<file> -DOUT=<file> -DFROM=<program> -DTO=<program> -DQT=<major> -DVERSION=<version>
#       -P KreltRenameProgram.cmake
# Copies a manual page or a bash completion of program FROM for the program installed as TO (the
# Qt 6 build's krelt-qt6): its title, its NAME line, its synopsis and the command it completes name TO, and its
# description says which Qt TO is built for. @PROJECT_VERSION@ becomes VERSION.
file(READ "${IN}" text)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
if(NOT FROM STREQUAL TO)
  # roff writes a hyphen of a name as \-
  string(REPLACE "-" "\\-" from_roff "${FROM}")
  string(REPLACE "-" "\\-" to_roff "${TO}")
  string(TOUPPER "${from_roff}" from_title)
  string(TOUPPER "${to_roff}" to_title)
  string(REPLACE "\n.TH ${from_title} " "\n.TH ${to_title} " text "${text}")
  string(REPLACE "\n.SH NAME\n${from_roff} \\- " "\n.SH NAME\n${to_roff} \\- " text "${text}")
  string(REPLACE "\n.SH SYNOPSIS\n.B ${from_roff}\n" "\n.SH SYNOPSIS\n.B ${to_roff}\n" text "${text}")
  string(REPLACE "\n.SH DESCRIPTION\n" "\n.SH DESCRIPTION\n.B ${to_roff}\nis\n.B ${from_roff}\nbuilt for Qt ${QT}.\n.PP\n"
         text "${text}")
  # complete -F _krelt krelt
  string(REGEX REPLACE "\ncomplete ([^\n]*) ${FROM}\n" "\ncomplete \\1 ${TO}\n" text "${text}")
endif()
file(WRITE "${OUT}" "${text}")
