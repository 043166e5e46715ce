// SPDX-License-Identifier: Apache-2.0
// Single-area replies: checks and decoding into the host's data bytes.
#pragma once

#include <QByteArray>
#include <QString>

namespace krelt {

// Whether `reply` is complete: `expected` bytes are there, or a frame of at
// least reply_overhead bytes (a refusal carries no data) has ended: hex text
// never holds the end character.
bool reply_complete(const QByteArray &reply, int expected);

// In words, why a reply to `command` at station_no was refused: the first
// field of its head that does not fit, the PLC's error code, or else the sum
// check or length. For logs only; the statuses come from the decoders.
QString refusal_reason(const QByteArray &reply, int station_no, int command);

// Judges the reply in frame_buffer against the item list in ba (left there by
// compose_request with the same arguments). Returns 0 or StatusReplyRefused;
// on success of a read, ba holds the decoded data bytes, else the item list.
int decode_reply(int op, const QString &type, int addr, int len, QByteArray &ba, const QByteArray &frame_buffer,
                 int station_no, int data_bits, int type_count);

// The checking mode of compose_any_reg: judges `reply` as the answer to
// `command` at station_no and, for a read command, writes every item's value
// in `items`. Returns 0 or StatusReplyRefused (with the "compose_any_reg" 733
// debug line). Never reads past the reply or the item list.
int check_reply(int command, QByteArray &items, const QByteArray &reply, int station_no);

// Replaces ba with the data bytes decoded from the filled item list `items`.
void unpack_values(QByteArray &ba, const QByteArray &items, int data_bits, int type_count, int len, int addr);

} // namespace krelt
