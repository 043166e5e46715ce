// SPDX-License-Identifier: Apache-2.0
// How a host of the plug-in (krelt, krelt-gateway) ties itself to a driver, as a SCADA host does.
#pragma once

class QObject;

namespace krelt::tools {

// Connects `host`'s request_read, request_write and request_mixed signals to the driver's request
// signals, and the driver's SigResponse to `host`'s on_response slot, queued: the driver still
// holds its lock while it emits, and the next request may go out from the answer handler. By
// signature text, so the driver's own declarations are the ones it serves. False when the driver
// lacks one of them (a plug-in of another framework).
bool connect_host_to_driver(QObject *host, QObject *driver);

}  // namespace krelt::tools
