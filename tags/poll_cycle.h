// SPDX-License-Identifier: Apache-2.0
// A station's poll cycle: its planned frames sent one after another, each tag's reading taken
// from the frame that carried it, and the frames the PLC refused split in halves for the next
// cycle (so that a bad address marks only its own tags bad). It sends nothing itself: its user
// sends request() and hands the answer to answered().
#pragma once

#include "framework/data_element_group.h"
#include "tags/host_request.h"
#include "tags/read_plan.h"

#include <QList>

#include <vector>

namespace krelt::tags {

// A station's cycle: the frames of all its poll groups (or of `group` alone, when 0 or more),
// `groups` being the map's count of them.
ReadPlan station_cycle(const Station &station, int groups, int group = -1);

// What a planned frame asks the driver: a single-area read, or a mixed read's groups.
struct FrameRequest
{
    bool mixed = false;
    HostRequest read;                // a single-area read (SigGetValuesByteArray)
    QList<DataElementGroup> groups;  // a mixed read (SigGetValuesByteArrayMix)
};
FrameRequest frame_request(const PlannedFrame &frame);
// The data bytes a whole answer to the frame holds.
int frame_data_bytes(const PlannedFrame &frame);

// A tag's reading, by its index in the station's tags.
struct CarriedReading
{
    int tag = 0;
    Reading reading;
};

class PollCycle
{
public:
    struct Rules
    {
        // A frame that gets no good answer and no refusal is sent again up to this many times.
        int retries = 0;
        // A frame with no answer ends the cycle (the rest of its frames not asked, their tags
        // told the same status); else the next frame is asked.
        bool silence_ends_cycle = true;
    };

    // `plan` is the station's, kept across cycles: finish() splits its refused frames.
    PollCycle(ReadPlan &plan, const Station &station, Rules rules);

    bool done() const { return frame_index >= plan->frames.size(); }
    const PlannedFrame &frame() const { return plan->frames[frame_index]; }
    size_t frame_number() const { return frame_index; }
    FrameRequest request() const { return frame_request(frame()); }

    // The answer to request(): the readings it gives, none when the frame goes again. Once the
    // cycle is done(), call finish().
    std::vector<CarriedReading> answered(const QByteArray &data, int status);

    // No frame got an answer, or one got none at all: the station counts as failed.
    bool failed() const { return silent || !any_answered; }
    // Splits the frames the PLC refused; how many it split.
    int finish();

private:
    std::vector<CarriedReading> readings(size_t frame, const QByteArray &data, int status) const;

    ReadPlan *plan;
    const Station *station;
    Rules rules;
    size_t frame_index = 0;
    int attempts = 0;
    bool silent = false;
    bool any_answered = false;
    std::vector<int> refused;
};

}  // namespace krelt::tags
