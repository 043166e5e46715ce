// Test fixture: the driver plug-in loaded as a host loads it, with QLibrary from the path in
// KRELT_PLUGIN (set for every test by the build), and its create_drvlib export resolved.
//
//   PluginLibrary plugin;
//   QVERIFY2(plugin.load(), qPrintable(plugin.error()));
//   DrvInterface *driver = plugin.factory()("name", nullptr, &link);
//
// A QLibrary never unloads when destroyed, so drivers made through it may outlive the fixture.
#pragma once

#include "drvlib_entry.h"

#include <QLibrary>
#include <QString>

namespace krelt::test {

class PluginLibrary
{
public:
    // False, with the reason in error(), when KRELT_PLUGIN names nothing, the library does not
    // load, or it lacks the export.
    bool load()
    {
        const QString path = qEnvironmentVariable("KRELT_PLUGIN");
        if (path.isEmpty())
            return failed(QStringLiteral("KRELT_PLUGIN names no plug-in"));
        library_.setFileName(path);
        if (!library_.load())
            return failed(library_.errorString());
        factory_ = reinterpret_cast<CreateDrvlibFunction>(library_.resolve(create_drvlib_symbol));
        if (!factory_)
            return failed(library_.errorString());
        return true;
    }

    CreateDrvlibFunction factory() const { return factory_; }
    QString error() const { return error_; }

private:
    bool failed(const QString &why)
    {
        error_ = why;
        factory_ = nullptr;
        return false;
    }

    QLibrary library_;
    CreateDrvlibFunction factory_ = nullptr;
    QString error_;
};

// The plug-in's factory, loaded once per process, or null (with the reason in *error).
inline CreateDrvlibFunction plugin_factory(QString *error = nullptr)
{
    static PluginLibrary plugin;
    static const bool loaded = plugin.load();
    if (error)
        *error = plugin.error();
    return loaded ? plugin.factory() : nullptr;
}

} // namespace krelt::test
