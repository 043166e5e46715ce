// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/tag_values.h"

#include "tags/tag_value.h"

#include <QSet>

namespace krelt::sim {

using namespace krelt::tags;

namespace {

// How often the living values are written: often enough for a ramp to look smooth.
constexpr int tick_ms = 50;

}  // namespace

bool set_tag_value(RegisterImage &image, const Tag &tag, const QVariant &value)
{
    const Location &where = tag.where;
    if (tag.type == ValueType::Bool && where.bit >= 0) {
        // Read, change one bit, write back: with bit 3 the mask is 8, so a register of 0x21
        // becomes 0x29 on true and stays 0x21 on false.
        const quint32 bit = quint32(1) << where.bit;
        const quint32 now = image.get(*where.type, where.addr);
        image.set(*where.type, where.addr, value.toBool() ? now | bit : now & ~bit);
        return true;
    }
    // One value for an array is each of its values (a sim start value or a living one).
    QVariant values = value;
    if (tag.count > 1 && int(value.userType()) != QMetaType::QVariantList) {
        QVariantList each;
        for (int k = 0; k < tag.count; ++k)
            each << value;
        values = each;
    }
    // The whole value is encoded before the first point is set, so a failure leaves the image
    // untouched.
    const std::optional<QByteArray> data = value_data(tag, values, nullptr);
    if (!data)
        return false;
    // Bytes of each point that a host sees. Four is a case of its own in the mask below, because
    // shifting a 32-bit value by 32 is undefined; two bytes give 0xFFFF.
    const int width = where.type->host_bytes();
    // A host sees the low 16 bits of DR and DW.. points: the program keeps the rest as it is.
    const quint32 seen = width == 4 ? 0xFFFFFFFFu : (quint32(1) << (8 * width)) - 1;
    for (int k = 0; k < where.points; ++k) {
        quint32 point = 0;
        // The low byte comes first in the data, so the loop runs from the top byte down: bytes 34
        // 12 make 0x1234.
        for (int b = width - 1; b >= 0; --b)
            point = point << 8 | quint8(data->at(k * width + b));
        const int addr = where.addr + k * where.step();
        // Only the bits a host sees are replaced: 0xABCD0000 with a new 0x1234 becomes 0xABCD1234.
        image.set(*where.type, addr, (image.get(*where.type, addr) & ~seen) | point);
    }
    return true;
}

TagValues::TagValues(Memory &memory, const TagMap &map, quint64 seed, QObject *parent)
    : QObject(parent),
      memory(memory),
      random(seed)
{
    for (const Link &link : map.links) {
        for (const Station &station : link.stations) {
            for (const Tag &tag : station.tags) {
                if (!tag.sim)
                    continue;
                // Plain values are written once by start(); tags of the other kinds are written
                // again on each tick. Both lists keep copies of the tags.
                if (tag.sim->kind == SimBehaviour::Kind::Value)
                    fixed.emplace_back(station.number, tag);
                else
                    living.push_back(Living{station.number, tag});
            }
        }
    }
    timer.setInterval(tick_ms);
    connect(&timer, &QTimer::timeout, this, &TagValues::tick);
}

QSet<int> TagValues::stations(const TagMap &map)
{
    QSet<int> numbers;
    for (const Link &link : map.links) {
        for (const Station &station : link.stations)
            numbers.insert(station.number);
    }
    return numbers;
}

void TagValues::write(int station, const Tag &tag, const QVariant &value)
{
    set_tag_value(memory.station(station), tag, value);
}

void TagValues::start()
{
    for (const auto &[station, tag] : fixed)
        write(station, tag, tag.sim->value);
    // The clock must run before the first tick, which reads it. That direct call writes the living
    // values at once instead of one timer interval later.
    clock.start();
    tick();
    if (!living.empty())
        timer.start();
}

void TagValues::tick()
{
    const qint64 elapsed = clock.elapsed();
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (Living &each : living) {
        // Whole periods since the start: at 2350 ms with a period of 1000 this is 2, and the same
        // draw is used until 3000. The initial -1 matches no period, so the first tick always
        // draws.
        const qint64 period = elapsed / each.tag.sim->period_ms;
        if (period != each.period) {
            each.period = period;
            each.draw = uniform(random);
        }
        write(each.station, each.tag, sim_value(each.tag, *each.tag.sim, elapsed, each.draw));
    }
}

}  // namespace krelt::sim
