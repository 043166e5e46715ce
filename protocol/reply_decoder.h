// Single-area replies: checks and decoding into the host's data bytes.
#pragma once

#include <QByteArray>
#include <QString>

namespace krelt {

// Judges the reply in frame_buffer against the item list in ba (left there by
// compose_request with the same arguments). Returns 0 or StatusReplyRefused;
// on success of a read, ba holds the decoded data bytes, else the item list.
int decode_reply(int op, const QString &type, int addr, int len, QByteArray &ba, const QByteArray &frame_buffer,
                 int station_no, int data_bits, int type_count);

// Replaces ba with the data bytes decoded from the filled item list `items`.
void unpack_values(QByteArray &ba, const QByteArray &items, int data_bits, int type_count, int len, int addr);

} // namespace krelt
