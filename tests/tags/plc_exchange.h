// SPDX-License-Identifier: Apache-2.0
// A planned frame sent as the driver frames it and answered by the simulator's PLC core: the
// composers build the request, krelt-sim's parser and responder answer it from a memory, and
// the driver's decoders turn the reply into a host's answer bytes.
#pragma once

#include "framework/status.h"
#include "protocol/mixed_codec.h"
#include "protocol/reply_decoder.h"
#include "protocol/request_composer.h"
#include "protocol/vocabulary.h"
#include "tags/read_plan.h"
#include "tools/sim/request.h"
#include "tools/sim/responder.h"

namespace plc_exchange {

struct Answer
{
    int status = krelt::StatusRequestNotFramed;
    QByteArray data;
};

inline QByteArray answer_of(const QByteArray &request, krelt::sim::PointStore &store)
{
    const std::optional<krelt::sim::Request> parsed = krelt::sim::parse_request(request);
    return parsed ? krelt::sim::answer_request(*parsed, store) : QByteArray();
}

inline Answer exchange(const krelt::tags::PlannedFrame &frame, int station, krelt::sim::PointStore &store)
{
    Answer answer;
    QByteArray request;
    if (!frame.mixed) {
        const krelt::tags::HostRequest read = krelt::tags::host_read(frame);
        krelt::AreaRequest area;
        area.op = krelt::OpRead;
        area.type = read.type;
        area.addr = read.addr;
        area.len = read.len;
        area.data_bits = read.data_bits;
        area.type_count = read.type_count;
        area.station_no = station;
        const std::optional<krelt::ComposedRequest> composed = krelt::compose_request(area);
        if (!composed)
            return answer;
        const QByteArray reply = answer_of(composed->frame, store);
        answer.status = krelt::decode_reply(area, *composed, reply, answer.data);
        return answer;
    }
    const std::optional<krelt::ComposedMixedRead> composed = krelt::compose_mixed_read(station, frame.groups);
    if (!composed)
        return answer;
    const QByteArray reply = answer_of(composed->frame, store);
    answer.status = krelt::decode_mixed_reply(*composed, reply, answer.data);
    return answer;
}

}  // namespace plc_exchange
