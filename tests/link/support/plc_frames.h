// Frames of the PLC's ASCII protocol as a test writes them: 0x02, the text,
// the two-digit sum check of everything before it, 0x03.
#pragma once

#include <QByteArray>

inline QByteArray sum_text(const QByteArray &bytes)
{
    unsigned sum = 0;
    for (char c : bytes)
        sum += static_cast<unsigned char>(c);
    return QByteArray::number(sum & 0xFF, 16).toUpper().rightJustified(2, '0');
}

inline QByteArray plc_frame(const QByteArray &text)
{
    const QByteArray head = '\x02' + text;
    return head + sum_text(head) + '\x03';
}

// A frame written out in full, 0x02 and 0x03 included.
inline QByteArray framed(const QByteArray &text_with_sum)
{
    return '\x02' + text_with_sum + '\x03';
}
