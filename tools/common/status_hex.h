// SPDX-License-Identifier: Apache-2.0
// A SigResponse status as the tools print it: "0x400A0002", "0x2002", "0x0000". JSON gives it
// twice, as the number "status" and as this text "status_hex".
#pragma once

#include <QString>

namespace krelt::tools {

inline QString status_hex(int status)
{
    const quint32 bits = quint32(status);
    return QStringLiteral("0x") + QStringLiteral("%1").arg(bits, bits > 0xFFFF ? 8 : 4, 16, QLatin1Char('0')).toUpper();
}

}  // namespace krelt::tools
