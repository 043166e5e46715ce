// SPDX-License-Identifier: Apache-2.0
// The plug-in's only exported function, and the version tag its file carries.
#include "driver/host_qt_check.h"
#include "driver/krelt_ascii.h"
#include "framework/drvlib_entry.h"

#include <cstdio>

namespace {
// "krelt_ascii plug-in 1.0 for Qt 5.15.8": `strings` shows it, and hosts read it from the file before
// they load it (krelt --version --plugin PATH). Data, not a function: nothing more is exported.
[[gnu::used]] const char plugin_version_tag[] = KRELT_PLUGIN_VERSION_TAG_PREFIX KRELT_VERSION " for Qt " QT_VERSION_STR;
}  // namespace

extern "C" __attribute__((visibility("default"))) DrvInterface *create_drvlib(QString name, DrvSerial *serial,
                                                                              DrvEthernet *ethernet)
{
    // First of all: the links of a host of another Qt must not be touched.
    const QString refusal = krelt::foreign_host_reason();
    if (!refusal.isEmpty()) {
        std::fprintf(stderr, "%s\n", refusal.toLocal8Bit().constData());
        std::fflush(stderr);
        return nullptr;
    }
    return new KreltAscii(name, serial, ethernet);
}
