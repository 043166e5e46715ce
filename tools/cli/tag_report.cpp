// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/tag_report.h"

#include "protocol/register_model.h"
#include "tags/poll_cycle.h"
#include "tools/common/line_settings.h"

#include <QStringList>

namespace krelt::cli {

using namespace krelt::tags;

namespace {

// Turns a tag map into text that tells how many frames and characters its reads take. check_text()
// and plan_text() both walk links, then stations, ask the read planner for frames and add up their
// counts; neither changes the map or prints anything. check_text() takes one plan per station over
// the groups and has line_ms() turn its characters into time. plan_text() plans each group by
// itself and names the tags of each frame through frame_text().
QString area_text(const DataElementGroup &group)
{
    return group.type + address_digits(group.addr, group.type);
}

QString plural(int count, const char *one, const char *many)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

QString station_heading(const Link &link, const Station &station)
{
    return QStringLiteral("%1 (station %2 on %3)").arg(station.name).arg(station.number).arg(link.name);
}

}  // namespace

// The time is characters times bits per character over the baud rate. At 10 bits a character, 180
// characters at 115200 baud take 180 * 10 * 1000 / 115200 = 15.6 ms.
std::optional<double> line_ms(const Link &link, int chars)
{
    if (!link.serial)
        return std::nullopt;
    const double bits =
        krelt::tools::character_bits(link.serial->data_bits, link.serial->parity, link.serial->stop_bits);
    return chars * bits * 1000.0 / link.serial->baud;
}

QString frame_text(const PlannedFrame &frame)
{
    // A frame that is not mixed is described by its first group alone, so `groups` must not be
    // empty here.
    if (!frame.mixed) {
        const DataElementGroup &group = frame.groups.first();
        return QStringLiteral("read %1 %2").arg(area_text(group)).arg(group.count);
    }
    QStringList elements;
    for (const DataElementGroup &group : frame.groups)
        elements << QStringLiteral("%1:%2").arg(area_text(group)).arg(group.count);
    return QStringLiteral("mix ") + elements.join(QLatin1Char(' '));
}

QString check_text(const TagMap &map)
{
    QString text;
    const int groups = int(map.groups.size());
    for (const Link &link : map.links) {
        for (const Station &station : link.stations) {
            const ReadPlan cycle = station_cycle(station, groups);
            const int chars = cycle.chars();
            const std::optional<double> ms = line_ms(link, chars);
            text +=
                QStringLiteral("%1: %2, %3 and %4 per cycle, %5\n")
                    .arg(station_heading(link, station), plural(int(station.tags.size()), "tag", "tags"),
                         plural(int(cycle.frames.size()), "frame", "frames"), plural(chars, "character", "characters"),
                         ms ? QStringLiteral("%1 ms on the line at %2 baud").arg(*ms, 0, 'f', 1).arg(link.serial->baud)
                            : QStringLiteral("on TCP (no baud to time it by)"));
        }
    }
    return text;
}

QString plan_text(const TagMap &map, int group)
{
    QString text;
    int tags = 0;
    int frames = 0;
    int single_frames = 0;
    int chars = 0;
    for (const Link &link : map.links) {
        for (const Station &station : link.stations) {
            for (int g = 0; g < int(map.groups.size()); ++g) {
                // A negative `group` lets each group through. An index past the last group matches
                // none, which leaves only the totals line with zeros.
                if (group >= 0 && g != group)
                    continue;
                const ReadPlan plan = plan_reads(station, g);
                for (const PlannedFrame &frame : plan.frames) {
                    QStringList names;
                    for (const CarriedTag &carried : frame.tags)
                        names << station.tags.at(size_t(carried.tag)).name;
                    text += QStringLiteral("%1 %2: %3 (%4 + %5 characters): %6\n")
                                .arg(station.name, map.groups[size_t(g)].name, frame_text(frame))
                                .arg(frame.chars.request)
                                .arg(frame.chars.reply)
                                .arg(names.join(QStringLiteral(", ")));
                }
                // Tags are counted from the station, not from the frames, so a tag that more than
                // one frame carries still counts once.
                for (const Tag &tag : station.tags)
                    tags += tag.group == g ? 1 : 0;
                frames += int(plan.frames.size());
                // Planned a second time without joining tags, only to give the figure that the
                // joined plan is compared with.
                single_frames += int(one_read_per_tag(station, g).frames.size());
                chars += plan.chars();
            }
        }
    }
    return text
           + QStringLiteral("%1 in %2 (one read per tag: %3), %4 per cycle\n")
                 .arg(plural(tags, "tag", "tags"), plural(frames, "frame", "frames"),
                      plural(single_frames, "frame", "frames"), plural(chars, "character", "characters"));
}

}  // namespace krelt::cli
