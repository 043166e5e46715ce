// SPDX-License-Identifier: Apache-2.0
// Mixed read (command "15"): several register areas of one station in one frame.
#pragma once

#include "framework/data_element_group.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace krelt {

// Empties `frame` and writes the whole request frame into it. Returns the
// expected reply length, or no value (frame left empty) when a group has a
// negative count or the expected reply length would not fit an int.
std::optional<int> compose_mixed_read(QByteArray &frame, int station_no, const QList<DataElementGroup> &groups);

// Checks `reply` against the first bytes of the request frame it answers and
// appends the data of every group to `data`; returns 0 or a mixed-read status
// (data unchanged then). Never reads past the end of request_head or reply: a
// reply too short for its groups' data is StatusMixedReplyTooShort, and groups
// that compose_mixed_read refuses give StatusRequestNotFramed.
int decode_mixed_reply(const QByteArray &request_head, const QByteArray &reply,
                       const QList<DataElementGroup> &groups, QByteArray &data);

} // namespace krelt
