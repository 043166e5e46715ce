// SPDX-License-Identifier: Apache-2.0
// --load FILE: register values to start with, in the register file format of
// tools/common/register_file.h.
#pragma once

#include "tools/common/register_file.h"
#include "tools/sim/register_image.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace krelt::sim {

// The stations a load file names, each with the first line that names it.
using StationLines = QMap<int, int>;

// Reads the file and applies it to `memory`, adding the stations it names to `named` when given.
// False with "FILE:LINE: reason" in `error` at the first bad line (a line the grammar refuses:
// nothing applied; a point outside its area: the entries before it applied).
bool load_registers(const QString &path, Memory &memory, QString *error, StationLines *named = nullptr);

// Every file applied to `memory`, and the stations served in `served`: with --stations (`listed`,
// as typed in `listed_text`) those, which must hold every station a file names (else false, with
// the file and the stations it names that are not served in `error`); without it (`listed_text`
// empty) the stations of `listed` and every station a file names.
bool load_files(const QStringList &files, const QSet<int> &listed, const QString &listed_text, Memory &memory,
                QSet<int> *served, QString *error);

// Stores one entry's values, from its first point on; false with "address R70000 out of range" in
// `error` at the first point the station's memory does not hold (the values before it stored).
bool apply_entry(const krelt::tools::RegisterEntry &entry, Memory &memory, QString *error);

}  // namespace krelt::sim
