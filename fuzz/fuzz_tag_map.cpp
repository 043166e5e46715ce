// SPDX-License-Identifier: Apache-2.0
// The tag map reader on any text. A map it refuses names at least one mistake, each as
// "FILE:LINE: reason"; a map it takes plans without error, every tag of a station read exactly
// once in each cycle of its group by frames within the station's limits, and every tag's
// value written and read back: the lowest, the highest and a middle one it holds (a point a host
// sees only part of is never written).
#include "fuzz/fuzz_input.h"
#include "fuzz/tag_round_trip.h"
#include "tags/read_plan.h"
#include "tags/tag_map_reader.h"
#include "tags/value_type.h"
#include "tools/common/tool_sections.h"

#include <cmath>
#include <vector>

FUZZ_QUIET_MESSAGES

using namespace krelt;
using namespace krelt::tags;

namespace {

const QString file_name = QStringLiteral("fuzz.yaml");

// What a frame's count field names: points, but words for the bits of a mixed read and for
// three bits and more of a single-area read, which go as the words that hold them.
int frame_points(const DataElementGroup &group, bool mixed)
{
    const RegisterType *row = find_register_type(group.type);
    if (!row || row->kind != PointKind::Bit)
        return group.count;
    if (!mixed && group.count < 3)
        return group.count;
    return (group.addr % 16 + group.count + 15) / 16;
}

void expect_planned(const Station &station, int group)
{
    const ReadPlan plan = plan_reads(station, group);
    std::vector<int> carried(station.tags.size(), 0);
    for (const PlannedFrame &frame : plan.frames) {
        fuzz::expect(!frame.groups.isEmpty() && (frame.mixed || frame.groups.size() == 1));
        int points = 0;
        for (const DataElementGroup &g : frame.groups)
            points += frame_points(g, frame.mixed);
        fuzz::expect(points >= 1 && points <= station.max_points);
        for (const CarriedTag &c : frame.tags) {
            fuzz::expect(c.tag >= 0 && c.tag < int(station.tags.size()));
            ++carried[size_t(c.tag)];
        }
    }
    for (size_t t = 0; t < station.tags.size(); ++t)
        fuzz::expect(carried[t] == (station.tags[t].group == group ? 1 : 0));
    fuzz::expect(plan.chars() <= one_read_per_tag(station, group).chars());
}

// As a host sends it: a whole number of an unscaled integer tag as an integer where one holds it.
QVariant number(const Tag &tag, double value)
{
    constexpr double two_63 = 9223372036854775808.0;
    if (tag.scaled() || facts(tag.type).is_float)
        return QVariant(value);
    if (value >= -two_63 && value < two_63)
        return QVariant(qint64(value));
    if (value >= 0 && value < 2 * two_63)
        return QVariant(quint64(value));
    return QVariant(value);  // the end of uint64's range, 2^64 as a double: past the type
}

void expect_values_kept(const Tag &tag)
{
    if (tag.where.bit >= 0)  // a bit of a register is never written: a write takes the whole register
        return;
    if (tag.count > 1) {  // an array: each of its values as a tag of its own
        for (int k = 0; k < tag.count; ++k)
            expect_values_kept(element_of(tag, k));
        return;
    }
    Tag writable = tag;
    writable.writable = true;
    QString refusal;
    if (!writable_tag(writable, tag.name, &refusal)) {  // a point a host sees part of: never written
        QString error;
        fuzz::expect(!write_request(writable, QVariant(0), &error) && !error.isEmpty());
        return;
    }
    switch (tag.type) {
    case ValueType::Bool:
        fuzz::expect(fuzz::expect_round_trip(tag, QVariant(true)) && fuzz::expect_round_trip(tag, QVariant(false)));
        return;
    case ValueType::String:
        fuzz::expect(fuzz::expect_round_trip(tag, QVariant(QStringLiteral("A").repeated(tag.length))));
        return;
    default: break;
    }
    const auto [low, high] = value_range(tag);
    // A scaled range's ends are computed in doubles: a hair past them may round outside the raw type.
    fuzz::expect_round_trip(tag, number(tag, low));
    fuzz::expect_round_trip(tag, number(tag, high));
    const double middle = tag.scaled() ? tag.offset : 0;
    if (middle >= low && middle <= high)
        fuzz::expect(fuzz::expect_round_trip(tag, number(tag, middle)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), int(size));
    const TagMapResult result = parse_tag_map(text, file_name, krelt::tools::tag_map_tool_sections());
    if (!result.map) {
        fuzz::expect(!result.errors.isEmpty());
        for (const QString &error : result.errors)
            fuzz::expect(error.startsWith(file_name + QLatin1Char(':')));
        return 0;
    }
    fuzz::expect(result.errors.isEmpty());
    for (const Link &link : result.map->links) {
        for (const Station &station : link.stations) {
            for (int group = 0; group < int(result.map->groups.size()); ++group)
                expect_planned(station, group);
            for (const Tag &tag : station.tags)
                expect_values_kept(tag);
        }
    }
    return 0;
}
