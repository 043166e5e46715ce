// SPDX-License-Identifier: Apache-2.0
// The host's part of a link: create, configure and open it, and fill in the
// driver settings of its DrvBase part before the driver is created.
#pragma once

#include "framework/drv_base.h"
#include "framework/drv_ethernet.h"
#include "framework/drv_serial.h"
#include "tools/cli/command_line.h"
#include "tools/common/interrupt_signals.h"
#include "tools/common/link_backend.h"

namespace krelt::cli {

constexpr int tcp_connect_timeout_ms = 5000;

// Connects within `timeout_ms`. The wait runs the event loop, so that a signal that `interrupts`
// takes (Ctrl-C, SIGTERM, SIGHUP) ends it at once: false, with *interrupted set.
bool connect_tcp(DrvEthernet &link, const Options &options, int timeout_ms,
                 const krelt::tools::InterruptSignals *interrupts, bool *interrupted, QString *error);
// Opens the line (again) at its settings.
bool open_serial(krelt::tools::SerialBackend &link, QString *error);

// Reply timeout, retries and send delay: the driver copies them once, in create_drvlib.
void apply_driver_settings(DrvBase &settings, const Options &options);

}  // namespace krelt::cli
