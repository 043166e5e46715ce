// SPDX-License-Identifier: Apache-2.0
// The read planner: against a brute-force search over every way to put small random maps'
// tags into frames (costs measured on the composed frames), within max_points, never above one
// read per tag; its frames answered by the simulator's PLC core and decoded into the tags'
// values; and a refused frame split until only the tags on the bad address are bad.
#include "protocol/line_chars.h"
#include "protocol/register_model.h"
#include "protocol/vocabulary.h"
#include "tags/read_plan.h"
#include "tags/tag_value.h"
#include "tests/tags/plc_exchange.h"
#include "tests/tags/tag_definition_text.h"
#include "tools/sim/register_image.h"

#include <QtTest>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <set>

using namespace krelt;
using namespace krelt::tags;
using tag_text::definition_of;

namespace {

const RegisterType &row(const char *prefix)
{
    return *find_register_type(QLatin1String(prefix));
}

// ---- small random maps ------------------------------------------------------------------

struct Window
{
    const char *prefix;
    int lo;
    int hi;
    int step;
    QStringList types;  // "int16", "bool.N" for a bit of the point, "string" with a random length
};

const std::vector<Window> windows{
    {"R", 0, 30, 1, {"int16", "uint16", "int32", "float32", "string", "bool.N"}},
    {"X", 0, 60, 1, {"bool"}},
    {"DRC", 190, 215, 1, {"float32", "int32", "bool.N"}},  // below 200 no mixed read reaches it
    {"WX", 0, 160, 16, {"uint16", "uint32"}},
    {"DR", 0, 30, 1, {"int16"}},  // no mixed read at all
    {"RT", 0, 20, 1, {"int16", "int32"}},
};

Station random_station(std::mt19937 &random, int max_points, int most_ranges)
{
    Station station;
    station.name = QStringLiteral("s");
    station.max_points = max_points;
    std::vector<Window> chosen = windows;
    std::shuffle(chosen.begin(), chosen.end(), random);
    chosen.resize(size_t(1 + random() % 3));
    const int wanted = 1 + int(random() % 9);
    std::set<std::pair<const RegisterType *, std::pair<int, int>>> ranges;
    for (int attempt = 0; attempt < 40 && int(station.tags.size()) < wanted; ++attempt) {
        const Window &w = chosen[random() % chosen.size()];
        const int addr = w.lo + int(random() % unsigned((w.hi - w.lo) / w.step + 1)) * w.step;
        QString type = w.types[int(random() % unsigned(w.types.size()))];
        QString address = QLatin1String(w.prefix) + QString::number(addr);
        QString options;
        if (type == QLatin1String("bool.N")) {
            type = QStringLiteral("bool");
            address += QLatin1Char('.') + QString::number(random() % 16);
        } else if (type == QLatin1String("string")) {
            options = QStringLiteral("length=%1").arg(1 + random() % 6);
        }
        TagDefinition definition = definition_of(address, type, options);
        definition.name = QStringLiteral("t%1").arg(station.tags.size());
        std::optional<Tag> tag = make_tag(definition, max_points, nullptr);
        if (!tag)
            continue;
        const auto range = std::make_pair(tag->where.type, std::make_pair(tag->where.addr, tag->where.last_addr()));
        if (!ranges.count(range) && int(ranges.size()) >= most_ranges)
            continue;
        ranges.insert(range);
        station.tags.push_back(*tag);
    }
    return station;
}

// ---- the brute force --------------------------------------------------------------------

struct Need
{
    const RegisterType *row;
    int lo;
    int hi;
};

std::vector<Need> needs_of(const Station &station)
{
    std::set<std::tuple<const RegisterType *, int, int>> seen;
    std::vector<Need> needs;
    for (const Tag &tag : station.tags) {
        if (seen.insert({tag.where.type, tag.where.addr, tag.where.last_addr()}).second)
            needs.push_back(Need{tag.where.type, tag.where.addr, tag.where.last_addr()});
    }
    return needs;
}

// The range of points a set of needs spans, all of one prefix; false for mixed prefixes.
bool span_of(const std::vector<Need> &needs, unsigned mask, DataElementGroup *group)
{
    const RegisterType *prefix = nullptr;
    int lo = INT_MAX;
    int hi = INT_MIN;
    for (size_t i = 0; i < needs.size(); ++i) {
        if (!(mask >> i & 1u))
            continue;
        if (prefix && prefix != needs[i].row)
            return false;
        prefix = needs[i].row;
        lo = std::min(lo, needs[i].lo);
        hi = std::max(hi, needs[i].hi);
    }
    const int step = prefix->address_step();
    *group = DataElementGroup{QLatin1String(prefix->prefix), lo, (hi - lo) / step + 1};
    return true;
}

// The fewest characters of any plan: every partition of the needs into frames, each frame a
// single-area read of its span or a mixed read of any partition of it into elements.
int brute_force(const Station &station)
{
    const std::vector<Need> needs = needs_of(station);
    const int n = int(needs.size());
    const unsigned all = (1u << n) - 1;
    const int limit = std::min(station.max_points, max_frame_count);
    constexpr int none = INT_MAX / 4;
    const int empty_mixed = mixed_read_chars({}, station.number)->total();

    std::vector<int> single(all + 1, none);
    std::vector<int> element(all + 1, none);
    std::vector<int> element_points(all + 1, 0);
    for (unsigned mask = 1; mask <= all; ++mask) {
        DataElementGroup group;
        if (!span_of(needs, mask, &group))
            continue;
        const std::optional<LineChars> alone = area_read_chars(group.type, group.addr, group.count, station.number);
        if (alone && alone->points <= limit)
            single[mask] = alone->total();
        const RegisterType &prefix = *find_register_type(group.type);
        const bool mixable =
            prefix.mixed_code && (prefix.kind != PointKind::Register32 || group.addr >= drc_mixed_offset);
        const std::optional<LineChars> one = mixable ? mixed_read_chars({group}, station.number) : std::nullopt;
        if (one && one->points <= limit) {
            element[mask] = one->total() - empty_mixed;
            element_points[mask] = one->points;
        }
    }
    // Mixed frames: elements partitioning the mask, their words within the limit.
    std::vector<std::vector<int>> by_points(all + 1, std::vector<int>(size_t(limit + 1), none));
    by_points[0][0] = 0;
    for (unsigned mask = 1; mask <= all; ++mask) {
        const unsigned lowest = mask & (~mask + 1);
        for (unsigned sub = mask; sub; sub = (sub - 1) & mask) {
            if (!(sub & lowest) || element[sub] == none)
                continue;
            const std::vector<int> &rest = by_points[mask ^ sub];
            for (int q = 0; q + element_points[sub] <= limit; ++q) {
                if (rest[size_t(q)] == none)
                    continue;
                int &cell = by_points[mask][size_t(q + element_points[sub])];
                cell = std::min(cell, rest[size_t(q)] + element[sub]);
            }
        }
    }
    std::vector<int> frame(all + 1, none);
    for (unsigned mask = 1; mask <= all; ++mask) {
        frame[mask] = single[mask];
        for (int cost : by_points[mask]) {
            if (cost != none)
                frame[mask] = std::min(frame[mask], empty_mixed + cost);
        }
    }
    std::vector<int> best(all + 1, none);
    best[0] = 0;
    for (unsigned mask = 1; mask <= all; ++mask) {
        const unsigned lowest = mask & (~mask + 1);
        for (unsigned sub = mask; sub; sub = (sub - 1) & mask) {
            if ((sub & lowest) && frame[sub] != none && best[mask ^ sub] != none)
                best[mask] = std::min(best[mask], frame[sub] + best[mask ^ sub]);
        }
    }
    return best[all];
}

QString describe(const Station &station)
{
    QStringList tags;
    for (const Tag &tag : station.tags)
        tags << tag.where.text() + QLatin1Char(':') + type_name(tag.type) + QLatin1Char('x')
                    + QString::number(tag.where.points);
    return QStringLiteral("max_points %1: %2").arg(station.max_points).arg(tags.join(QLatin1Char(' ')));
}

// Every tag carried once; every frame as its composer counts it and within the limits.
void check_frames(const ReadPlan &plan, const Station &station)
{
    const int limit = std::min(station.max_points, max_frame_count);
    std::vector<int> carried(station.tags.size(), 0);
    for (const PlannedFrame &frame : plan.frames) {
        QVERIFY(!frame.groups.isEmpty());
        std::optional<LineChars> chars;
        if (frame.mixed) {
            for (const DataElementGroup &group : frame.groups) {
                const RegisterType &prefix = *find_register_type(group.type);
                QVERIFY(prefix.mixed_code);
                QVERIFY(prefix.kind != PointKind::Register32 || group.addr >= drc_mixed_offset);
            }
            QVERIFY(frame.groups.size() <= max_frame_count);
            chars = mixed_read_chars(frame.groups, station.number);
        } else {
            QCOMPARE(frame.groups.size(), 1);
            const DataElementGroup &group = frame.groups.front();
            chars = area_read_chars(group.type, group.addr, group.count, station.number);
        }
        QVERIFY(chars);
        QCOMPARE(frame.chars.total(), chars->total());
        QVERIFY2(chars->points <= limit, qPrintable(QString::number(chars->points)));
        for (const CarriedTag &tag : frame.tags)
            ++carried[size_t(tag.tag)];
    }
    for (int count : carried)
        QCOMPARE(count, 1);
}

}  // namespace

class ReadPlanTest : public QObject
{
    Q_OBJECT

private slots:
    void cheapest_of_all_plans_data();
    void cheapest_of_all_plans();
    void within_max_points_data();
    void within_max_points();
    void runs_and_gaps_data();
    void runs_and_gaps();
    void frames_answered_by_the_plc_data();
    void frames_answered_by_the_plc();
    void refused_frame_splits_down_to_the_bad_address();
    void one_range_does_not_split();
};

void ReadPlanTest::cheapest_of_all_plans_data()
{
    // clang-format off
    QTest::addColumn<int>("seed");
    for (int seed = 1; seed <= 4; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    // clang-format on
}

// With the station's limit out of reach the planner finds the cheapest plan of all.
void ReadPlanTest::cheapest_of_all_plans()
{
    QFETCH(int, seed);
    std::mt19937 random{unsigned(seed)};
    int mixed_plans = 0;
    for (int map = 0; map < 150; ++map) {
        const Station station = random_station(random, max_frame_count, 8);
        const ReadPlan plan = plan_reads(station, 0);
        check_frames(plan, station);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(describe(station)));
        QVERIFY2(plan.chars() == brute_force(station), qPrintable(QStringLiteral("%1: planned %2, brute force %3")
                                                                      .arg(describe(station))
                                                                      .arg(plan.chars())
                                                                      .arg(brute_force(station))));
        QVERIFY(plan.chars() <= one_read_per_tag(station, 0).chars());
        mixed_plans +=
            std::any_of(plan.frames.begin(), plan.frames.end(), [](const PlannedFrame &f) { return f.mixed; });
    }
    // The maps exercise both kinds of frame.
    QVERIFY(mixed_plans > 10);
    QVERIFY(mixed_plans < 140);
}

void ReadPlanTest::within_max_points_data()
{
    // clang-format off
    QTest::addColumn<int>("max_points");
    for (int max_points : {1, 2, 3, 5, 8})
        QTest::newRow(qPrintable(QStringLiteral("max_points %1").arg(max_points))) << max_points;
    // clang-format on
}

// A tight limit: every frame within it, never above one read per tag nor below the brute force.
void ReadPlanTest::within_max_points()
{
    QFETCH(int, max_points);
    std::mt19937 random{unsigned(100 + max_points)};
    int cheapest = 0;
    for (int map = 0; map < 150; ++map) {
        const Station station = random_station(random, max_points, 7);
        if (station.tags.empty())
            continue;
        const ReadPlan plan = plan_reads(station, 0);
        check_frames(plan, station);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(describe(station)));
        const int floor = brute_force(station);
        QVERIFY2(
            plan.chars() >= floor && plan.chars() <= one_read_per_tag(station, 0).chars(),
            qPrintable(
                QStringLiteral("%1: planned %2, brute force %3").arg(describe(station)).arg(plan.chars()).arg(floor)));
        cheapest += plan.chars() == floor;
    }
    qInfo("max_points %d: the cheapest plan of all in %d of 150 maps", max_points, cheapest);
}

void ReadPlanTest::runs_and_gaps_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("addresses");  // uint16 tags, or bool on bit prefixes
    QTest::addColumn<int>("max_points");
    QTest::addColumn<QStringList>("frames");     // "R100:3" single-area, "mix R100:1 R120:1"

    // R100:3 costs 16 + 21 characters; a mixed read of two elements 19 + 2 x 11.
    QTest::newRow("gap read through") << QStringList{"R100", "R102"} << 64 << QStringList{"R100:3"};
    // Reading R101 through costs 4 characters, a third element 11.
    QTest::newRow("gap read through in a mixed read") << QStringList{"R100", "R102", "R200"} << 64
                                                      << QStringList{"mix R100:3 R200:1"};
    // Two elements (19 + 2 x 11) against reading 19 registers through (16 + 9 + 84).
    QTest::newRow("far apart: two elements") << QStringList{"R100", "R120"} << 64 << QStringList{"mix R100:1 R120:1"};
    QTest::newRow("max_points cuts the run") << QStringList{"R100", "R101", "R102", "R103"} << 2
                                             << QStringList{"R100:2", "R102:2"};
    QTest::newRow("no mixed read of DR") << QStringList{"DR10", "DR40"} << 64 << QStringList{"DR10:1", "DR40:1"};
    QTest::newRow("DRC below 200 read alone") << QStringList{"DRC100", "DRC300", "R5"} << 64
                                              << QStringList{"DRC100:1", "mix DRC300:1 R5:1"};
    // Two bits through 44: 26 characters; as an element 11 plus the mixed frame's 19.
    QTest::newRow("two bits in one 44 read") << QStringList{"X3", "X4"} << 64 << QStringList{"X3:2"};
    QTest::newRow("bits of one word") << QStringList{"X3", "X9", "X15"} << 64 << QStringList{"X3:13"};
    QTest::newRow("one tag, one read") << QStringList{"R7"} << 64 << QStringList{"R7:1"};
    // clang-format on
}

void ReadPlanTest::runs_and_gaps()
{
    QFETCH(QStringList, addresses);
    QFETCH(int, max_points);
    Station station;
    station.max_points = max_points;
    for (const QString &address : addresses) {
        const bool bit = is_bit_prefix(address.left(1)) && address.at(1).isDigit();
        const bool drc = address.startsWith(QLatin1String("DRC"));
        Tag tag = tag_text::tag_of(address,
                                   bit   ? QStringLiteral("bool")
                                   : drc ? QStringLiteral("uint32")
                                         : QStringLiteral("uint16"),
                                   QString(), max_points);
        tag.name = address;
        station.tags.push_back(tag);
    }
    QStringList frames;
    for (const PlannedFrame &frame : plan_reads(station, 0).frames) {
        QStringList groups;
        for (const DataElementGroup &group : frame.groups)
            groups << QStringLiteral("%1%2:%3").arg(group.type).arg(group.addr).arg(group.count);
        frames << (frame.mixed ? QStringLiteral("mix ") : QString()) + groups.join(QLatin1Char(' '));
    }
    QTEST(frames, "frames");
}

void ReadPlanTest::frames_answered_by_the_plc_data()
{
    // clang-format off
    QTest::addColumn<int>("max_points");
    QTest::addColumn<bool>("one_per_tag");
    QTest::newRow("planned") << 64 << false;
    QTest::newRow("planned, 4 points a frame") << 4 << false;
    QTest::newRow("one read per tag") << 64 << true;
    // clang-format on
}

// Raw words set in the PLC's memory by hand (IEEE 754, BCD, ASCII), read through the plan.
void ReadPlanTest::frames_answered_by_the_plc()
{
    QFETCH(int, max_points);
    QFETCH(bool, one_per_tag);
    sim::RegisterImage plc;
    plc.set(row("DRC"), 200, 0x41AC0000);  // 21.5
    plc.set(row("R"), 100, 1234);          // x 0.1 - 5 = 118.4
    plc.set(row("R"), 110, 0xEE6B);        // 4000000000 = 0xEE6B2800, high word first
    plc.set(row("R"), 111, 0x2800);
    plc.set(row("Y"), 5, 1);
    plc.set(row("R"), 120, 0x0008);  // bit 3
    plc.set(row("R"), 300, 0x426F);  // "Boiler 1"
    plc.set(row("R"), 301, 0x696C);
    plc.set(row("R"), 302, 0x6572);
    plc.set(row("R"), 303, 0x2031);
    plc.set(row("D"), 10, 0x1234);  // BCD 1234
    plc.set(row("X"), 3, 1);
    plc.set(row("X"), 17, 1);
    plc.set(row("DRC"), 100, 0xFFFFFFFE);  // -2, where no mixed read reaches
    plc.set(row("R"), 20, 0x1234);         // DR20's low 16 bits
    plc.set(row("R"), 21, 0x5678);
    plc.set(row("WX"), 32, 0xA5F0);  // 42480
    plc.set(row("RT"), 5, 0xFFFF);   // -1
    plc.set(row("R"), 104, 0x8000);  // -123.25 = 0xC2F68000, low word first
    plc.set(row("R"), 105, 0xC2F6);

    struct Expected
    {
        const char *address;
        const char *type;
        const char *options;
        QVariant value;
    };
    const std::vector<Expected> expected{
        {"DRC200", "float32", "", QVariant(21.5)},
        {"R100", "int16", "scale=0.1 offset=-5", QVariant(118.4)},
        {"R110", "uint32", "word_order=high-first", QVariant(qint64(4000000000LL))},
        {"Y5", "bool", "", QVariant(true)},
        {"Y6", "bool", "", QVariant(false)},
        {"R120.3", "bool", "", QVariant(true)},
        {"R120.4", "bool", "", QVariant(false)},
        {"R300", "string", "length=8", QVariant(QStringLiteral("Boiler 1"))},
        {"D10", "bcd16", "", QVariant(qint64(1234))},
        {"X3", "bool", "", QVariant(true)},
        {"X4", "bool", "", QVariant(false)},
        {"X17", "bool", "", QVariant(true)},
        {"DRC100", "int32", "", QVariant(qint64(-2))},
        {"DR20", "uint16", "", QVariant(qint64(0x1234))},
        {"WX32", "uint16", "", QVariant(qint64(42480))},
        {"RT5", "int16", "", QVariant(qint64(-1))},
        {"R104", "float32", "", QVariant(-123.25)},
        {"R101", "uint16", "", QVariant(qint64(0))},
    };
    Station station;
    station.number = 7;
    station.max_points = max_points;
    for (const Expected &e : expected) {
        Tag tag =
            tag_text::tag_of(QLatin1String(e.address), QLatin1String(e.type), QLatin1String(e.options), max_points);
        tag.name = QLatin1String(e.address);
        station.tags.push_back(tag);
    }
    const ReadPlan plan = one_per_tag ? one_read_per_tag(station, 0) : plan_reads(station, 0);
    check_frames(plan, station);
    std::vector<Reading> readings(station.tags.size(), Reading{QVariant(), -1});
    for (const PlannedFrame &frame : plan.frames) {
        const plc_exchange::Answer answer = plc_exchange::exchange(frame, station.number, plc);
        QCOMPARE(answer.status, 0);
        const std::vector<Reading> values = decode_frame(frame, station, answer.data, answer.status);
        QCOMPARE(values.size(), frame.tags.size());
        for (size_t k = 0; k < values.size(); ++k)
            readings[size_t(frame.tags[k].tag)] = values[k];
    }
    for (size_t t = 0; t < expected.size(); ++t) {
        QCOMPARE(readings[t].status, 0);
        QVERIFY2(
            readings[t].value == expected[t].value,
            qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(expected[t].address), readings[t].value.toString())));
    }
    if (!one_per_tag && max_points == 64)
        QVERIFY(plan.frames.size() < 6);
}

namespace {

// A smaller PLC than the register table allows for: its R registers end at `end`, and it
// refuses every frame that reaches past them.
class SmallerPlc final : public sim::PointStore
{
public:
    SmallerPlc(MemoryArea area, int end) : area_(area), end_(end) {}
    bool holds(const RegisterType &type, qint64 addr) const override
    {
        if (type.area == area_ && addr + point_span(type.kind) > end_)
            return false;
        return memory_.holds(type, addr);
    }
    quint32 get(const RegisterType &type, int addr) const override { return memory_.get(type, addr); }
    void set(const RegisterType &type, int addr, quint32 value) override { memory_.set(type, addr, value); }

private:
    sim::RegisterImage memory_;
    MemoryArea area_;
    int end_;
};

}  // namespace

void ReadPlanTest::refused_frame_splits_down_to_the_bad_address()
{
    SmallerPlc plc(MemoryArea::R, 2048);  // R00000 to R02047
    Station station;
    station.max_points = 64;
    const auto add = [&](const QString &address, const char *type) {
        Tag tag = tag_text::tag_of(address, QLatin1String(type), QString());
        tag.name = address;
        station.tags.push_back(tag);
    };
    for (int addr = 2036; addr <= 2046; ++addr)
        add(QStringLiteral("R%1").arg(addr), "uint16");
    add(QStringLiteral("R2047"), "int32");  // R02047 and R02048: past the PLC's memory
    add(QStringLiteral("X3"), "bool");
    add(QStringLiteral("DRC300"), "float32");
    add(QStringLiteral("D7"), "int16");
    add(QStringLiteral("R2030"), "uint16");
    for (size_t t = 0; t < station.tags.size(); ++t) {
        if (plc.holds(*station.tags[t].where.type, station.tags[t].where.last_addr()))
            plc.set(*station.tags[t].where.type, station.tags[t].where.addr, quint32(t + 1));
    }

    ReadPlan plan = plan_reads(station, 0);
    const size_t first_frames = plan.frames.size();
    std::vector<Reading> readings(station.tags.size(), Reading{QVariant(), -1});
    int cycles = 0;
    for (bool split = true; split && cycles < 20; ++cycles) {
        split = false;
        for (size_t f = 0; f < plan.frames.size(); ++f) {
            const PlannedFrame frame = plan.frames[f];
            const plc_exchange::Answer answer = plc_exchange::exchange(frame, station.number, plc);
            const std::vector<Reading> values = decode_frame(frame, station, answer.data, answer.status);
            for (size_t k = 0; k < values.size(); ++k)
                readings[size_t(frame.tags[k].tag)] = values[k];
            if (is_refusal(answer.status) && split_refused(plan, int(f), station)) {
                split = true;
                ++f;  // the second half is read in the next cycle, as the first
            }
        }
        check_frames(plan, station);
    }
    for (size_t t = 0; t < station.tags.size(); ++t) {
        const Tag &tag = station.tags[t];
        const bool past_the_end = tag.where.last_addr() >= 2048 && tag.where.prefix() == QLatin1String("R");
        QVERIFY2(past_the_end ? is_refusal(readings[t].status) : readings[t].status == 0,
                 qPrintable(QStringLiteral("%1: status 0x%2").arg(tag.name).arg(readings[t].status, 0, 16)));
        if (!past_the_end && tag.type != ValueType::Float32 && tag.type != ValueType::Bool)
            QCOMPARE(readings[t].value, QVariant(qint64(t + 1)));
    }
    // Halving: a handful of cycles, and the rest of the plan stays in few frames.
    QVERIFY2(cycles <= 6, qPrintable(QString::number(cycles)));
    QVERIFY(plan.frames.size() <= first_frames + 6);
    QVERIFY(first_frames < 4);
}

void ReadPlanTest::one_range_does_not_split()
{
    Station station;
    station.tags.push_back(tag_text::tag_of(QStringLiteral("R120.3"), QStringLiteral("bool"), QString()));
    station.tags.push_back(tag_text::tag_of(QStringLiteral("R120.4"), QStringLiteral("bool"), QString()));
    ReadPlan plan = plan_reads(station, 0);
    QCOMPARE(plan.frames.size(), size_t(1));
    QVERIFY(!split_refused(plan, 0, station));
    QCOMPARE(plan.frames.size(), size_t(1));
    QCOMPARE(plan.frames.front().tags.size(), size_t(2));
    QVERIFY(!split_refused(plan, 5, station));
}

QTEST_APPLESS_MAIN(ReadPlanTest)
#include "read_plan_test.moc"
