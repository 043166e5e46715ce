// SPDX-License-Identifier: Apache-2.0
#include "driver/host_qt_check.h"

#include <QCoreApplication>

#include <dlfcn.h>

namespace krelt {

namespace {

#if QT_VERSION_MAJOR == 5
constexpr int other_qt_major = 6;
const char other_qt_core[] = "libQt6Core.so.6";
#else
constexpr int other_qt_major = 5;
const char other_qt_core[] = "libQt5Core.so.5";
#endif

// The version of the other Qt major's core library when the process has it loaded, else empty.
// RTLD_NOLOAD: only a library already there is found, none is loaded by asking.
QString loaded_other_qt_version()
{
    void *core = dlopen(other_qt_core, RTLD_LAZY | RTLD_NOLOAD);
    if (!core)
        return {};
    using VersionFunction = const char *(*)();
    const auto version = reinterpret_cast<VersionFunction>(dlsym(core, "qVersion"));
    const QString text = version ? QString::fromLatin1(version()) : QStringLiteral("%1").arg(other_qt_major);
    dlclose(core);
    return text;
}

}  // namespace

QString foreign_host_reason()
{
    // The application object of this plug-in's Qt: a host of that Qt made it.
    if (QCoreApplication::instance())
        return {};
    const QString own = QString::fromLatin1(qVersion());
    const QString other = loaded_other_qt_version();
    if (!other.isEmpty()) {
        return QStringLiteral("krelt_ascii: refused to run in this host: the plug-in is built for Qt %1, "
                              "the host runs Qt %2; load %3, the plug-in built for Qt %4")
            .arg(own, other, QStringLiteral(KRELT_OTHER_PLUGIN_FILE))
            .arg(other_qt_major);
    }
    return QStringLiteral("krelt_ascii: refused to run in this host: the plug-in is built for Qt %1 and "
                          "no Qt %1 application object exists; create the QCoreApplication before create_drvlib")
        .arg(own);
}

}  // namespace krelt
