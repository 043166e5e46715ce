// SPDX-License-Identifier: Apache-2.0
#include "protocol/frame_notation.h"

namespace krelt {

QString frame_notation(const QByteArray &bytes, int limit)
{
    static const char *const names[32] = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF", "VT", "FF", "CR", "SO", "SI",
        "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"};
    QString out;
    const int shown = qMin(bytes.size(), limit);
    for (int i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 32)
            out += QLatin1Char('<') + QLatin1String(names[c]) + QLatin1Char('>');
        else if (c == 0x7F)
            out += QLatin1String("<DEL>");
        else if (c > 0x7F)
            out += QStringLiteral("<x%1>").arg(QString::number(c, 16).toUpper());  // always two digits
        else
            out += QLatin1Char(char(c));
    }
    if (shown < bytes.size())
        out += QStringLiteral("...(%1 bytes)").arg(bytes.size());
    return out;
}

} // namespace krelt
