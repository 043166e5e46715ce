// SPDX-License-Identifier: Apache-2.0
#include "tools/common/plugin_finder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

namespace krelt::tools {

namespace {
// The build names the plug-in and says where an install puts it, relative to the installed
// program's folder.
#ifdef KRELT_PLUGIN_FILE
const char plugin_file[] = KRELT_PLUGIN_FILE;
#else
const char plugin_file[] = "libkrelt_ascii.so";
#endif
#ifdef KRELT_INSTALLED_PLUGIN_DIR
const char installed_plugin_dir[] = KRELT_INSTALLED_PLUGIN_DIR;
#else
const char installed_plugin_dir[] = "../lib/krelt_ascii";
#endif
} // namespace

QStringList plugin_candidates(const QString &explicit_path)
{
    if (!explicit_path.isEmpty())
        return {explicit_path};
    QStringList candidates;
    const QString from_environment = qEnvironmentVariable("KRELT_PLUGIN");
    if (!from_environment.isEmpty())
        candidates << from_environment;
    const QString program_dir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    const QString file = QLatin1String(plugin_file);
    candidates << program_dir + file;
    candidates << QFileInfo(program_dir + QLatin1String(installed_plugin_dir) + QLatin1Char('/') + file)
                      .absoluteFilePath();
    candidates << program_dir + QStringLiteral("../lib/") + file;
    return candidates;
}

CreateDrvlibFunction load_plugin_factory(const QString &explicit_path, QString *loaded_path, QString *error)
{
    const QStringList candidates = plugin_candidates(explicit_path);
    QString path;
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile()) {
            path = candidate;
            break;
        }
    }
    if (path.isEmpty()) {
        *error = explicit_path.isEmpty()
                     ? QStringLiteral("no driver plug-in found (looked for %1); give one with --plugin PATH")
                           .arg(candidates.join(QStringLiteral(", ")))
                     : QStringLiteral("no driver plug-in at %1").arg(explicit_path);
        return nullptr;
    }
    static QLibrary library;  // held for the life of the process, so the library stays loaded
    library.setFileName(path);
    if (!library.load()) {
        *error = QStringLiteral("cannot load the driver plug-in %1: %2").arg(path, library.errorString());
        return nullptr;
    }
    auto factory = reinterpret_cast<CreateDrvlibFunction>(library.resolve(create_drvlib_symbol));
    if (!factory) {
        *error = QStringLiteral("%1 is not a driver plug-in: it has no %2").arg(path, QLatin1String(create_drvlib_symbol));
        return nullptr;
    }
    if (loaded_path)
        *loaded_path = path;
    return factory;
}

} // namespace krelt::tools
