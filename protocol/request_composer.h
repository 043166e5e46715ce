// SPDX-License-Identifier: Apache-2.0
// Single-area request frames: command choice, register items, frame layout.
#pragma once

#include "protocol/area_request.h"
#include "protocol/vocabulary.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace krelt {

// The command of a single-area request.
int choose_command(Op op, const QString &type, int type_count);

// Composes the request frame of one single-area request, with its expected
// reply length, its command and its item list (for a write, the items carry
// the host data). No value when the request cannot be framed (no item,
// station outside 0..255, negative address, address text too long for an
// item, write data shorter than its items): then nothing may be sent.
// `item_room`: an earlier request's item list, written over when nobody
// else holds it, so that a caller that hands it back allocates none.
std::optional<ComposedRequest> compose_request(const AreaRequest &request, QByteArray item_room = QByteArray());

// Lays out the frame of `command` from the item list `items`, its first item
// giving the address text; no value when `items` holds no whole item or the
// station does not fit its field.
std::optional<ComposedRequest> compose_frame(int command, const QByteArray &items, int station_no);

}  // namespace krelt
