// What a host resolves in the plug-in: the driver factory, with C linkage.
#pragma once

#include "drv_ethernet.h"
#include "drv_interface.h"
#include "drv_serial.h"

// create_drvlib(name, serial, ethernet): either link may be null; both null
// gives a driver that serves its own offline register memory.
using CreateDrvlibFunction = DrvInterface *(*)(QString name, DrvSerial *serial, DrvEthernet *ethernet);
constexpr const char create_drvlib_symbol[] = "create_drvlib";
