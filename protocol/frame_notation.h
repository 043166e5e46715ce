// SPDX-License-Identifier: Apache-2.0
// Frames as text for traces: printable ASCII as is, control characters by
// name (<STX>, <ETX>, <CR>, ...), other bytes as <xNN>.
#pragma once

#include <QByteArray>
#include <QString>

namespace krelt {

// At most `limit` bytes are shown, then "...(N bytes)".
QString frame_notation(const QByteArray &bytes, int limit = 4096);

} // namespace krelt
