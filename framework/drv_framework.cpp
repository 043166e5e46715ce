// SPDX-License-Identifier: Apache-2.0
// Out-of-line destructors of the link classes; their meta-object code comes
// from moc. Compiled into the plug-in and, as a separate copy, into each host.
#include "drv_ethernet.h"
#include "drv_interface.h"
#include "drv_serial.h"

DrvSerial::~DrvSerial() = default;
DrvEthernet::~DrvEthernet() = default;
