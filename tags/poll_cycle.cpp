// SPDX-License-Identifier: Apache-2.0
#include "tags/poll_cycle.h"

#include "framework/status.h"
#include "protocol/register_model.h"

#include <algorithm>

namespace krelt::tags {

// Walks a station's planned frames and turns each answer into tag readings. The user loops over
// request() and answered(), which sends the same frame again, moves to the next or ends the cycle.
// finish() comes after the loop, as it changes the plan that the frame indices point into.
ReadPlan station_cycle(const Station &station, int groups, int group)
{
    ReadPlan cycle;
    for (int g = 0; g < groups; ++g) {
        if (group >= 0 && g != group)
            continue;
        // Planned group by group, so tags of different poll groups do not share a frame.
        const ReadPlan plan = plan_reads(station, g);
        cycle.frames.insert(cycle.frames.end(), plan.frames.begin(), plan.frames.end());
    }
    return cycle;
}

FrameRequest frame_request(const PlannedFrame &frame)
{
    FrameRequest out;
    out.mixed = frame.mixed;
    if (frame.mixed)
        out.groups = frame.groups;
    else
        out.read = host_read(frame);
    return out;
}

int frame_data_bytes(const PlannedFrame &frame)
{
    if (!frame.mixed)
        return host_read(frame).len;
    int bytes = 0;
    for (const DataElementGroup &group : frame.groups) {
        const RegisterType *type = find_register_type(group.type);
        // A prefix the register table lacks adds no bytes.
        bytes += group.count * (type ? host_bytes(type->kind) : 0);
    }
    return bytes;
}

PollCycle::PollCycle(ReadPlan &plan, const Station &station, Rules rules) : plan(&plan), station(&station), rules(rules)
{}

std::vector<CarriedReading> PollCycle::readings(size_t frame, const QByteArray &data, int status) const
{
    const PlannedFrame &planned = plan->frames[frame];
    const std::vector<Reading> decoded = decode_frame(planned, *station, data, status);
    std::vector<CarriedReading> out;
    for (size_t k = 0; k < planned.tags.size() && k < decoded.size(); ++k)
        out.push_back(CarriedReading{planned.tags[k].tag, decoded[k]});
    return out;
}

std::vector<CarriedReading> PollCycle::answered(const QByteArray &data, int status)
{
    const bool refusal = status != StatusOk && is_refusal(status);
    // With retries = 2 a frame goes out at most three times; a refusal is not retried.
    if (status != StatusOk && !refusal && attempts < rules.retries) {
        ++attempts;  // the same frame again
        return {};
    }
    attempts = 0;
    std::vector<CarriedReading> out = readings(frame_index, data, status);
    if (status == StatusOk) {
        any_answered = true;
    } else if (refusal) {
        // A mixed read's PLC error code is the PLC's answer; the refused single-area reply may be
        // a reply that failed its checks, and answers for the station only beside another frame.
        if (status != StatusReplyRefused)
            any_answered = true;
        // Only noted here: splitting now would shift the frames still to be asked.
        refused.push_back(int(frame_index));
    } else if (rules.silence_ends_cycle) {
        silent = true;
        for (size_t f = frame_index + 1; f < plan->frames.size(); ++f) {
            // The data can be empty, since decode_frame() reads none of it when the status is not
            // StatusOk.
            const std::vector<CarriedReading> rest = readings(f, QByteArray(), status);
            out.insert(out.end(), rest.begin(), rest.end());
        }
        // Makes done() true.
        frame_index = plan->frames.size();
        return out;
    }
    ++frame_index;
    return out;
}

int PollCycle::finish()
{
    // Highest index first, because a split puts two frames in place of one. With 1 and 3 refused,
    // splitting 1 first would move frame 3 to 4.
    std::sort(refused.rbegin(), refused.rend());
    int splits = 0;
    for (const int index : refused)
        splits += split_refused(*plan, index, *station) ? 1 : 0;
    refused.clear();
    return splits;
}

}  // namespace krelt::tags
