// SPDX-License-Identifier: Apache-2.0
// What a host resolves in the plug-in: the driver factory, with C linkage.
#pragma once

#include "drv_ethernet.h"
#include "drv_interface.h"
#include "drv_serial.h"

// create_drvlib(name, serial, ethernet): either link may be null; both null
// gives a driver that serves its own offline register memory. It returns null,
// with one line on standard error, in a host without a QCoreApplication of the
// plug-in's Qt (a host of the other Qt major): it never touches such a host's links.
using CreateDrvlibFunction = DrvInterface *(*)(QString name, DrvSerial *serial, DrvEthernet *ethernet);
constexpr const char create_drvlib_symbol[] = "create_drvlib";

// The plug-in's file carries the text "krelt_ascii plug-in VERSION for Qt QT_VERSION" (`strings` shows
// it), so a host can tell the Qt a plug-in is built for before it loads it.
#define KRELT_PLUGIN_VERSION_TAG_PREFIX "krelt_ascii plug-in "
constexpr const char plugin_version_tag_prefix[] = KRELT_PLUGIN_VERSION_TAG_PREFIX;
