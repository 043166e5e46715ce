// SPDX-License-Identifier: Apache-2.0
// Frames as text for traces: printable ASCII as is, control characters by
// name (<STX>, <ETX>, <CR>, ...), other bytes as <xNN>; and that text read
// back into bytes.
#pragma once

#include <QByteArray>
#include <QString>

namespace krelt {

// At most `limit` bytes are shown, then "...(N bytes)".
QString frame_notation(const QByteArray &bytes, int limit = 4096);

// The bytes a trace text of frame_notation shows, and how many the frame had.
struct NotatedBytes
{
    QByteArray bytes;  // the bytes shown
    int size = 0;      // the frame's size: more than bytes.size() when the text was cut at its limit
};

// Reads what frame_notation(bytes, limit) wrote: every name and <xNN> it writes stands for its
// byte, all else for itself (a '<' that opens none of them is a '<'). Text that frame_notation
// never writes still reads as the characters it holds, so any text reads; only bytes that
// themselves spell a name ('<', 'S', 'T', 'X', '>') read back as the one byte the name stands for.
NotatedBytes bytes_of_notation(const QString &text, int limit = 4096);

}  // namespace krelt
