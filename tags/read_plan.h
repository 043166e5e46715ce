// SPDX-License-Identifier: Apache-2.0
// The read planner: the frames that read a station's tags of one poll group in a cycle, judged
// by the characters the cycle puts on the line (requests and replies, protocol/line_chars.h),
// fewest first, then fewest frames.
//
// The planner reads memory, not prefixes: the bit and word views of one bit area (X, WX, DWX)
// and a register area with its pairs (R, DR) are one memory, and no cycle reads a word of it
// twice. A tag is served by whatever read covers its memory: X3 by the word WX0000, a DR10 or a
// DWX0000 by the word that holds the 16 bits a host sees of it, and a DWX point read alone (it
// takes two words, a frame one) carries the tags in those 16 bits. Tags close together become one
// read, a gap read through when that costs fewer characters; a read is a single-area read or an
// element of a mixed read where the mixed read serves the memory (it has a mixed-read code; DRC
// from drc_mixed_offset). No frame names more than the station's max_points points (a
// single-area read's count field; a mixed read's words), nor more than the fields hold
// (max_frame_count items, elements, words of an element).
//
// The search: the memory's runs of tags, area by area in address order; each run a single-area
// read or an element put in any mixed frame still open, or in a new one; a run ends only where
// a gap follows, before a bit read, or where the next tag would not fit its frame. The states
// at a point of the search are the room left in up to four open mixed frames; a state with no
// less room in every frame and no more characters so far rules another out. Of the rest the
// cheapest goes on, and beside it those cheapest with the room left counted at its share of a
// mixed frame's characters, beam_width in all. Finding the cheapest plan of all is a packing
// problem with no fast solution in general; against a brute-force search over small random
// maps the plans are the cheapest there are, and on large stations the search stays linear in
// the tags (ReadPlan::exhaustive says whether a state was left out). Every plan costs no more
// than reading each tag's memory alone, and so no more than one read per tag.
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
    int group = 0;   // of the frame's groups, the one that reads it
    int offset = 0;  // byte of its first point in the answer data
    int bit = -1;    // -1: its points' bytes are copied from `offset` on; else its bits are taken
                     // from the 16-bit words there, the first at this bit of them (a bit tag or
                     // a DWX point read by the words that hold it)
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
    bool exhaustive = true;  // no state of the search was left out
    int chars() const;       // of a whole cycle
};

// The states the search keeps at one point of it: search_budget over the station's runs of
// tags, from beam_width up to widest_beam.
constexpr int beam_width = 3;
constexpr int widest_beam = 64;
constexpr int search_budget = 128;

// Every poll group of a station at once, for a cycle that reads them all: a word two groups
// share is then read once.
constexpr int every_group = -1;

// The plan of `station`'s tags in poll group `group` (an index of the map's groups, or
// every_group).
ReadPlan plan_reads(const Station &station, int group);
// The same with `beam` states kept at each point of the search and up to eight open mixed
// frames in each (a wider search finds cheaper plans on large stations, slower); where no
// state was left out, `exhaustive` says the plan is the cheapest of the search.
ReadPlan plan_reads(const Station &station, int group, int beam);
// One single-area read per tag (of `group`, or every_group): what the planner is measured against.
ReadPlan one_read_per_tag(const Station &station, int group);

// Whether a frame's status may be the PLC's refusal, after which the frame is split: a mixed
// read's PLC error code, or a refused single-area reply (the driver's one status for a PLC's
// error code and for a reply that fails its checks). A timeout is no refusal.
bool is_refusal(int status);
// Replaces frame `index` by two frames that carry its tags in halves (for the next cycle);
// false, and the plan unchanged, when the frame reads one range of points only (its tags
// overlap, or lie in one 16-bit word): then its tags are the ones the PLC refuses.
bool split_refused(ReadPlan &plan, int index, const Station &station);

// The request of a single-area frame, for SigGetValuesByteArray; a mixed frame's groups go to
// SigGetValuesByteArrayMix as they are.
HostRequest host_read(const PlannedFrame &frame);

// Each carried tag's reading from the frame's answer: `status` (not 0) for all of them when
// the frame failed, else their values from `data`.
std::vector<Reading> decode_frame(const PlannedFrame &frame, const Station &station, const QByteArray &data,
                                  int status);

}  // namespace krelt::tags
