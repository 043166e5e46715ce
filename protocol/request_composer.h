// SPDX-License-Identifier: Apache-2.0
// Single-area request frames: command choice, register items, frame layout.
#pragma once

#include "protocol/vocabulary.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace krelt {

enum AnyRegMode : int {
    AnyRegCompose = 0,  // lay out a request frame from the items
    AnyRegCheck = 1,    // check a reply and fill the items' values
};

// The command of a single-area request; the composer and the decoder both use it.
int choose_command(int op, const QString &type, int type_count);

// Builds the request frame of one single-area request, appends it to
// frame_buffer and leaves the request's item list in ba (for a write, ba holds
// the host data on entry). Returns the expected reply length in bytes, or no
// value when the request cannot be framed (no item, station outside 0..255,
// negative address, address text too long for an item, write data shorter
// than its items): then nothing is appended and nothing may be sent.
std::optional<int> compose_request(int op, const QString &type, int addr, int len, QByteArray &ba,
                                   QByteArray &frame_buffer, int station_no, int data_bits, int type_count);

// Replaces ba with the item list of the request (reading the host data first
// for op 1). Returns false, leaving ba unchanged, when no valid list can be made.
bool build_items(int op, const QString &type, int addr, int len, QByteArray &ba);

// Mode AnyRegCompose: appends the frame of `command` built from `items` and
// returns the expected reply length (negative when `items` holds no item).
// Mode AnyRegCheck: checks the reply in frame_buffer and, for a read command,
// writes every item's value; returns 0 or StatusReplyRefused.
int compose_any_reg(int mode, int command, QByteArray &items, QByteArray &frame_buffer, int station_no);

} // namespace krelt
