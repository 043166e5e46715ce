// SPDX-License-Identifier: Apache-2.0
#include "tags/read_plan.h"

#include "framework/status.h"
#include "protocol/register_model.h"
#include "protocol/vocabulary.h"
#include "tags/tag_status.h"

#include <algorithm>
#include <array>
#include <climits>
#include <tuple>

namespace krelt::tags {

namespace {

// ---- the memory a tag reads -------------------------------------------------------------

// Units of an area's memory from lo to hi: bits of a bit area, registers of a register area or
// of the DRC bank.
struct Memory
{
    MemoryArea area = MemoryArea::R;
    int lo = 0;
    int hi = 0;
};

bool is_bit_area(MemoryArea area)
{
    return int(area) < bit_area_count;
}

// The memory a tag's points take, all the planner learns of a tag: `where.points` points of its
// prefix from `where.addr` on. A host sees the low 16 bits of a DR..: register n; of a DWX..:
// the 16 bits from bit n.
Memory memory_of(const Tag &tag)
{
    const Location &where = tag.where;
    const int lo = where.addr;
    switch (where.type->kind) {
    case PointKind::BitWord16: return Memory{where.type->area, lo, lo + 16 * where.points - 1};
    case PointKind::BitWord32: return Memory{where.type->area, lo, lo + where.points - 1 + 15};
    default: return Memory{where.type->area, lo, lo + where.points - 1};
    }
}

// A station's tags with the memory each takes, worked out once for a plan.
struct Reach
{
    Memory memory;
    PointKind kind;
    int group;
};

struct StationTags
{
    const Station &station;
    std::vector<Reach> reach;  // of each tag
};

StationTags tags_of(const Station &station)
{
    StationTags known{station, {}};
    known.reach.reserve(station.tags.size());
    for (const Tag &tag : station.tags)
        known.reach.push_back(Reach{memory_of(tag), tag.where.type->kind, tag.group});
    return known;
}

// The unit a read counts: the 16-bit word of a bit, else the register itself.
int read_unit(MemoryArea area, int unit)
{
    return is_bit_area(area) ? unit >> 4 : unit;
}

const RegisterType &row_of(MemoryArea area, PointKind kind)
{
    for (const RegisterType &row : register_types) {
        if (row.area == area && row.kind == kind)
            return row;
    }
    Q_UNREACHABLE();
    return register_types[0];
}

// The row a read of whole units names: the area's 16-bit words, registers or DRC registers.
const RegisterType &unit_row(MemoryArea area)
{
    if (is_bit_area(area))
        return row_of(area, PointKind::BitWord16);
    return row_of(area, area == MemoryArea::DRC ? PointKind::Register32 : PointKind::Register16);
}

int frame_limit(const Station &station)
{
    return std::min(station.max_points, max_frame_count);
}

// ---- what reads cost, from the frame layouts ---------------------------------------------

// The address text of every address the register table allows is its row's text width.
int single_read_chars(const RegisterType &row, int items)
{
    return request_overhead + row.text_width + reply_overhead + items * row.frame_digits();
}

int element_chars(const RegisterType &row, int words)
{
    return mixed_element_chars + words * mixed_word_chars(row.mixed_code);
}

constexpr int mixed_frame_chars = request_overhead + reply_overhead;

// ---- the tags to read, as runs of memory -------------------------------------------------

// Tags whose read units overlap: read by one read, or a unit would be read twice.
struct Atom
{
    int lo = 0;  // memory units
    int hi = 0;
    int first = 0;  // read units
    int last = 0;
    bool bits = true;  // every tag a bit tag: a run of it can go out as a bit read
    std::vector<int> tags;
};

// The tags of one area, by first unit, as atoms; tags whose union would not fit one frame are
// kept apart (their common units are then read twice).
std::vector<Atom> atoms_of(MemoryArea area, const std::vector<int> &tags, const StationTags &known)
{
    std::vector<std::pair<Memory, int>> memory;
    memory.reserve(tags.size());
    for (int t : tags)
        memory.emplace_back(known.reach[size_t(t)].memory, t);
    std::sort(memory.begin(), memory.end(), [](const auto &a, const auto &b) {
        return a.first.lo != b.first.lo ? a.first.lo < b.first.lo : a.second < b.second;
    });
    std::vector<Atom> atoms;
    const int limit = frame_limit(known.station);
    for (const auto &[m, t] : memory) {
        const int first = read_unit(area, m.lo);
        const int last = read_unit(area, m.hi);
        const bool bits = known.reach[size_t(t)].kind == PointKind::Bit;
        if (!atoms.empty() && first <= atoms.back().last
            && std::max(last, atoms.back().last) - atoms.back().first < limit) {
            Atom &atom = atoms.back();
            atom.hi = std::max(atom.hi, m.hi);
            atom.last = std::max(atom.last, last);
            atom.bits = atom.bits && bits;
            atom.tags.push_back(t);
            continue;
        }
        atoms.push_back(Atom{m.lo, m.hi, first, last, bits, {t}});
    }
    return atoms;
}

// One read of a run of tags of one area.
struct Segment
{
    MemoryArea area = MemoryArea::R;
    std::vector<int> tags;
    bool bit_read = false;  // a single-area read of one or two bits (command 44)
};

// What a run of tags reads: its memory units, read units, and whether all are bit tags.
struct Extent
{
    int lo = INT_MAX;
    int hi = INT_MIN;
    int first = INT_MAX;
    int last = INT_MIN;
    bool bits = true;
    int words() const { return last - first + 1; }
};

Extent extent_of(const Segment &segment, const StationTags &known)
{
    Extent e;
    for (int t : segment.tags) {
        const Memory &m = known.reach[size_t(t)].memory;
        e.lo = std::min(e.lo, m.lo);
        e.hi = std::max(e.hi, m.hi);
        e.first = std::min(e.first, read_unit(segment.area, m.lo));
        e.last = std::max(e.last, read_unit(segment.area, m.hi));
        e.bits = e.bits && known.reach[size_t(t)].kind == PointKind::Bit;
    }
    return e;
}

bool can_bit_read(const Extent &e, int limit)
{
    return e.bits && e.hi - e.lo + 1 <= std::min(2, limit);
}

// ---- frames of segments ------------------------------------------------------------------

// A segment's group, and where its tags lie in the answer; `base` is the group's first byte.
int add_group(PlannedFrame &frame, const Segment &segment, bool element, const StationTags &known, int base)
{
    std::vector<std::pair<int, int>> tags;  // first unit, tag
    tags.reserve(segment.tags.size());
    Extent e;
    for (int t : segment.tags) {
        const Memory &m = known.reach[size_t(t)].memory;
        tags.emplace_back(m.lo, t);
        e.lo = std::min(e.lo, m.lo);
        e.hi = std::max(e.hi, m.hi);
        e.first = std::min(e.first, read_unit(segment.area, m.lo));
        e.last = std::max(e.last, read_unit(segment.area, m.hi));
        e.bits = e.bits && known.reach[size_t(t)].kind == PointKind::Bit;
    }
    std::sort(tags.begin(), tags.end());
    const bool bit_area = is_bit_area(segment.area);
    // Bits go out as a bit prefix when every tag is a bit and the read is the one the bit
    // prefix gives: a bit read, a mixed element, or three or more bits read as their words.
    const bool as_bits = bit_area && e.bits && (segment.bit_read || element || e.hi - e.lo + 1 > 2);
    const RegisterType &row = as_bits ? row_of(segment.area, PointKind::Bit) : unit_row(segment.area);
    const int group = int(frame.groups.size());
    const int addr = as_bits ? e.lo : bit_area ? 16 * e.first : e.first;
    const int count = as_bits ? e.hi - e.lo + 1 : e.words();
    frame.groups << DataElementGroup{QLatin1String(row.prefix), addr, count};

    for (const auto &[lo, t] : tags) {
        CarriedTag carried{t, group, base, -1};
        if (as_bits)
            carried.offset = base + (lo - e.lo);
        else if (!bit_area)
            carried.offset = base + (lo - e.first) * row.host_bytes();
        else if (known.reach[size_t(t)].kind == PointKind::BitWord16)
            carried.offset = base + 2 * (read_unit(segment.area, lo) - e.first);
        else
            carried.bit = lo - 16 * e.first;
        frame.tags.push_back(carried);
    }
    return base + count * row.host_bytes();
}

PlannedFrame frame_of(const std::vector<Segment> &segments, bool mixed, const StationTags &known)
{
    const Station &station = known.station;
    PlannedFrame frame;
    frame.mixed = mixed;
    int base = 0;
    for (const Segment &segment : segments)
        base = add_group(frame, segment, mixed, known, base);
    const DataElementGroup &first = frame.groups.front();
    frame.chars = mixed ? mixed_read_chars(frame.groups, station.number).value_or(LineChars{})
                        : area_read_chars(first.type, first.addr, first.count, station.number).value_or(LineChars{});
    return frame;
}

// A segment read alone: a bit read where it can be one, else a single-area read of its units.
PlannedFrame single_frame(Segment segment, const StationTags &known)
{
    segment.bit_read = can_bit_read(extent_of(segment, known), frame_limit(known.station));
    return frame_of({segment}, false, known);
}

int plan_chars(const std::vector<PlannedFrame> &frames)
{
    int total = 0;
    for (const PlannedFrame &frame : frames)
        total += frame.chars.total();
    return total;
}

// ---- the search --------------------------------------------------------------------------

// Open mixed frames a state holds the room of, and how many the planner's search keeps.
constexpr int most_open_frames = 8;
constexpr int open_frames = 4;

// The room left in the open mixed frames: up to eight byte counts, largest first, 0 for none.
using Room = quint64;

int room_at(Room room, int i)
{
    return int((room >> (8 * (most_open_frames - 1 - i))) & 0xFF);
}

int frames_in(Room room)
{
    int n = 0;
    while (n < most_open_frames && room_at(room, n))
        ++n;
    return n;
}

// The first `n` of `left` (at most most_open_frames), the rest none.
Room room_of(const int *left, int n)
{
    if (n == 0)
        return 0;
    Room room = 0;
    for (int i = 0; i < n; ++i)
        room = room << 8 | Room(left[i]);
    return room << (8 * (most_open_frames - n));
}

// `room` with one frame of `from` left holding `words` more; from 0: a new frame of `limit`.
// `dropped` is set when an open frame past `cap` leaves out the one with least room.
Room placed(Room room, int from, int words, int limit, int cap, bool *dropped)
{
    std::array<int, most_open_frames + 1> left;
    int n = 0;
    bool taken = false;
    const int rest = (from != 0 ? from : limit) - words;
    bool put = rest <= 0;
    for (int i = 0; i < most_open_frames; ++i) {
        const int r = room_at(room, i);
        if (!r)
            break;
        if (!taken && from != 0 && r == from) {
            taken = true;
            continue;
        }
        if (!put && rest >= r) {
            left[size_t(n++)] = rest;
            put = true;
        }
        left[size_t(n++)] = r;
    }
    if (!put)
        left[size_t(n++)] = rest;
    if (n > cap) {
        n = cap;
        *dropped = true;
    }
    return room_of(left.data(), n);
}

// Whether every frame of `b` has one in `a` with no less room (both largest first).
bool roomier(Room a, Room b)
{
    for (int i = 0; i < most_open_frames; ++i) {
        const int frame = room_at(b, i);
        if (frame == 0)
            return true;  // the rest are none as well
        if (room_at(a, i) < frame)
            return false;
    }
    return true;
}

enum class Step : quint8 { Start, Single, BitRead, Element };

// A state at a point of the search, and how it was reached.
struct State
{
    Room room = 0;
    qint64 cost = 0;  // characters << 20, plus frames: fewest characters, then fewest frames
    int from = -1;    // the point the last segment started at
    int entry = -1;   // the state there
    Step step = Step::Start;
    quint8 into = 0;  // an element's frame's room before it; 0: a new frame
};

constexpr int frame_shift = 20;

// Cheaper first, of equal costs the roomier (it rules the others out); one order for the rest,
// so that plans do not depend on the order states arrived in.
// (An object, not a function, so that the sorts inline it.)
constexpr struct
{
    bool operator()(const State &a, const State &b) const
    {
        return std::tie(a.cost, b.room, a.from, a.entry, a.step, a.into)
               < std::tie(b.cost, a.room, b.from, b.entry, b.step, b.into);
    }
} before;

int room_sum(Room room)
{
    int sum = 0;
    for (int i = 0; i < most_open_frames && room_at(room, i); ++i)
        sum += room_at(room, i);
    return sum;
}

// Keeps the states no other rules out (one with no less room in every frame and no more
// characters so far; so also a cheaper one with the same room), at most `beam` of them: of the
// 4 * beam cheapest, those cheapest once the room left is worth half its share of a frame,
// mixed_frame_chars / limit a word.
void settle(std::vector<State> &states, int limit, int beam, bool *cut)
{
    std::sort(states.begin(), states.end(), before);
    size_t kept = 0;
    for (size_t i = 0; i < states.size(); ++i) {
        const State &s = states[i];
        bool ruled_out = false;
        for (size_t k = 0; k < kept && !ruled_out; ++k)
            ruled_out = roomier(states[k].room, s.room);
        if (ruled_out)
            continue;
        if (kept == size_t(4 * beam)) {
            *cut = true;
            break;
        }
        states[kept++] = s;
    }
    states.resize(kept);
    if (kept <= size_t(beam))
        return;
    *cut = true;
    const auto worth = [limit](const State &s) {
        return 2 * (s.cost >> frame_shift) * limit - qint64(mixed_frame_chars) * room_sum(s.room);
    };
    std::sort(states.begin(), states.end(), [&](const State &a, const State &b) {
        return worth(a) != worth(b) ? worth(a) < worth(b) : before(a, b);
    });
    states.resize(size_t(beam));
}

struct Area
{
    MemoryArea area;
    const RegisterType *row;  // of its whole units
    std::vector<Atom> atoms;
};

struct Search
{
    const Station &station;
    int limit;
    std::vector<const Atom *> atoms;  // of every area, area after area
    std::vector<int> area_of;         // of each atom: index in areas
    std::vector<int> area_end;        // of each atom: one past its area's last atom
    std::vector<Area> areas;
    // The states reaching the points ahead, by point modulo their count: a read reaches at
    // most `limit` atoms ahead, each a unit past the one before.
    std::vector<std::vector<State>> ahead;
    std::vector<State> kept;  // the settled states of every point, point after point
    bool cut = false;
    int beam = beam_width;  // states kept at a point
    int open_cap = open_frames;

    std::vector<State> &at(int point) { return ahead[size_t(point) % ahead.size()]; }

    void push(int point, const State &state)
    {
        std::vector<State> &layer = at(point);
        layer.push_back(state);
        // The states of the last point are complete plans: the cheapest of all of them is taken.
        if (point < int(atoms.size()) && layer.size() > size_t(16 * beam))
            settle(layer, limit, beam, &cut);
    }

    // Settles the states of `point` into `kept`; returns the first one's index there.
    int settle_point(int point)
    {
        std::vector<State> &layer = at(point);
        settle(layer, limit, beam, &cut);
        const int first = int(kept.size());
        kept.insert(kept.end(), layer.begin(), layer.end());
        layer.clear();
        return first;
    }

    bool can_start_bit_read(int p) const
    {
        return p < int(atoms.size()) && atoms[size_t(p)]->bits && atoms[size_t(p)]->hi - atoms[size_t(p)]->lo < 2;
    }

    // Where a read from a point may end, worked out once for all its states.
    struct End
    {
        int q;           // the point after the read's last atom
        int words;       // the read's words
        int next_words;  // with the next atom too; INT_MAX at the end of the area
        bool gap_end;    // a gap or a bit read follows, or the area ends
        int element;     // characters as a mixed-read element
        int single;      // as a single-area read (or a bit read)
        Step step;       // which of the two
    };
    std::vector<End> ends{};
    std::vector<int> gap_ends{};  // of `ends`, those with gap_end
    bool mixed_reads = true;      // elements of mixed reads are tried
    bool mixable = false;         // of the runs from the point ends_from saw

    void ends_from(int p)
    {
        ends.clear();
        gap_ends.clear();
        const Area &area = areas[size_t(area_of[size_t(p)])];
        const RegisterType &row = *area.row;
        const bool bit_area = is_bit_area(area.area);
        const Atom &start = *atoms[size_t(p)];
        mixable = mixed_reads && row.mixed_code != 0
                  && (row.kind != PointKind::Register32 || start.first >= drc_mixed_offset);
        const int end = area_end[size_t(p)];
        int last = INT_MIN;
        int hi = INT_MIN;
        bool bits = true;
        for (int q = p + 1; q <= end; ++q) {
            const Atom &atom = *atoms[size_t(q - 1)];
            last = std::max(last, atom.last);
            hi = std::max(hi, atom.hi);
            bits = bits && atom.bits;
            const int words = last - start.first + 1;
            if (words > limit)
                break;
            // Filled in place: an End built aside and copied in stalls on the copy.
            End &e = ends.emplace_back();
            e.q = q;
            e.words = words;
            e.next_words = INT_MAX;
            e.gap_end = true;
            e.element = element_chars(row, words);
            e.single = single_read_chars(row, words);
            e.step = Step::Single;
            if (q < end) {
                e.next_words = std::max(last, atoms[size_t(q)]->last) - start.first + 1;
                e.gap_end = atoms[size_t(q)]->first > last + 1
                            || (bit_area && ((q == p + 1 && can_start_bit_read(p)) || can_start_bit_read(q)));
            }
            if (bit_area && bits && hi - start.lo + 1 <= std::min(2, limit)) {
                const int bit_chars = single_read_chars(row_of(area.area, PointKind::Bit), hi - start.lo + 1);
                if (bit_chars < e.single) {
                    e.single = bit_chars;
                    e.step = Step::BitRead;
                }
            }
            if (e.gap_end)
                gap_ends.push_back(int(ends.size()) - 1);
        }
    }

    // A read need only end where a gap follows, before a bit read, or where the next atom would
    // not fit its frame: else the next atom could join it for no more characters.
    void expand(int p, int entry)
    {
        const State &state = kept[size_t(entry)];
        int open[most_open_frames];
        int open_count = 0;
        for (int i = 0; i < frames_in(state.room); ++i) {
            const int r = room_at(state.room, i);
            if (open_count == 0 || open[open_count - 1] != r)
                open[open_count++] = r;
        }
        const auto into = [&](const End &e, int room) {
            push(e.q, State{placed(state.room, room, e.words, limit, open_cap, &cut),
                            state.cost + (qint64(e.element) << frame_shift), p, entry, Step::Element, quint8(room)});
        };
        const auto fresh = [&](const End &e) {
            push(e.q, State{placed(state.room, 0, e.words, limit, open_cap, &cut),
                            state.cost + (qint64(e.element + mixed_frame_chars) << frame_shift) + 1, p, entry,
                            Step::Element, 0});
        };
        const auto single = [&](const End &e) {
            push(e.q, State{state.room, state.cost + (qint64(e.single) << frame_shift) + 1, p, entry, e.step, 0});
        };
        for (const int g : gap_ends) {
            const End &e = ends[size_t(g)];
            if (mixable) {
                for (int i = 0; i < open_count && open[i] >= e.words; ++i)
                    into(e, open[i]);
                fresh(e);
            }
            single(e);
        }
        if (ends.empty())
            return;
        // Reads that fill a frame: the longest that fits each open frame, and a frame of its own.
        if (mixable) {
            auto fit = ends.end();
            for (int i = 0; i < open_count; ++i) {
                fit =
                    std::upper_bound(ends.begin(), fit, open[i], [](int room, const End &e) { return room < e.words; });
                if (fit == ends.begin())
                    break;
                const End &e = *(fit - 1);
                if (!e.gap_end && e.next_words > open[i])
                    into(e, open[i]);
            }
        }
        const End &longest = ends.back();
        if (!longest.gap_end && longest.next_words > limit) {
            if (mixable)
                fresh(longest);
            single(longest);
        }
    }
};

// A tag read by a single-area read of its own points: what one_read_per_tag reads.
PlannedFrame own_read(const Station &station, int t)
{
    const Tag &tag = station.tags[size_t(t)];
    PlannedFrame frame;
    frame.groups << DataElementGroup{tag.where.prefix(), tag.where.addr, tag.where.points};
    frame.tags.push_back(CarriedTag{t, 0, 0, -1});
    frame.chars =
        area_read_chars(tag.where.prefix(), tag.where.addr, tag.where.points, station.number).value_or(LineChars{});
    return frame;
}

// A tag in the 16 bits a lone DWX point's answer holds, carried by its frame: a bit, or a DWX
// point on the same address.
bool carried_by_alone(const PlannedFrame &frame, int t, const StationTags &known)
{
    const Reach &lone = known.reach[size_t(frame.tags.front().tag)];
    const Reach &tag = known.reach[size_t(t)];
    const bool fits = tag.kind == PointKind::Bit || tag.kind == PointKind::BitWord32;
    return fits && lone.kind == PointKind::BitWord32 && frame.groups.front().count == 1
           && tag.memory.area == lone.memory.area && tag.memory.lo >= lone.memory.lo && tag.memory.hi <= lone.memory.hi;
}

// The tags of a cycle by area, in the order of MemoryArea; `alone` gets a frame for each tag
// whose memory takes more words than a frame holds (a DWX point across two words, one point a
// frame), with the tags that lie in what its answer holds.
std::vector<Area> areas_of(const StationTags &known, int group, std::vector<PlannedFrame> &alone)
{
    const Station &station = known.station;
    std::vector<int> rest;
    for (size_t t = 0; t < station.tags.size(); ++t) {
        if (group != every_group && known.reach[t].group != group)
            continue;
        const Memory &m = known.reach[t].memory;
        if (read_unit(m.area, m.hi) - read_unit(m.area, m.lo) + 1 > frame_limit(station))
            alone.push_back(own_read(station, int(t)));
        else
            rest.push_back(int(t));
    }
    // Of lone points on one address, the first frame carries the others.
    std::vector<PlannedFrame> lone;
    for (PlannedFrame &frame : alone) {
        const int t = frame.tags.front().tag;
        const auto by = std::find_if(lone.begin(), lone.end(),
                                     [&](const PlannedFrame &other) { return carried_by_alone(other, t, known); });
        if (by == lone.end())
            lone.push_back(std::move(frame));
        else
            by->tags.push_back(CarriedTag{t, 0, 0, 0});
    }
    alone = std::move(lone);
    std::vector<std::vector<int>> by_area(size_t(MemoryArea::DRC) + 1);
    for (int t : rest) {
        const auto by = std::find_if(alone.begin(), alone.end(),
                                     [&](const PlannedFrame &frame) { return carried_by_alone(frame, t, known); });
        if (by == alone.end()) {
            by_area[size_t(known.reach[size_t(t)].memory.area)].push_back(t);
            continue;
        }
        const int bit = known.reach[size_t(t)].memory.lo - known.reach[size_t(by->tags.front().tag)].memory.lo;
        by->tags.push_back(CarriedTag{t, 0, 0, bit});
    }
    std::vector<Area> areas;
    for (size_t a = 0; a < by_area.size(); ++a) {
        if (by_area[a].empty())
            continue;
        const MemoryArea area = MemoryArea(a);
        areas.push_back(Area{area, &unit_row(area), atoms_of(area, by_area[a], known)});
    }
    return areas;
}

Segment segment_of(const Search &search, int from, int to, bool bit_read)
{
    Segment segment;
    segment.area = search.areas[size_t(search.area_of[size_t(from)])].area;
    segment.bit_read = bit_read;
    for (int p = from; p < to; ++p)
        segment.tags.insert(segment.tags.end(), search.atoms[size_t(p)]->tags.begin(),
                            search.atoms[size_t(p)]->tags.end());
    return segment;
}

}  // namespace

int ReadPlan::chars() const
{
    return plan_chars(frames);
}

ReadPlan plan_reads(const Station &station, int group)
{
    return plan_reads(station, group, 0);
}

ReadPlan plan_reads(const Station &station, int group, int beam)
{
    std::vector<PlannedFrame> alone;
    const StationTags known = tags_of(station);
    Search search{station, frame_limit(station), {}, {}, {}, areas_of(known, group, alone), {}, {}, false};
    for (size_t a = 0; a < search.areas.size(); ++a) {
        for (const Atom &atom : search.areas[a].atoms) {
            search.atoms.push_back(&atom);
            search.area_of.push_back(int(a));
        }
        search.area_end.resize(search.atoms.size(), int(search.atoms.size()));
    }
    const int n = int(search.atoms.size());
    // A wider beam for fewer runs: about the same work for every station up to some hundreds.
    search.beam = beam > 0 ? beam : std::clamp(search_budget / std::max(n, 1), beam_width, widest_beam);
    search.open_cap = beam > 0 ? most_open_frames : open_frames;
    ReadPlan plan;
    plan.frames = std::move(alone);
    if (n == 0)
        return plan;
    // The search with mixed reads, and with single-area reads alone, which no beam cuts short:
    // the cheaper plan of the two.
    const auto run = [&](bool mixed) {
        search.mixed_reads = mixed;
        search.kept.clear();
        search.kept.reserve(size_t(n) * 2);
        search.ahead.assign(size_t(search.limit + 2), {});
        search.at(0).push_back(State{});
        for (int p = 0; p < n; ++p) {
            const int first = search.settle_point(p);
            search.ends_from(p);
            for (int e = first; e < int(search.kept.size()); ++e)
                search.expand(p, e);
        }
        const std::vector<State> &complete = search.at(n);
        if (complete.empty())
            return -1;
        search.kept.push_back(*std::min_element(complete.begin(), complete.end(), before));
        return int(search.kept.size()) - 1;
    };
    int cheapest = run(true);
    const bool cut = search.cut;
    std::vector<State> with_mixed = std::move(search.kept);
    const int singles = run(false);
    if (singles < 0) {
        // No run of reads reaches every tag (tags that overlap past a frame): each read alone.
        ReadPlan alone_plan = one_read_per_tag(station, group);
        alone_plan.exhaustive = false;
        return alone_plan;
    }
    if (cheapest < 0 || search.kept[size_t(singles)].cost < with_mixed[size_t(cheapest)].cost)
        cheapest = singles;
    else
        search.kept = std::move(with_mixed);
    search.cut = cut;

    // The steps of the cheapest state, first to last.
    struct Taken
    {
        int from;
        int to;
        State state;
    };
    std::vector<Taken> taken;
    for (int at = n, entry = cheapest; at > 0;) {
        const State &state = search.kept[size_t(entry)];
        taken.push_back(Taken{state.from, at, state});
        at = state.from;
        entry = state.entry;
    }
    std::reverse(taken.begin(), taken.end());

    // The frames in the order of their first segment; elements go to a mixed frame with the
    // room the search saw, as it saw the open frames.
    struct Mixed
    {
        int room;
        std::vector<Segment> segments;
        size_t at;  // its place among the frames
    };
    std::vector<Mixed> mixed;
    std::vector<size_t> open;  // of `mixed`, the frames the search still saw room in
    std::vector<std::optional<PlannedFrame>> frames;
    for (const Taken &t : taken) {
        if (t.state.step != Step::Element) {
            frames.push_back(frame_of({segment_of(search, t.from, t.to, t.state.step == Step::BitRead)}, false, known));
            continue;
        }
        Segment segment = segment_of(search, t.from, t.to, false);
        int last = INT_MIN;
        for (int p = t.from; p < t.to; ++p)
            last = std::max(last, search.atoms[size_t(p)]->last);
        const int words = last - search.atoms[size_t(t.from)]->first + 1;
        auto into = std::find_if(open.begin(), open.end(),
                                 [&](size_t m) { return t.state.into && mixed[m].room == t.state.into; });
        if (into == open.end()) {
            frames.emplace_back();
            mixed.push_back(Mixed{search.limit, {}, frames.size() - 1});
            into = open.insert(open.end(), mixed.size() - 1);
        }
        Mixed &frame = mixed[*into];
        frame.segments.push_back(std::move(segment));
        frame.room -= words;
        if (frame.room == 0)
            open.erase(into);
        if (open.size() > size_t(search.open_cap))
            open.erase(std::min_element(open.begin(), open.end(),
                                        [&](size_t a, size_t b) { return mixed[a].room < mixed[b].room; }));
    }
    for (Mixed &m : mixed) {
        PlannedFrame frame = frame_of(m.segments, true, known);
        if (m.segments.size() == 1) {
            PlannedFrame single = single_frame(m.segments.front(), known);
            if (single.chars.total() <= frame.chars.total())
                frame = single;
        }
        frames[m.at] = frame;
    }
    for (std::optional<PlannedFrame> &frame : frames)
        plan.frames.push_back(std::move(*frame));
    plan.exhaustive = !search.cut;
    return plan;
}

ReadPlan one_read_per_tag(const Station &station, int group)
{
    ReadPlan plan;
    for (size_t t = 0; t < station.tags.size(); ++t) {
        if (group == every_group || station.tags[t].group == group)
            plan.frames.push_back(own_read(station, int(t)));
    }
    return plan;
}

bool is_refusal(int status)
{
    return status == StatusReplyRefused || is_mixed_plc_error(status);
}

bool split_refused(ReadPlan &plan, int index, const Station &station)
{
    if (index < 0 || size_t(index) >= plan.frames.size())
        return false;
    const PlannedFrame &frame = plan.frames[size_t(index)];
    const StationTags known = tags_of(station);
    std::vector<Segment> segments(size_t(frame.groups.size()));
    for (const CarriedTag &carried : frame.tags) {
        Segment &segment = segments[size_t(carried.group)];
        segment.area = station.tags[size_t(carried.tag)].where.type->area;
        segment.tags.push_back(carried.tag);
    }
    std::vector<PlannedFrame> halves;
    if (segments.size() > 1) {
        const size_t middle = (segments.size() + 1) / 2;
        const std::vector<Segment> first(segments.begin(), segments.begin() + long(middle));
        const std::vector<Segment> second(segments.begin() + long(middle), segments.end());
        for (const std::vector<Segment> &half : {first, second})
            halves.push_back(half.size() > 1 ? frame_of(half, true, known) : single_frame(half.front(), known));
    } else {
        // One group: its atoms, cut in two.
        const Segment &segment = segments.front();
        const std::vector<Atom> atoms = atoms_of(segment.area, segment.tags, known);
        if (atoms.size() < 2)
            return false;
        const size_t middle = (atoms.size() + 1) / 2;
        Segment first{segment.area, {}, false};
        Segment second{segment.area, {}, false};
        for (size_t a = 0; a < atoms.size(); ++a) {
            Segment &half = a < middle ? first : second;
            half.tags.insert(half.tags.end(), atoms[a].tags.begin(), atoms[a].tags.end());
        }
        halves.push_back(single_frame(first, known));
        halves.push_back(single_frame(second, known));
    }
    plan.frames.erase(plan.frames.begin() + index);
    plan.frames.insert(plan.frames.begin() + index, halves.begin(), halves.end());
    return true;
}

HostRequest host_read(const PlannedFrame &frame)
{
    const DataElementGroup &group = frame.groups.front();
    const RegisterType *row = find_register_type(group.type);
    HostRequest request;
    request.type = group.type;
    request.addr = group.addr;
    request.type_count = group.count;
    request.len = group.count * row->host_bytes();
    request.data_bits = row->kind == PointKind::Bit ? 1 : 8 * row->host_bytes();
    return request;
}

namespace {

// Bit `n` of the little-endian 16-bit words from byte `offset` of `data`.
bool bit_at(const QByteArray &data, int offset, int n)
{
    return (quint8(data.at(offset + n / 8)) >> (n % 8)) & 1u;
}

// A tag's points as its own prefix answers them, from the words that hold them.
std::optional<QByteArray> points_from_words(const Tag &tag, const CarriedTag &carried, const QByteArray &data)
{
    const bool one_bit = tag.where.type->kind == PointKind::Bit;
    const int bits = one_bit ? 1 : 16;  // a bit, or the 16 bits a host sees of a DWX point
    const int last_bit = carried.bit + tag.where.points - 1 + bits - 1;
    if (carried.offset + last_bit / 8 >= data.size())
        return std::nullopt;
    QByteArray raw;
    for (int k = 0; k < tag.where.points; ++k) {
        if (one_bit) {
            raw.append(char(bit_at(data, carried.offset, carried.bit + k)));
            continue;
        }
        quint16 value = 0;
        for (int b = 0; b < 16; ++b)
            value |= quint16(bit_at(data, carried.offset, carried.bit + k + b)) << b;
        raw.append(char(value & 0xFF));
        raw.append(char(value >> 8));
    }
    return raw;
}

}  // namespace

std::vector<Reading> decode_frame(const PlannedFrame &frame, const Station &station, const QByteArray &data, int status)
{
    std::vector<Reading> readings;
    for (const CarriedTag &carried : frame.tags) {
        if (status != StatusOk) {
            readings.push_back(Reading{QVariant(), status});
            continue;
        }
        const Tag &tag = station.tags[size_t(carried.tag)];
        if (carried.bit < 0) {
            readings.push_back(decode_value(tag, data.mid(carried.offset, tag.where.raw_bytes())));
            continue;
        }
        const std::optional<QByteArray> raw = points_from_words(tag, carried, data);
        readings.push_back(raw ? decode_value(tag, *raw) : Reading{QVariant(), TagStatusShortAnswer});
    }
    return readings;
}

}  // namespace krelt::tags
