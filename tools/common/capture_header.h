// SPDX-License-Identifier: Apache-2.0
// The header of our own that starts every packet of a capture, before the bytes of the line.
// Captures use the link-layer type DLT_USER0 for every link; tools/wireshark/krelt_ascii.lua reads
// the same layout. Version 1:
//
//   offset  size  field
//   0       1     version of the layout that follows: 1
//   1       1     direction: 0 to the PLC, 1 from the PLC
//   2       1     link kind: 0 serial line, 1 TCP
//   3       1     content: 0 a frame (start to end character), 1 noise (bytes outside a frame),
//                 2 the tail of a frame whose start was not seen (up to an end character),
//                 3 extra bytes right after a frame, 4 an incomplete frame (a start character and
//                 what followed, with no end character before the next start or the other side)
//   4       1     flags: bit 0 set when the receiving tool dropped the bytes unread (stale input,
//                 a late reply waited out); other bits 0
//   5       1     N, the length of the link's name
//   6       N     the link's name, UTF-8 (the host's "127.0.0.1:5020" or "/dev/ttyUSB0", the
//                 simulator's "tcp#1" or "serial")
//   6 + N   ...   the bytes as they went over the line
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace krelt::tools {

constexpr quint8 capture_header_version = 1;

enum class Direction : quint8 { ToPlc = 0, FromPlc = 1 };
enum class LinkKind : quint8 { Serial = 0, Tcp = 1 };
enum class Content : quint8 { Frame = 0, Noise = 1, Tail = 2, Extra = 3, Incomplete = 4 };

constexpr quint8 capture_flag_dropped = 0x01;
constexpr int capture_name_limit = 255;

// The header of one packet; a name longer than 255 bytes is cut.
QByteArray capture_header(Direction direction, LinkKind kind, Content content, quint8 flags, const QString &link_name);

}  // namespace krelt::tools
