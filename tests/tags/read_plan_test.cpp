// SPDX-License-Identifier: Apache-2.0
// The read planner: against a brute-force search over every way to read small random maps'
// tags in frames (every partition of the tags into reads, every kind of read, every packing of
// mixed-read elements into frames; costs worked from the frame sizes by hand, checked against
// composed frames), for every max_points from 2 on; every frame within max_points and no unit
// of memory read twice in a cycle; its frames answered by the simulator's PLC core and decoded
// into the tags' values; and a refused frame split until only the tags on the bad address are
// bad.
#include "protocol/line_chars.h"
#include "protocol/mixed_codec.h"
#include "protocol/register_model.h"
#include "protocol/request_composer.h"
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

using Groups = QList<DataElementGroup>;

namespace {

const RegisterType &row(const char *prefix)
{
    return *find_register_type(QLatin1String(prefix));
}

// ---- frame sizes, worked by hand from the frame layouts ---------------------------------
// A single-area read: STX, station (2), command (2), count (2), address text, sum (2), ETX;
// its reply: STX, station (2), command (2), error code, data, sum (2), ETX. A mixed read: 10
// characters and 7 an element (count 2, code 1, address 4); its reply 9 and the data. A 16-bit
// word is 4 characters, a DRC register 8, a bit of a 44 read 1.

int text_width(const RegisterType &prefix)
{
    switch (prefix.kind) {
    case PointKind::Bit: return 5;         // X0003
    case PointKind::Register32: return 7;  // DRC0200
    default: return 6;                     // R00100, RT0005, WX0016
    }
}

int word_chars(MemoryArea area)
{
    return area == MemoryArea::DRC ? 8 : 4;
}

bool bit_area(MemoryArea area)
{
    return area <= MemoryArea::C;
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

// Bit and word views of one memory side by side (X beside WX and DWX, R beside DR), and DRC
// below 200, where no mixed read reaches.
const std::vector<Window> windows{
    {"R", 0, 24, 1, {"int16", "uint16", "int32", "float32", "string", "bool.N"}},
    {"DR", 0, 24, 1, {"int16", "uint16"}},
    {"X", 0, 60, 1, {"bool"}},
    {"WX", 0, 48, 16, {"uint16", "uint32"}},
    {"DWX", 0, 40, 1, {"uint16", "bool.N"}},
    {"DRC", 194, 206, 1, {"float32", "int32", "bool.N"}},
    {"RT", 0, 20, 1, {"int16", "int32"}},
    {"Y", 0, 40, 1, {"bool"}},
};

Station random_station(std::mt19937 &random, int max_points, int most_tags)
{
    Station station;
    station.name = QStringLiteral("s");
    station.max_points = max_points;
    // Windows that share a memory come often together.
    std::vector<Window> chosen = windows;
    std::shuffle(chosen.begin(), chosen.end(), random);
    chosen.resize(size_t(1 + random() % 3));
    if (random() % 2)
        chosen.push_back(random() % 2 ? windows[0] : windows[2]);
    const int wanted = 1 + int(random() % unsigned(most_tags));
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
        if (std::optional<Tag> tag = make_tag(definition, max_points, nullptr))
            station.tags.push_back(*tag);
    }
    return station;
}

// ---- the memory a tag needs and a group reads -------------------------------------------

// Units of one memory: bits of a bit area, registers of a register area or of the DRC bank.
struct Units
{
    MemoryArea area;
    int lo;
    int hi;
};

bool overlap(const Units &a, const Units &b)
{
    return a.area == b.area && a.lo <= b.hi && b.lo <= a.hi;
}

// What a host's answer to the tag holds: X n the bit n; WX n the 16 bits from n; DWX n its low
// 16 bits, n to n+15; DR n its low word, register n; the others their registers.
Units need_of(const Tag &tag)
{
    const RegisterType &prefix = *tag.where.type;
    const int a = tag.where.addr;
    const int p = tag.where.points;
    switch (prefix.kind) {
    case PointKind::Bit: return {prefix.area, a, a + p - 1};
    case PointKind::BitWord16: return {prefix.area, a, a + 16 * p - 1};
    case PointKind::BitWord32: return {prefix.area, a, a + p - 1 + 15};
    default: return {prefix.area, a, a + p - 1};
    }
}

// What a group of a planned frame reads on the line.
Units read_by(const DataElementGroup &group, bool mixed)
{
    const RegisterType &prefix = *find_register_type(group.type);
    const int a = group.addr;
    const int c = group.count;
    switch (prefix.kind) {
    case PointKind::Bit:
        if (!mixed && c <= 2)
            return {prefix.area, a, a + c - 1};
        return {prefix.area, a / 16 * 16, (a + c - 1) / 16 * 16 + 15};  // the words that hold them
    case PointKind::BitWord16: return {prefix.area, a, a + 16 * c - 1};
    case PointKind::BitWord32: return {prefix.area, a, a + c - 1 + 31};
    case PointKind::RegisterPair: return {prefix.area, a, a + c};
    default: return {prefix.area, a, a + c - 1};
    }
}

// ---- the brute force --------------------------------------------------------------------

constexpr int none = INT_MAX / 4;

// One read of a set of tags of one memory, and what each way of sending it costs.
struct Read
{
    MemoryArea area;
    Units bits;   // from its first unit to its last
    Units words;  // the same, out to the words (registers) that hold them
    int words_count;
    bool word_read;  // a single-area read of its words fits a frame
    int word_cost;
    bool bit_read;  // a 44 read of one or two bits
    int bit_cost;
    bool element;  // a mixed-read element
    int element_cost;
};

Read read_of(const std::vector<Units> &needs, const std::vector<bool> &is_bit, unsigned tags, int limit)
{
    Read r{};
    int lo = INT_MAX;
    int hi = INT_MIN;
    bool bits_only = true;
    for (size_t i = 0; i < needs.size(); ++i) {
        if (!(tags >> i & 1u))
            continue;
        r.area = needs[i].area;
        lo = std::min(lo, needs[i].lo);
        hi = std::max(hi, needs[i].hi);
        bits_only = bits_only && is_bit[i];
    }
    r.bits = {r.area, lo, hi};
    const bool bits = bit_area(r.area);
    r.words = bits ? Units{r.area, lo / 16 * 16, hi / 16 * 16 + 15} : r.bits;
    r.words_count = bits ? hi / 16 - lo / 16 + 1 : hi - lo + 1;
    const int width = r.area == MemoryArea::DRC ? 7 : 6;
    r.word_read = r.words_count <= limit;
    r.word_cost = 10 + width + 9 + r.words_count * word_chars(r.area);
    r.bit_read = bits && bits_only && hi - lo + 1 <= std::min(2, limit);
    r.bit_cost = 10 + 5 + 9 + (hi - lo + 1);
    r.element = r.words_count <= limit && (r.area != MemoryArea::DRC || lo >= 200);
    r.element_cost = 7 + r.words_count * word_chars(r.area);
    return r;
}

// The cheapest frames of reads that do not overlap, where `bit_reads` go as 44 reads and the
// rest as single-area reads of their words or elements packed into mixed frames.
int cheapest_frames(const std::vector<Read> &reads, unsigned bit_reads, int limit)
{
    std::vector<const Read *> rest;
    int total = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        const bool bit = bit_reads >> i & 1u;
        if (bit)
            total += reads[i].bit_cost;
        else if (!reads[i].word_read && !reads[i].element)
            return none;
        else
            rest.push_back(&reads[i]);
        for (size_t j = 0; j < i; ++j) {
            const Units a = bit ? reads[i].bits : reads[i].words;
            const Units b = (bit_reads >> j & 1u) ? reads[j].bits : reads[j].words;
            if (overlap(a, b))
                return none;
        }
    }
    const unsigned all = (1u << rest.size()) - 1;
    std::vector<int> frame(all + 1, none);
    for (unsigned mask = 1; mask <= all; ++mask) {
        int words = 0;
        int elements = 0;
        bool mixable = true;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (mask >> i & 1u) {
                words += rest[i]->words_count;
                elements += rest[i]->element_cost;
                mixable = mixable && rest[i]->element;
            }
        }
        if (mixable && words <= limit)
            frame[mask] = 19 + elements;
        if (!(mask & (mask - 1))) {
            const Read &one = *rest[size_t(__builtin_ctz(mask))];
            if (one.word_read)
                frame[mask] = std::min(frame[mask], one.word_cost);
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
    return best[all] == none ? none : total + best[all];
}

// The fewest characters of any plan that reads no unit twice, or none when there is none:
// every partition of the tags into reads (each of one memory), every choice of 44 reads.
int brute_force(const Station &station)
{
    std::vector<Units> needs;
    std::vector<bool> is_bit;
    for (const Tag &tag : station.tags) {
        needs.push_back(need_of(tag));
        is_bit.push_back(tag.where.type->kind == PointKind::Bit);
    }
    const int n = int(needs.size());
    const int limit = std::min(station.max_points, 255);
    int best = none;
    // Restricted growth strings: tag i joins one of the reads before it or starts a new one.
    std::vector<int> block(size_t(n), 0);
    while (true) {
        const int blocks = n ? *std::max_element(block.begin(), block.end()) + 1 : 0;
        std::vector<unsigned> members(size_t(blocks), 0);
        for (int i = 0; i < n; ++i)
            members[size_t(block[size_t(i)])] |= 1u << i;
        bool one_memory = true;
        for (int i = 0; i < n; ++i) {
            const int first = __builtin_ctz(members[size_t(block[size_t(i)])]);
            one_memory = one_memory && needs[size_t(i)].area == needs[size_t(first)].area;
        }
        if (one_memory) {
            std::vector<Read> reads;
            unsigned bit_readable = 0;
            for (int b = 0; b < blocks; ++b) {
                reads.push_back(read_of(needs, is_bit, members[size_t(b)], limit));
                bit_readable |= unsigned(reads.back().bit_read) << b;
            }
            for (unsigned bits = bit_readable;; bits = (bits - 1) & bit_readable) {
                best = std::min(best, cheapest_frames(reads, bits, limit));
                if (!bits)
                    break;
            }
        }
        // The next restricted growth string.
        int i = n - 1;
        while (i > 0) {
            const int highest = *std::max_element(block.begin(), block.begin() + i);
            if (block[size_t(i)] <= highest) {
                ++block[size_t(i)];
                break;
            }
            block[size_t(i)] = 0;
            --i;
        }
        if (i <= 0)
            break;
    }
    return best;
}

QString describe(const Station &station)
{
    QStringList tags;
    for (const Tag &tag : station.tags)
        tags << tag.where.text() + QLatin1Char(':') + type_name(tag.type) + QLatin1Char('x')
                    + QString::number(tag.where.points);
    return QStringLiteral("max_points %1: %2").arg(station.max_points).arg(tags.join(QLatin1Char(' ')));
}

QString frames_text(const ReadPlan &plan)
{
    QStringList frames;
    for (const PlannedFrame &frame : plan.frames) {
        QStringList groups;
        for (const DataElementGroup &group : frame.groups)
            groups << QStringLiteral("%1%2:%3").arg(group.type).arg(group.addr).arg(group.count);
        frames << (frame.mixed ? QStringLiteral("mix ") : QString()) + groups.join(QLatin1Char(' '));
    }
    return frames.join(QStringLiteral(", "));
}

// Every tag carried once, inside the group that carries it; every frame as its sizes count it
// and within the limits; with `once`, no unit of memory read by two groups.
void check_frames(const ReadPlan &plan, const Station &station, bool once = true)
{
    const int limit = std::min(station.max_points, max_frame_count);
    std::vector<int> carried(station.tags.size(), 0);
    std::vector<Units> read;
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
        for (const DataElementGroup &group : frame.groups) {
            const Units units = read_by(group, frame.mixed);
            if (once) {
                for (const Units &other : read)
                    QVERIFY2(!overlap(units, other),
                             qPrintable(QStringLiteral("%1%2 read twice").arg(group.type).arg(group.addr)));
            }
            read.push_back(units);
        }
        for (const CarriedTag &tag : frame.tags) {
            ++carried[size_t(tag.tag)];
            const Units need = need_of(station.tags[size_t(tag.tag)]);
            const Units units = read_by(frame.groups.at(tag.group), frame.mixed);
            QVERIFY(need.area == units.area && need.lo >= units.lo && need.hi <= units.hi);
        }
    }
    for (int count : carried)
        QCOMPARE(count, 1);
}

}  // namespace

class ReadPlanTest : public QObject
{
    Q_OBJECT

private slots:
    void frame_sizes_data();
    void frame_sizes();
    void cheapest_of_all_plans_data();
    void cheapest_of_all_plans();
    void within_one_point();
    void runs_and_gaps_data();
    void runs_and_gaps();
    void poll_groups_read_together_data();
    void poll_groups_read_together();
    void overlap_past_a_frame_data();
    void overlap_past_a_frame();
    void frames_answered_by_the_plc_data();
    void frames_answered_by_the_plc();
    void refused_frame_splits_down_to_the_bad_address();
    void one_range_does_not_split();
    void lone_dwx_point_answers_its_bits();
};

void ReadPlanTest::frame_sizes_data()
{
    QTest::addColumn<Groups>("groups");  // one group and not mixed: a single-area read
    QTest::addColumn<bool>("mixed");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("reply");

    // clang-format off
    QTest::newRow("R100 x4") << Groups{{"R", 100, 4}} << false << QByteArray("\x02" "014604R0010074\x03") << 9 + 4 * 4;
    QTest::newRow("X3 x2: a 44 read") << Groups{{"X", 3, 2}} << false << QByteArray("\x02" "014402X000348\x03") << 9 + 2;
    QTest::newRow("X3 x20: two words") << Groups{{"X", 3, 20}} << false << QByteArray("\x02" "014602WX00009E\x03") << 9 + 2 * 4;
    QTest::newRow("DRC200") << Groups{{"DRC", 200, 1}} << false << QByteArray("\x02" "014601DRC0200C9\x03") << 9 + 8;
    QTest::newRow("WX16 x2") << Groups{{"WX", 16, 2}} << false << QByteArray("\x02" "014602WX0016A5\x03") << 9 + 2 * 4;
    QTest::newRow("mix R100:2 X3:5 DRC200:1") << Groups{{"R", 100, 2}, {"X", 3, 5}, {"DRC", 200, 1}} << true
                                              << QByteArray("\x02" "011503" "02>0064" "0100000" "01|0000" "84\x03") << 9 + 3 * 4 + 8;
    // clang-format on
}

// The sizes the brute force counts with, against frames the composers build (worked by hand).
void ReadPlanTest::frame_sizes()
{
    QFETCH(Groups, groups);
    QFETCH(bool, mixed);
    QFETCH(QByteArray, frame);
    QFETCH(int, reply);
    const auto words_of = [](const DataElementGroup &g) {
        const RegisterType &prefix = row(qPrintable(g.type));
        return prefix.kind == PointKind::Bit ? (g.addr + g.count - 1) / 16 - g.addr / 16 + 1 : g.count;
    };
    int request = 10 + 7 * int(groups.size());
    int answer = 9;
    if (!mixed) {
        const DataElementGroup &g = groups.front();
        const RegisterType &prefix = row(qPrintable(g.type));
        AreaRequest area;
        area.type = g.type;
        area.addr = g.addr;
        area.type_count = g.count;
        area.len = g.count * prefix.host_bytes();
        area.data_bits = prefix.kind == PointKind::Bit ? 1 : 8 * prefix.host_bytes();
        area.station_no = 1;
        const std::optional<ComposedRequest> composed = compose_request(area);
        QVERIFY(composed);
        QCOMPARE(composed->frame, frame);
        QCOMPARE(composed->expected_reply_length, reply);
        // One or two bits go out as bits, more as the words that hold them (WX0000: 6).
        const bool bits = prefix.kind == PointKind::Bit && g.count <= 2;
        request = 10 + (bits ? 5 : prefix.kind == PointKind::Bit ? 6 : text_width(prefix));
        answer += bits ? g.count : words_of(g) * word_chars(prefix.area);
    } else {
        const std::optional<ComposedMixedRead> composed = compose_mixed_read(1, groups);
        QVERIFY(composed);
        QCOMPARE(composed->frame, frame);
        QCOMPARE(composed->expected_reply_length, reply);
        for (const DataElementGroup &g : groups)
            answer += words_of(g) * word_chars(row(qPrintable(g.type)).area);
    }
    QCOMPARE(request, int(frame.size()));
    QCOMPARE(answer, reply);
    // And line_chars, which the planner's frames are checked with, agrees.
    const std::optional<LineChars> chars =
        mixed ? mixed_read_chars(groups)
              : area_read_chars(groups.front().type, groups.front().addr, groups.front().count);
    QVERIFY(chars);
    QCOMPARE(chars->request, request);
    QCOMPARE(chars->reply, answer);
}

void ReadPlanTest::cheapest_of_all_plans_data()
{
    // clang-format off
    QTest::addColumn<int>("max_points");
    for (int max_points : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 24, 32, 64, 255})
        QTest::newRow(qPrintable(QStringLiteral("max_points %1").arg(max_points))) << max_points;
    // clang-format on
}

// Random maps of up to 7 tags: the plan costs what the brute force finds and no more than one
// read per tag, its frames within the limits, no unit read twice.
void ReadPlanTest::cheapest_of_all_plans()
{
    QFETCH(int, max_points);
    std::mt19937 random{unsigned(1000 + max_points)};
    int compared = 0;
    int mixed_plans = 0;
    for (int map = 0; map < 120; ++map) {
        const Station station = random_station(random, max_points, 7);
        if (station.tags.empty())
            continue;
        const int floor = brute_force(station);
        if (floor == none)
            continue;  // overlapping tags that no frame holds together
        const ReadPlan plan = plan_reads(station, 0);
        check_frames(plan, station);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(describe(station) + QStringLiteral(": ") + frames_text(plan)));
        QVERIFY2(plan.chars() == floor, qPrintable(QStringLiteral("%1: planned %2 (%3), brute force %4")
                                                       .arg(describe(station))
                                                       .arg(plan.chars())
                                                       .arg(frames_text(plan))
                                                       .arg(floor)));
        QVERIFY(plan.chars() <= one_read_per_tag(station, 0).chars());
        ++compared;
        mixed_plans +=
            std::any_of(plan.frames.begin(), plan.frames.end(), [](const PlannedFrame &f) { return f.mixed; });
    }
    // The maps exercise both kinds of frame.
    QVERIFY(compared >= 100);
    QVERIFY(mixed_plans > 10);
    QVERIFY(mixed_plans < compared - 10);
}

// A station that takes one point a frame: every tag read alone, within it.
void ReadPlanTest::within_one_point()
{
    std::mt19937 random{7};
    for (int map = 0; map < 100; ++map) {
        const Station station = random_station(random, 1, 7);
        const ReadPlan plan = plan_reads(station, 0);
        check_frames(plan, station, false);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(describe(station)));
        QVERIFY(plan.chars() <= one_read_per_tag(station, 0).chars());
    }
}

void ReadPlanTest::runs_and_gaps_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("tags");    // "R100" uint16 (bool on a bit, uint32 on DRC), "R0:int32"
    QTest::addColumn<int>("max_points");
    QTest::addColumn<QStringList>("frames");  // "R100:3" single-area, "mix R100:1 R120:1"

    // R100:3 costs 16 + 21 characters; a mixed read of two elements 19 + 2 x 11.
    QTest::newRow("gap read through") << QStringList{"R100", "R102"} << 64 << QStringList{"R100:3"};
    // Reading R101 through costs 4 characters, a third element 11.
    QTest::newRow("gap read through in a mixed read") << QStringList{"R100", "R102", "R200"} << 64
                                                      << QStringList{"mix R100:3 R200:1"};
    // Two elements (19 + 2 x 11) against reading 19 registers through (16 + 9 + 84).
    QTest::newRow("far apart: two elements") << QStringList{"R100", "R120"} << 64 << QStringList{"mix R100:1 R120:1"};
    QTest::newRow("max_points cuts the run") << QStringList{"R100", "R101", "R102", "R103"} << 2
                                             << QStringList{"R100:2", "R102:2"};
    // Two frames of 19 + 14 + 12 against R0:2 and R20:2 alone (33 each) and the rest mixed (41).
    QTest::newRow("max_points 3 packs a pair with a word") << QStringList{"R0:int32", "R20:int32", "R40", "R60"} << 3
                                                           << QStringList{"mix R0:2 R40:1", "mix R20:2 R60:1"};
    // A host sees DR10 as R10: one read of R10 and R11 (33), never DR10 beside R11 (34 + 29).
    QTest::newRow("DR beside R: one read") << QStringList{"DR10", "R11"} << 64 << QStringList{"R10:2"};
    QTest::newRow("DR read by its low word, mixed") << QStringList{"DR10", "DR40"} << 64 << QStringList{"mix R10:1 R40:1"};
    QTest::newRow("DRC below 200 read alone") << QStringList{"DRC100", "DRC300", "R5"} << 64
                                              << QStringList{"mix R5:1 DRC300:1", "DRC100:1"};
    // Two bits through 44: 26 characters; as an element 11 plus the mixed frame's 19.
    QTest::newRow("two bits in one 44 read") << QStringList{"X3", "X4"} << 64 << QStringList{"X3:2"};
    QTest::newRow("two bits, one point a frame") << QStringList{"X3", "X4"} << 1 << QStringList{"WX0:1"};
    QTest::newRow("bits of one word") << QStringList{"X3", "X9", "X15"} << 64 << QStringList{"X3:13"};
    // X3 lies in WX0000: one word read serves both.
    QTest::newRow("bit beside its word") << QStringList{"X3", "WX0"} << 64 << QStringList{"WX0:1"};
    // DWX20's low 16 bits are X20 to X35, in WX0016 and WX0032 (33 against 34 for DWX0020).
    QTest::newRow("DWX by its words") << QStringList{"DWX20"} << 64 << QStringList{"WX16:2"};
    QTest::newRow("one tag, one read") << QStringList{"R7"} << 64 << QStringList{"R7:1"};
    // One point a frame: DWX20 (X20 to X35, two words) is read alone, and its answer's 16 bits
    // serve X21 and X35 (X60 lies past the 32 bits it reads: a bit read of its own, 25 characters).
    QTest::newRow("a lone DWX point carries its bits") << QStringList{"DWX20", "X21", "X35", "X60"} << 1
                                                       << QStringList{"DWX20:1", "X60:1"};
    // clang-format on
}

void ReadPlanTest::runs_and_gaps()
{
    QFETCH(QStringList, tags);
    QFETCH(int, max_points);
    Station station;
    station.max_points = max_points;
    for (const QString &text : tags) {
        const QString address = text.section(QLatin1Char(':'), 0, 0);
        QString type = text.section(QLatin1Char(':'), 1);
        if (type.isEmpty()) {
            const bool bit = is_bit_prefix(address.left(1)) && address.at(1).isDigit();
            type = bit                                        ? QStringLiteral("bool")
                   : address.startsWith(QLatin1String("DRC")) ? QStringLiteral("uint32")
                                                              : QStringLiteral("uint16");
        }
        Tag tag = tag_text::tag_of(address, type, QString(), max_points);
        tag.name = address;
        station.tags.push_back(tag);
    }
    const ReadPlan plan = plan_reads(station, 0);
    check_frames(plan, station);
    QStringList frames = frames_text(plan).split(QStringLiteral(", "));
    QTEST(frames, "frames");
}

void ReadPlanTest::poll_groups_read_together_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("tags");    // "R100@1": R100 uint16 (bool on a bit) in poll group 1
    QTest::addColumn<QStringList>("frames");  // of every group planned at once
    QTest::addColumn<QStringList>("group_1"); // of group 1 alone

    // R100:1 (16 + 13 characters) serves both; each group alone would read R100 again.
    QTest::newRow("a word in two groups") << QStringList{"R100@0", "R100.3@1"} << QStringList{"R100:1"}
                                          << QStringList{"R100:1"};
    // X3 lies in WX0000, which group 0 reads whole.
    QTest::newRow("a bit and its word in two groups") << QStringList{"WX0@0", "X3@1"} << QStringList{"WX0:1"}
                                                      << QStringList{"X3:1"};
    // R100:3 (16 + 21) against R100:2 and R102:1 (16 + 17 and 16 + 13).
    QTest::newRow("neighbours in two groups: one read") << QStringList{"R100@0", "R101@1", "R102@0"}
                                                        << QStringList{"R100:3"} << QStringList{"R101:1"};
    // One mixed read (19 + 2 x 11) against two single-area reads (2 x 29).
    QTest::newRow("far apart in two groups: one mixed read") << QStringList{"R100@1", "R300@0"}
                                                             << QStringList{"mix R100:1 R300:1"} << QStringList{"R100:1"};
    // clang-format on
}

// A cycle of every poll group reads a word the groups share once; a group alone reads its own.
void ReadPlanTest::poll_groups_read_together()
{
    QFETCH(QStringList, tags);
    Station station;
    for (const QString &text : tags) {
        const QString address = text.section(QLatin1Char('@'), 0, 0);
        const bool bit = address.contains(QLatin1Char('.')) || (address.at(0) == QLatin1Char('X'));
        Tag tag = tag_text::tag_of(address, bit ? QStringLiteral("bool") : QStringLiteral("uint16"), QString());
        tag.name = address;
        tag.group = text.section(QLatin1Char('@'), 1).toInt();
        station.tags.push_back(tag);
    }
    const ReadPlan cycle = plan_reads(station, every_group);
    check_frames(cycle, station);
    QTEST(frames_text(cycle).split(QStringLiteral(", ")), "frames");
    QVERIFY(cycle.chars() <= one_read_per_tag(station, every_group).chars());
    const ReadPlan alone = plan_reads(station, 1);
    QTEST(frames_text(alone).split(QStringLiteral(", ")), "group_1");
}

void ReadPlanTest::overlap_past_a_frame_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("tags");    // "ADDRESS:TYPE[:OPTIONS]", max_points 4
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<int>("read_twice");      // registers two frames read

    // R0 to R3 and R2 to R5: no frame of 4 holds both, each read is a frame (16 + 9 + 16) and
    // a mixed frame of one element costs 1 more; R2 and R3 are read twice, and no plan does less.
    QTest::newRow("two texts, six registers") << QStringList{"R0:string:length=8", "R2:string:length=8"}
                                              << QStringList{"R0:4", "R2:4"} << 2;
    // R3 lies inside R1 to R4 and is read with it; R1 is the one register read twice.
    QTest::newRow("a chain: the inner tag joins") << QStringList{"R0:int32", "R1:string:length=8", "R3:uint16"}
                                                  << QStringList{"R0:2", "R1:4"} << 1;
    // clang-format on
}

// Tags whose memory overlaps past what one frame holds: a tag's value comes whole from one
// answer, so the words they share are read by two frames, those and no more.
void ReadPlanTest::overlap_past_a_frame()
{
    QFETCH(QStringList, tags);
    QFETCH(int, read_twice);
    Station station;
    station.max_points = 4;
    for (const QString &text : tags) {
        Tag tag = tag_text::tag_of(text.section(QLatin1Char(':'), 0, 0), text.section(QLatin1Char(':'), 1, 1),
                                   text.section(QLatin1Char(':'), 2), station.max_points);
        tag.name = text;
        station.tags.push_back(tag);
    }
    const ReadPlan plan = plan_reads(station, 0);
    check_frames(plan, station, false);
    QTEST(frames_text(plan).split(QStringLiteral(", ")), "frames");
    std::map<int, int> reads;  // register, frames reading it
    for (const PlannedFrame &frame : plan.frames) {
        for (const DataElementGroup &group : frame.groups) {
            const Units units = read_by(group, frame.mixed);
            for (int r = units.lo; r <= units.hi; ++r)
                ++reads[r];
        }
    }
    const int twice = int(std::count_if(reads.begin(), reads.end(), [](const auto &r) { return r.second > 1; }));
    QCOMPARE(twice, read_twice);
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
        // Other views of the same memory, read once with it.
        {"WX0", "uint16", "", QVariant(qint64(8))},        // X3: bit 3
        {"DWX2", "uint16", "", QVariant(qint64(0x8002))},  // X2 to X17: X3 bit 1, X17 bit 15
        {"DWX2.15", "bool", "", QVariant(true)},           // X17
        {"DR21", "int16", "", QVariant(qint64(0x5678))},   // R21, the high word of DR20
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
    check_frames(plan, station, !one_per_tag);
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

// One point a frame: the bits a lone DWX point's frame carries decode from its answer.
void ReadPlanTest::lone_dwx_point_answers_its_bits()
{
    sim::RegisterImage plc;
    for (int bit : {21, 35, 60})
        plc.set(row("X"), bit, 1);
    Station station;
    station.max_points = 1;
    struct Expected
    {
        const char *address;
        const char *type;
        QVariant value;
    };
    const std::vector<Expected> expected{
        {"DWX20", "uint16", QVariant(qint64(0x8002))},  // X21 its bit 1, X35 its bit 15
        {"X21", "bool", QVariant(true)},
        {"X22", "bool", QVariant(false)},
        {"X35", "bool", QVariant(true)},
        {"DWX20.15", "bool", QVariant(true)},
        {"X60", "bool", QVariant(true)},
    };
    for (const Expected &e : expected) {
        Tag tag = tag_text::tag_of(QLatin1String(e.address), QLatin1String(e.type), QString(), 1);
        tag.name = QLatin1String(e.address);
        station.tags.push_back(tag);
    }
    const ReadPlan plan = plan_reads(station, 0);
    check_frames(plan, station);
    QCOMPARE(plan.frames.size(), size_t(2));
    std::vector<Reading> readings(station.tags.size(), Reading{QVariant(), -1});
    for (const PlannedFrame &frame : plan.frames) {
        const plc_exchange::Answer answer = plc_exchange::exchange(frame, station.number, plc);
        QCOMPARE(answer.status, 0);
        const std::vector<Reading> values = decode_frame(frame, station, answer.data, answer.status);
        for (size_t k = 0; k < values.size(); ++k)
            readings[size_t(frame.tags[k].tag)] = values[k];
    }
    for (size_t t = 0; t < expected.size(); ++t) {
        QCOMPARE(readings[t].status, 0);
        QVERIFY2(
            readings[t].value == expected[t].value,
            qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(expected[t].address), readings[t].value.toString())));
    }
}

QTEST_APPLESS_MAIN(ReadPlanTest)
#include "read_plan_test.moc"
