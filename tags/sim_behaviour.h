// SPDX-License-Identifier: Apache-2.0
// What a tag's `sim:` asks of the simulator: a start value, or a value that lives.
#pragma once

#include <QVariant>

namespace krelt::tags {

struct Tag;

struct SimBehaviour
{
    enum class Kind : quint8 {
        Value,    // `sim: 21.5`: the start value
        Ramp,     // `ramp: {from, to, period_ms}`: from `from` to `to` in period_ms, then again
        Counter,  // `counter: {step, period_ms}`: 0, then `step` more every period_ms
        Random,   // `random: {min, max, period_ms}`: a new uniform draw every period_ms
    };
    Kind kind = Kind::Value;
    QVariant value;  // Value: as parse_value_text gives it for the tag
    double from = 0;
    double to = 0;
    double step = 1;
    double min = 0;
    double max = 0;
    int period_ms = 1000;  // ramp, counter and random; at least 1
    int line = 0;          // of the `sim:` key in its file
};

// The value `sim` gives `tag` at `elapsed_ms` from the simulator's start, ready for
// write_request: whole numbers for an unscaled integer or BCD tag (rounded to the nearest), a
// counter wrapped round within the tag's range (value_range). `draw` is a uniform number in
// [0, 1) that the caller takes anew each period of a random behaviour.
QVariant sim_value(const Tag &tag, const SimBehaviour &sim, qint64 elapsed_ms, double draw);

}  // namespace krelt::tags
