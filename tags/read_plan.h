// SPDX-License-Identifier: Apache-2.0
// The read planner: the frames that read a station's tags of one poll group in a cycle, judged
// by the characters the cycle puts on the line (requests and replies, protocol/line_chars.h).
//
// Tags on one prefix whose points lie close together become one single-area read, a gap read
// through when that costs fewer characters than another frame; the rest go into mixed reads
// where the mixed read serves the prefix (it has a mixed-read code; DRC from drc_mixed_offset).
// No frame names more than the station's max_points points (a single-area read's count field;
// a mixed read's words), nor more than the fields hold (max_frame_count items, elements, words
// of an element). The plan never costs more than one read per tag. The runs each prefix is cut
// into are the cheapest (a dynamic programme over the sorted ranges); while a cycle's mixed
// elements fit one frame the whole plan is the cheapest there is; past that they are packed
// into frames first-fit, largest first.
#pragma once

#include "framework/data_element_group.h"
#include "protocol/line_chars.h"
#include "tags/host_request.h"
#include "tags/tag_map.h"
#include "tags/tag_value.h"

#include <QList>

#include <vector>

namespace krelt::tags {

// A tag a frame carries: where its points start in the frame's answer.
struct CarriedTag
{
    int tag = 0;     // index in the station's tags
    int offset = 0;  // byte of its first point in the answer data
};

struct PlannedFrame
{
    bool mixed = false;              // a mixed read (command 15); else a single-area read
    QList<DataElementGroup> groups;  // one for a single-area read: its prefix, address, points
    std::vector<CarriedTag> tags;    // in the order of their points
    LineChars chars;                 // what the frame costs on the line
};

struct ReadPlan
{
    std::vector<PlannedFrame> frames;
    int chars() const;  // of a whole cycle
};

// The plan of `station`'s tags in poll group `group` (an index of the map's groups).
ReadPlan plan_reads(const Station &station, int group);
// One single-area read per tag: what the planner is measured against.
ReadPlan one_read_per_tag(const Station &station, int group);

// Whether a frame's status may be the PLC's refusal, after which the frame is split: a mixed
// read's PLC error code, or a refused single-area reply (the driver's one status for a PLC's
// error code and for a reply that fails its checks). A timeout is no refusal.
bool is_refusal(int status);
// Replaces frame `index` by two frames that carry its tags in halves (for the next cycle);
// false, and the plan unchanged, when the frame reads one range of points only: then its
// tags are the ones the PLC refuses.
bool split_refused(ReadPlan &plan, int index, const Station &station);

// The request of a single-area frame, for SigGetValuesByteArray; a mixed frame's groups go to
// SigGetValuesByteArrayMix as they are.
HostRequest host_read(const PlannedFrame &frame);

// Each carried tag's reading from the frame's answer: `status` (not 0) for all of them when
// the frame failed, else their values from `data`.
std::vector<Reading> decode_frame(const PlannedFrame &frame, const Station &station, const QByteArray &data,
                                  int status);

}  // namespace krelt::tags
