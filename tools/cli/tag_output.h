// SPDX-License-Identifier: Apache-2.0
// How krelt shows tags: a table of names, values and units for people; a JSON object per tag,
// {"tag": "boiler/temperature", "value": 21.5, "unit": "°C", "status": 0, "time": "..."}, or a
// CSV row per cycle with a column per tag, for programs; a line per poll, or the watch view.
#pragma once

#include "tools/cli/command_line.h"
#include "tools/cli/poll_summary.h"
#include "tools/cli/tag_cycle.h"

#include <QJsonValue>

#include <memory>

namespace krelt::cli {

class TagSink
{
public:
    virtual ~TagSink() = default;
    virtual void cycle(const CycleRecord &record) = 0;
    virtual void end(const PollSummary &summary) = 0;
};

// A read once (table, JSON, CSV), a poll's lines, or the watch view on a terminal.
std::unique_ptr<TagSink> make_tag_sink(const Options &options, const TagJob &job);

// A value as JSON: a number, true or false, a text; nan and the infinities as "nan", "inf", "-inf".
QJsonValue tag_json_value(const krelt::tags::Tag &tag, const QVariant &value);
// "21.5 °C", or the problem.
QString shown_value(const krelt::tags::Tag &tag, const TagReading &reading);
// The JSON object of one tag's reading.
QJsonObject tag_json(const TagJob &job, const krelt::tags::TagRef &ref, const TagReading &reading,
                     const QDateTime &time);

}  // namespace krelt::cli
