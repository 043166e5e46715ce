// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/link_identity.h"

#include <QStringList>

namespace krelt::gateway {

namespace {

// 17 significant digits tell any two doubles apart, so even the smallest change of a scale or
// deadband shows in the text; the default 6 would hide a change from 0.1 to 0.10000001.
QString number(double value)
{
    return QString::number(value, 'g', 17);
}

QString tag_identity(const tags::TagMap &map, const tags::Tag &tag)
{
    // tag.group is an index into this map's groups, so the map must be the one the tag comes from.
    // Name and period go into the text instead of the index, which may shift when groups are added
    // or reordered.
    const tags::PollGroup &group = map.groups[size_t(tag.group)];
    // The separator keeps neighbouring fields apart: without it, name "ab" before "c" would read
    // the same as "a" before "bc".
    return QStringList{tag.name,
                       tag.where.text(),
                       tags::type_name(tag.type),
                       tags::word_order_name(tag.word_order),
                       tags::byte_order_name(tag.byte_order),
                       QString::number(tag.length),
                       number(tag.scale),
                       number(tag.offset),
                       tag.unit,
                       tag.writable ? QStringLiteral("rw") : QStringLiteral("r"),
                       group.name,
                       QString::number(group.period_ms),
                       number(tag.deadband)}
        .join(QLatin1Char('\x1f'));
}

}  // namespace

// Stations and tags are listed in map order, so reordering them gives another text.
// JsonSink::map_changed() needs that, because it keeps publishers that are found by position.
QString link_identity(const tags::TagMap &map, const tags::Link &link)
{
    QStringList parts{link.name};
    if (link.tcp)
        parts << QStringLiteral("tcp %1:%2").arg(link.tcp->host).arg(link.tcp->port);
    if (link.serial)
        parts << QStringLiteral("serial %1 %2 %3 %4 %5")
                     .arg(link.serial->device)
                     .arg(link.serial->baud)
                     .arg(int(link.serial->data_bits))
                     .arg(int(link.serial->parity))
                     .arg(int(link.serial->stop_bits));
    parts << QStringLiteral("timeout %1 retries %2 delay %3").arg(link.timeout_ms).arg(link.retries).arg(link.delay_ms);
    for (const tags::Station &station : link.stations) {
        parts << QStringLiteral("station %1 %2 %3").arg(station.number).arg(station.name).arg(station.max_points);
        for (const tags::Tag &tag : station.tags)
            parts << tag_identity(map, tag);
    }
    return parts.join(QLatin1Char('\n'));
}

}  // namespace krelt::gateway
