// SPDX-License-Identifier: Apache-2.0
// Single-area replies: checks and decoding into the host's data bytes.
#pragma once

#include "protocol/area_request.h"

#include <QByteArray>
#include <QString>

namespace krelt {

// The debug line written for every reply the decoder refuses; developers'
// logs and scripts look for it word for word.
constexpr char refused_reply_line[] = "compose_any_reg 733";

// Whether `reply` is complete: `expected` bytes are there, or a frame of at
// least reply_overhead bytes (a refusal carries no data) has ended: hex text
// never holds the end character.
bool reply_complete(const QByteArray &reply, int expected);

// In words, why a reply to `command` at station_no was refused: the first
// field of its head that does not fit, the PLC's error code, or else the sum
// check or length. For logs only; the statuses come from the decoders.
QString refusal_reason(const QByteArray &reply, int station_no, int command);

// Judges `reply` as the answer to `composed`, the frame composed for
// `request`. Returns 0 or StatusReplyRefused (with refused_reply_line). Only
// on success of a read is `answer` written: it then holds the decoded data
// bytes, written in its own room when that is not shared. Never reads past the reply or the item list.
int decode_reply(const AreaRequest &request, const ComposedRequest &composed, const QByteArray &reply,
                 QByteArray &answer);

// Judges `reply` as the answer to `command` at station_no and, for a read
// command, writes every item's value in `items`. Returns 0 or
// StatusReplyRefused (with refused_reply_line); a refused reply leaves the
// items as they were.
int check_reply(int command, QByteArray &items, const QByteArray &reply, int station_no);

// The data bytes of `request` decoded from the filled item list `items`.
QByteArray unpack_values(const AreaRequest &request, const QByteArray &items);

}  // namespace krelt
