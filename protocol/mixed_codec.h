// SPDX-License-Identifier: Apache-2.0
// Mixed read (command "15"): several register areas of one station in one frame.
#pragma once

#include "framework/data_element_group.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace krelt {

// The request frame of a mixed read and the groups its reply answers.
struct ComposedMixedRead
{
    QByteArray frame;
    int expected_reply_length = 0;  // bytes of a complete reply
    QList<DataElementGroup> groups;
};

// Composes the whole request frame of a mixed read of `groups` at station_no.
// No value when a group has a negative count or the expected reply length
// would not fit an int.
std::optional<ComposedMixedRead> compose_mixed_read(int station_no, const QList<DataElementGroup> &groups);

// Checks `reply` against the head of the composed frame it answers and
// appends the data of every group to `data`; returns 0 or a mixed-read status
// (data unchanged then). Never reads past the end of the frame or the reply:
// a reply too short for its groups' data is StatusMixedReplyTooShort, and
// groups that compose_mixed_read refuses give StatusRequestNotFramed.
int decode_mixed_reply(const ComposedMixedRead &composed, const QByteArray &reply, QByteArray &data);

}  // namespace krelt
