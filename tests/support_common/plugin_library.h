// SPDX-License-Identifier: Apache-2.0
// The driver plug-in loaded as a host loads it: QLibrary on the file, its create_drvlib export
// resolved. The file is the one KRELT_PLUGIN names (the build sets it for every test), else the
// plug-in this build made.
//
//   PluginLibrary plugin;
//   QVERIFY2(plugin.load(), qPrintable(plugin.error()));
//   DrvInterface *driver = plugin.factory()("name", nullptr, &link);
//
// A QLibrary never unloads when destroyed, so drivers made through it may outlive the loader.
#pragma once

#include "framework/drvlib_entry.h"

#include <QLibrary>
#include <QString>

namespace krelt::test {

// KRELT_PLUGIN, or the path of the plug-in built with this library.
QString plugin_path();

class PluginLibrary
{
public:
    // False, with the reason in error(), when the library does not load or lacks the export.
    bool load() { return load(plugin_path()); }
    bool load(const QString &path);

    CreateDrvlibFunction factory() const { return factory_; }
    QString error() const { return error_; }

private:
    bool failed(const QString &why);

    QLibrary library_;
    CreateDrvlibFunction factory_ = nullptr;
    QString error_;
};

// The plug-in's factory, loaded once per process, or null (with the reason in *error).
CreateDrvlibFunction plugin_factory(QString *error = nullptr);

}  // namespace krelt::test
