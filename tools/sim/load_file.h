// --load FILE: register values to start with.
//
// One entry per line: STATION ADDRESS VALUE [VALUE...]
//   STATION  decimal station number, 0..255
//   ADDRESS  prefix and decimal address, zero padding optional: R100, R00100, WX0016, DRC200, X3
//   VALUE    decimal (may be negative) or hexadecimal with 0x; further values go to the following
//            points of the same prefix (next bit, next word of 16 bits, next register, next register pair)
// Blank lines and text after '#' are ignored.
#pragma once

#include "tools/sim/register_image.h"

#include <QString>

namespace krelt::sim {

// Applies the file to `memory`. False with "FILE:LINE: reason" in `error` at the first bad line
// (lines before it are applied).
bool load_registers(const QString &path, Memory &memory, QString *error);

// One line without its comment; false with a reason in `error`.
bool load_line(const QString &line, Memory &memory, QString *error);

} // namespace krelt::sim
