// SPDX-License-Identifier: Apache-2.0
#include "protocol/frame_notation.h"

namespace krelt {

namespace {

const char *const control_names[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                       "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                       "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
const char delete_name[] = "DEL";

int hex_value(QChar c)
{
    const ushort u = c.unicode();
    return u >= '0' && u <= '9' ? u - '0' : u >= 'A' && u <= 'F' ? u - 'A' + 10 : -1;
}

// The byte that the bracketed name at text[at] ('<') stands for, and the characters it takes; -1
// when no name of frame_notation's opens there. `end` bounds the text.
int named_byte(const QString &text, int at, int end, int *length)
{
    const int close = text.indexOf(QLatin1Char('>'), at + 1);
    if (close < 0 || close >= end || close - at > 4)  // the longest name has three letters
        return -1;
    const QString name = text.mid(at + 1, close - at - 1);
    *length = close - at + 1;
    for (int c = 0; c < 32; ++c) {
        if (name == QLatin1String(control_names[c]))
            return c;
    }
    if (name == QLatin1String(delete_name))
        return 0x7F;
    // <xNN>: only the bytes above 0x7F are written so, always with two upper-case digits.
    if (name.size() == 3 && name.at(0) == QLatin1Char('x')) {
        const int high = hex_value(name.at(1)), low = hex_value(name.at(2));
        if (high >= 8 && low >= 0)
            return high * 16 + low;
    }
    return -1;
}

QByteArray bytes_up_to(const QString &text, int end)
{
    QByteArray bytes;
    bytes.reserve(end);
    for (int i = 0; i < end;) {
        int length = 1;
        const int named = text.at(i) == QLatin1Char('<') ? named_byte(text, i, end, &length) : -1;
        // The characters frame_notation writes as they are are ASCII; any other is kept as its
        // low byte, so that no text is refused.
        bytes.append(named >= 0 ? char(named) : char(text.at(i).unicode() & 0xFF));
        i += named >= 0 ? length : 1;
    }
    return bytes;
}

// "...(N bytes)" at the end of `text`: N, and where the suffix begins; -1 when there is none.
int cut_suffix(const QString &text, int *begins)
{
    static const QLatin1String open_text("...("), close_text(" bytes)");
    if (!text.endsWith(close_text))
        return -1;
    const int open = text.lastIndexOf(open_text);
    if (open < 0)
        return -1;
    bool ok = false;
    const int size =
        text.mid(open + open_text.size(), text.size() - open - open_text.size() - close_text.size()).toInt(&ok);
    if (!ok)
        return -1;
    *begins = open;
    return size;
}

}  // namespace

QString frame_notation(const QByteArray &bytes, int limit)
{
    QString out;
    const int shown = qMin(bytes.size(), limit);
    for (int i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 32)
            out += QLatin1Char('<') + QLatin1String(control_names[c]) + QLatin1Char('>');
        else if (c == 0x7F)
            out += QLatin1Char('<') + QLatin1String(delete_name) + QLatin1Char('>');
        else if (c > 0x7F)
            out += QStringLiteral("<x%1>").arg(QString::number(c, 16).toUpper());  // always two digits
        else
            out += QLatin1Char(char(c));
    }
    if (shown < bytes.size())
        out += QStringLiteral("...(%1 bytes)").arg(bytes.size());
    return out;
}

NotatedBytes bytes_of_notation(const QString &text, int limit)
{
    // A frame cut at its limit ends in the suffix, after exactly `limit` bytes; a suffix after
    // any other count is the frame's own text.
    int suffix_at = -1;
    const int cut_size = cut_suffix(text, &suffix_at);
    if (cut_size > limit) {
        NotatedBytes cut{bytes_up_to(text, suffix_at), cut_size};
        if (cut.bytes.size() == limit)
            return cut;
    }
    NotatedBytes whole{bytes_up_to(text, text.size()), 0};
    whole.size = whole.bytes.size();
    return whole;
}

}  // namespace krelt
