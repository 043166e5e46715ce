// SPDX-License-Identifier: Apache-2.0
// Finds and loads the driver plug-in and resolves its factory, as any host does: krelt and
// krelt-gateway both load it this way.
#pragma once

#include "framework/drvlib_entry.h"

#include <QString>
#include <QStringList>

namespace krelt::tools {

// Where the plug-in is looked for, first match wins: the explicit path, the
// KRELT_PLUGIN environment variable, beside the program (the build tree), where
// an install puts it relative to the program, the lib directory beside the
// program's bin directory.
QStringList plugin_candidates(const QString &explicit_path);

// Loads the plug-in (never unloaded: the driver's code must outlive the
// driver) and returns create_drvlib, or null with a one-line reason in *error.
// A plug-in whose version tag names another Qt major than the program's is refused
// unloaded: its create_drvlib would refuse the program's links anyway. `program` names the host
// in that reason ("krelt", "krelt-gateway").
CreateDrvlibFunction load_driver_factory(const QString &explicit_path, QString *loaded_path, QString *error,
                                         const QString &program);

// The version tag in a plug-in's file ("krelt_ascii plug-in 1.0 for Qt 6.4.2"),
// read without loading it; empty when the file has none.
QString plugin_version_tag(const QString &path);

// For krelt --help: where the plug-in is looked for without --plugin, in order, the one that
// would be loaded marked.
QString plugin_search_text();

// For --version: the line naming the plug-in the program would load and its
// version tag; false, with why there is none in *line, when there is no plug-in to load.
bool plugin_version_line(const QString &explicit_path, QString *line);

}  // namespace krelt::tools
