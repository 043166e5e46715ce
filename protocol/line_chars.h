// SPDX-License-Identifier: Apache-2.0
// Characters a read puts on the line, its request frame and its reply together: what a poll
// cycle costs. Worked out from the frame layouts (vocabulary.h) and the register table, without
// composing the frames, so that a planner can weigh many candidate reads quickly.
#pragma once

#include "framework/data_element_group.h"

#include <QList>
#include <QString>

#include <optional>

namespace krelt {

struct RegisterType;

struct LineChars
{
    int request = 0;  // characters of the request frame
    int reply = 0;    // characters of a full reply
    int points = 0;   // points the request names: its count field, or a mixed read's words
    constexpr int total() const { return request + reply; }
};

// A single-area read of `type_count` points of `type` from `addr`, as compose_request frames
// it (three or more bits go out as the 16-bit words that hold them); no value for a request
// the composer refuses or a prefix outside the register table.
std::optional<LineChars> area_read_chars(const QString &type, int addr, int type_count, int station_no = 1);

// The mixed read of `groups`, as compose_mixed_read frames it; `points` counts the words
// (double words for DRC) of all its elements. No value for groups the composer refuses.
std::optional<LineChars> mixed_read_chars(const QList<DataElementGroup> &groups, int station_no = 1);

// The words a mixed-read element of `count` points of `row` from `addr` names: the 16-bit words
// that hold its bits for a bit prefix, else its points.
qint64 mixed_element_words(const RegisterType &row, int addr, qint64 count);

}  // namespace krelt
