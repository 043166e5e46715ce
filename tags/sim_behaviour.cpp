// SPDX-License-Identifier: Apache-2.0
#include "tags/sim_behaviour.h"

#include "tags/tag_value.h"

#include <cmath>
#include <limits>

namespace krelt::tags {

QVariant sim_value(const Tag &tag, const SimBehaviour &sim, qint64 elapsed_ms, double draw)
{
    if (sim.kind == SimBehaviour::Kind::Value)
        return sim.value;
    const bool whole = !tag.scaled() && !facts(tag.type).is_float;
    const qint64 periods = elapsed_ms / sim.period_ms;
    double value = 0;
    switch (sim.kind) {
    case SimBehaviour::Kind::Ramp:
        value = sim.from + (sim.to - sim.from) * double(elapsed_ms % sim.period_ms) / sim.period_ms;
        break;
    case SimBehaviour::Kind::Counter: {
        if (whole && facts(tag.type).bits > std::numeric_limits<double>::digits) {
            // Past 2^53 a double counts in steps wider than 1: the raw value wraps as the
            // PLC's 64 bits do, modulo 2^64.
            // The step modulo 2^64, its two's complement bits when negative.
            const double wrapped = std::fmod(std::round(sim.step), 0x1p64);
            const quint64 step = wrapped < -0x1p63 ? quint64(wrapped + 0x1p64)
                                 : wrapped < 0     ? quint64(qint64(wrapped))
                                                   : quint64(wrapped);
            const quint64 raw = step * quint64(periods);
            if (facts(tag.type).is_signed || raw <= quint64(INT64_MAX))
                return QVariant(qint64(raw));
            return QVariant(raw);
        }
        const auto [low, high] = value_range(tag);
        const double span = whole ? high - low + 1 : high - low;
        value = low + std::fmod(std::fmod(sim.step * double(periods) - low, span) + span, span);
        break;
    }
    case SimBehaviour::Kind::Random: value = sim.min + (sim.max - sim.min) * draw; break;
    case SimBehaviour::Kind::Value: break;
    }
    if (whole && value >= 0x1p63)  // a uint64 above the int64s
        return QVariant(quint64(std::round(value)));
    if (whole)
        return QVariant(qint64(std::llround(value)));
    return QVariant(value);
}

}  // namespace krelt::tags
