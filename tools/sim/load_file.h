// SPDX-License-Identifier: Apache-2.0
// --load FILE: register values to start with, in the register file format of
// tools/common/register_file.h.
#pragma once

#include "tools/common/register_file.h"
#include "tools/sim/register_image.h"

#include <QString>

namespace krelt::sim {

// Reads the file and applies it to `memory`. False with "FILE:LINE: reason" in `error` at the first
// bad line (a line the grammar refuses: nothing applied; a point outside its area: the entries
// before it applied).
bool load_registers(const QString &path, Memory &memory, QString *error);

// Stores one entry's values, from its first point on; false with "address R70000 out of range" in
// `error` at the first point the station's memory does not hold (the values before it stored).
bool apply_entry(const krelt::tools::RegisterEntry &entry, Memory &memory, QString *error);

} // namespace krelt::sim
