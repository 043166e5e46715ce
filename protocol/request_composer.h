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
// `room`: byte arrays an earlier request was composed in, written over
// where nobody else holds them, so that a caller that hands them back
// allocates nothing for a request that fits them.
struct ComposeRoom
{
    QByteArray items;
    QByteArray frame;
};
std::optional<ComposedRequest> compose_request(const AreaRequest &request, ComposeRoom room = {});

// Lays out the frame of `command` from the item list `items`, its first item
// giving the address text; no value when `items` holds no whole item or the
// station does not fit its field.
// The frame is written in `frame_room` where nobody else holds it.
std::optional<ComposedRequest> compose_frame(int command, const QByteArray &items, int station_no,
                                             QByteArray frame_room = QByteArray());

}  // namespace krelt
