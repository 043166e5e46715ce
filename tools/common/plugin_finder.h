// SPDX-License-Identifier: Apache-2.0
// Finds and loads the driver plug-in and resolves its factory, as any host does: for the tools
// that host the driver beside krelt (the gateway).
#pragma once

#include "framework/drvlib_entry.h"

#include <QString>
#include <QStringList>

namespace krelt::tools {

// Where the plug-in is looked for, first match wins: the explicit path, the KRELT_PLUGIN
// environment variable, beside the program (the build tree), where an install puts it relative
// to the program, the lib directory beside the program's bin directory.
QStringList plugin_candidates(const QString &explicit_path);

// Loads the plug-in (never unloaded: the driver's code must outlive every driver) and returns
// create_drvlib, or null with a one-line reason in *error.
CreateDrvlibFunction load_plugin_factory(const QString &explicit_path, QString *loaded_path, QString *error);

} // namespace krelt::tools
