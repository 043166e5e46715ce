// SPDX-License-Identifier: Apache-2.0
#include "tags/read_plan.h"

#include "framework/status.h"
#include "protocol/register_model.h"
#include "protocol/vocabulary.h"
#include "tags/tag_status.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>

namespace krelt::tags {

namespace {

// Points of one prefix that one or more tags read: from lo to hi (the last point's address).
struct Span
{
    const RegisterType *row = nullptr;
    int lo = 0;
    int hi = 0;
    std::vector<int> tags;
};

QString prefix_of(const RegisterType &row)
{
    return QLatin1String(row.prefix);
}

int point_count(const RegisterType &row, int lo, int hi)
{
    return (hi - lo) / row.address_step() + 1;
}

int frame_limit(const Station &station)
{
    return std::min(station.max_points, max_frame_count);
}

std::optional<LineChars> single_chars(const Span &span, const Station &station)
{
    const std::optional<LineChars> chars =
        area_read_chars(prefix_of(*span.row), span.lo, point_count(*span.row, span.lo, span.hi), station.number);
    if (!chars || chars->points > frame_limit(station))
        return std::nullopt;
    return chars;
}

bool mixable(const RegisterType &row, int lo)
{
    return row.mixed_code != 0 && (row.kind != PointKind::Register32 || lo >= drc_mixed_offset);
}

DataElementGroup group_of(const Span &span)
{
    return DataElementGroup{prefix_of(*span.row), span.lo, point_count(*span.row, span.lo, span.hi)};
}

// What one element adds to a mixed read.
std::optional<LineChars> element_chars(const Span &span, const Station &station)
{
    if (!mixable(*span.row, span.lo))
        return std::nullopt;
    const std::optional<LineChars> empty = mixed_read_chars({}, station.number);
    const std::optional<LineChars> one = mixed_read_chars({group_of(span)}, station.number);
    if (!empty || !one || one->points > frame_limit(station))
        return std::nullopt;
    return LineChars{one->request - empty->request, one->reply - empty->reply, one->points};
}

// The spans of a cycle: one per distinct range of points, by prefix, sorted by address.
std::map<const RegisterType *, std::vector<Span>> spans_of(const Station &station, int group)
{
    std::map<std::pair<const RegisterType *, std::pair<int, int>>, Span> by_range;
    for (size_t t = 0; t < station.tags.size(); ++t) {
        const Tag &tag = station.tags[t];
        if (tag.group != group)
            continue;
        const PointSpan read = tag.register_span();
        Span &span = by_range[{read.type, {read.first, read.last}}];
        span.row = read.type;
        span.lo = read.first;
        span.hi = read.last;
        span.tags.push_back(int(t));
    }
    std::map<const RegisterType *, std::vector<Span>> out;
    for (auto &entry : by_range)
        out[entry.first.first].push_back(std::move(entry.second));
    return out;
}

Span merged(const std::vector<Span> &spans, size_t first, size_t last)
{
    Span out;
    out.row = spans[first].row;
    out.lo = spans[first].lo;
    out.hi = spans[first].hi;
    for (size_t k = first; k <= last; ++k) {
        out.hi = std::max(out.hi, spans[k].hi);
        out.tags.insert(out.tags.end(), spans[k].tags.begin(), spans[k].tags.end());
    }
    return out;
}

struct Piece
{
    Span span;
    bool element = false;  // an element of a mixed read; else a single-area read
    LineChars chars;
};

// The cheapest cut of one prefix's sorted spans into consecutive runs, each read whole: as
// single-area reads only, or (with `elements`) as mixed-read elements where that is cheaper.
std::vector<Piece> cheapest_runs(const std::vector<Span> &spans, const Station &station, bool elements)
{
    const size_t n = spans.size();
    const RegisterType &row = *spans.front().row;
    // Past this many addresses no run fits a frame, whatever the command.
    const qint64 widest = qint64(frame_limit(station) + 1) * 16 * row.address_step();
    std::vector<qint64> best(n + 1, LLONG_MAX);
    std::vector<Piece> choice(n + 1);
    std::vector<size_t> start(n + 1, 0);
    best[0] = 0;
    for (size_t j = 1; j <= n; ++j) {
        int hi = INT_MIN;
        for (size_t i = j; i >= 1; --i) {
            hi = std::max(hi, spans[i - 1].hi);
            if (qint64(hi) - spans[i - 1].lo > widest)
                break;
            if (best[i - 1] == LLONG_MAX)
                continue;
            Span run;
            run.row = &row;
            run.lo = spans[i - 1].lo;
            run.hi = hi;
            std::optional<LineChars> chars = single_chars(run, station);
            bool element = false;
            if (elements) {
                const std::optional<LineChars> as_element = element_chars(run, station);
                if (as_element && (!chars || as_element->total() < chars->total())) {
                    chars = as_element;
                    element = true;
                }
            }
            if (!chars)
                continue;
            const qint64 cost = best[i - 1] + chars->total();
            if (cost < best[j]) {
                best[j] = cost;
                choice[j] = Piece{run, element, *chars};
                start[j] = i - 1;
            }
        }
    }
    std::vector<Piece> pieces;
    for (size_t j = n; j > 0; j = start[j]) {
        Piece piece = choice[j];
        piece.span = merged(spans, start[j], j - 1);
        pieces.push_back(piece);
    }
    std::reverse(pieces.begin(), pieces.end());
    return pieces;
}

// The frame reading `spans`: a single-area read of one span, or a mixed read.
PlannedFrame frame_of(const std::vector<Span> &spans, bool mixed, const Station &station)
{
    PlannedFrame frame;
    frame.mixed = mixed;
    int base = 0;
    for (const Span &span : spans) {
        frame.groups << group_of(span);
        std::vector<int> tags = span.tags;
        std::sort(tags.begin(), tags.end(), [&](int a, int b) {
            return station.tags[size_t(a)].where.addr < station.tags[size_t(b)].where.addr
                   || (station.tags[size_t(a)].where.addr == station.tags[size_t(b)].where.addr && a < b);
        });
        for (int t : tags) {
            const Location &where = station.tags[size_t(t)].where;
            frame.tags.push_back(CarriedTag{t, base + (where.addr - span.lo) / where.step() * span.row->host_bytes()});
        }
        base += point_count(*span.row, span.lo, span.hi) * span.row->host_bytes();
    }
    const DataElementGroup &first = frame.groups.front();
    frame.chars = mixed ? mixed_read_chars(frame.groups, station.number).value_or(LineChars{})
                        : area_read_chars(first.type, first.addr, first.count, station.number).value_or(LineChars{});
    return frame;
}

int plan_chars(const std::vector<PlannedFrame> &frames)
{
    int total = 0;
    for (const PlannedFrame &frame : frames)
        total += frame.chars.total();
    return total;
}

// Mixed-read elements packed into frames: first fit, largest first; a frame left with one
// element becomes a single-area read.
std::vector<PlannedFrame> packed(std::vector<Piece> elements, const Station &station)
{
    std::stable_sort(elements.begin(), elements.end(),
                     [](const Piece &a, const Piece &b) { return a.chars.points > b.chars.points; });
    struct Bin
    {
        std::vector<Span> spans;
        int points = 0;
    };
    std::vector<Bin> bins;
    for (const Piece &piece : elements) {
        auto fits = [&](const Bin &bin) {
            return bin.points + piece.chars.points <= frame_limit(station) && int(bin.spans.size()) < max_frame_count;
        };
        auto bin = std::find_if(bins.begin(), bins.end(), fits);
        if (bin == bins.end())
            bin = bins.insert(bins.end(), Bin{});
        bin->spans.push_back(piece.span);
        bin->points += piece.chars.points;
    }
    std::vector<PlannedFrame> frames;
    for (Bin &bin : bins) {
        std::sort(bin.spans.begin(), bin.spans.end(),
                  [](const Span &a, const Span &b) { return a.row != b.row ? a.row < b.row : a.lo < b.lo; });
        PlannedFrame mixed = frame_of(bin.spans, true, station);
        if (bin.spans.size() == 1 && single_chars(bin.spans.front(), station)) {
            PlannedFrame single = frame_of(bin.spans, false, station);
            if (single.chars.total() <= mixed.chars.total()) {
                frames.push_back(single);
                continue;
            }
        }
        frames.push_back(mixed);
    }
    return frames;
}

}  // namespace

int ReadPlan::chars() const
{
    return plan_chars(frames);
}

ReadPlan plan_reads(const Station &station, int group)
{
    const auto spans = spans_of(station, group);
    // All single-area reads, and the plan with mixed reads; the cheaper one wins.
    std::vector<PlannedFrame> singles;
    std::vector<PlannedFrame> with_mixed;
    std::vector<Piece> elements;
    for (const auto &entry : spans) {
        for (const Piece &piece : cheapest_runs(entry.second, station, false))
            singles.push_back(frame_of({piece.span}, false, station));
        for (const Piece &piece : cheapest_runs(entry.second, station, true)) {
            if (piece.element)
                elements.push_back(piece);
            else
                with_mixed.push_back(frame_of({piece.span}, false, station));
        }
    }
    for (PlannedFrame &frame : packed(elements, station))
        with_mixed.push_back(std::move(frame));
    const int single_cost = plan_chars(singles);
    const int mixed_cost = plan_chars(with_mixed);
    ReadPlan plan;
    plan.frames = mixed_cost < single_cost || (mixed_cost == single_cost && with_mixed.size() < singles.size())
                      ? with_mixed
                      : singles;
    return plan;
}

ReadPlan one_read_per_tag(const Station &station, int group)
{
    ReadPlan plan;
    for (size_t t = 0; t < station.tags.size(); ++t) {
        const Tag &tag = station.tags[t];
        if (tag.group != group)
            continue;
        Span span{tag.where.type, tag.where.addr, tag.where.last_addr(), {int(t)}};
        plan.frames.push_back(frame_of({span}, false, station));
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
    // The frame's spans, one per group, with the tags each carries.
    std::vector<Span> spans;
    for (const DataElementGroup &group : frame.groups) {
        const RegisterType *row = find_register_type(group.type);
        spans.push_back(Span{row, group.addr, group.addr + (group.count - 1) * row->address_step(), {}});
    }
    for (const CarriedTag &carried : frame.tags) {
        const Location &where = station.tags[size_t(carried.tag)].where;
        for (Span &span : spans) {
            if (span.row == where.type && where.addr >= span.lo && where.last_addr() <= span.hi) {
                span.tags.push_back(carried.tag);
                break;
            }
        }
    }
    std::vector<PlannedFrame> halves;
    if (spans.size() > 1) {
        const size_t middle = (spans.size() + 1) / 2;
        const std::vector<Span> first(spans.begin(), spans.begin() + long(middle));
        const std::vector<Span> second(spans.begin() + long(middle), spans.end());
        for (const std::vector<Span> &half : {first, second})
            halves.push_back(frame_of(half, half.size() > 1, station));
    } else {
        // One span: the distinct ranges of its tags, cut in two.
        std::map<std::pair<int, int>, Span> ranges;
        for (int t : spans.front().tags) {
            const Location &where = station.tags[size_t(t)].where;
            Span &range = ranges[{where.addr, where.last_addr()}];
            range.row = where.type;
            range.lo = where.addr;
            range.hi = where.last_addr();
            range.tags.push_back(t);
        }
        if (ranges.size() < 2)
            return false;
        std::vector<Span> sorted;
        for (auto &entry : ranges)
            sorted.push_back(entry.second);
        const size_t middle = (sorted.size() + 1) / 2;
        halves.push_back(frame_of({merged(sorted, 0, middle - 1)}, false, station));
        halves.push_back(frame_of({merged(sorted, middle, sorted.size() - 1)}, false, station));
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

std::vector<Reading> decode_frame(const PlannedFrame &frame, const Station &station, const QByteArray &data, int status)
{
    std::vector<Reading> readings;
    for (const CarriedTag &carried : frame.tags) {
        if (status != StatusOk) {
            readings.push_back(Reading{QVariant(), status});
            continue;
        }
        const Tag &tag = station.tags[size_t(carried.tag)];
        readings.push_back(decode_value(tag, data.mid(carried.offset, tag.where.raw_bytes())));
    }
    return readings;
}

}  // namespace krelt::tags
