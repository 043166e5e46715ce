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
        QByteArray ba;
        if (!krelt::compose_request(krelt::OpRead, read.type, read.addr, read.len, ba, request, station, read.data_bits,
                                    read.type_count))
            return answer;
        const QByteArray reply = answer_of(request, store);
        answer.status = krelt::decode_reply(krelt::OpRead, read.type, read.addr, read.len, ba, reply, station,
                                            read.data_bits, read.type_count);
        if (answer.status == krelt::StatusOk)
            answer.data = ba;
        return answer;
    }
    if (!krelt::compose_mixed_read(request, station, frame.groups))
        return answer;
    const QByteArray reply = answer_of(request, store);
    answer.status = krelt::decode_mixed_reply(request.left(6), reply, frame.groups, answer.data);
    return answer;
}

} // namespace plc_exchange
