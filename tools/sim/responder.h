// SPDX-License-Identifier: Apache-2.0
// The PLC proper: answers a request frame from the register images.
#pragma once

#include "tools/sim/register_image.h"
#include "tools/sim/request.h"

#include <QByteArray>
#include <QSet>

#include <optional>

namespace krelt::sim {

// The reply to a parsed request: its refusal, or else the points it reads from `store` (a write
// stores its values there). Checks the request's addresses against the store first.
QByteArray answer_request(const Request &request, PointStore &store, const RequestRules &rules = {});

class Responder
{
public:
    Responder(Memory &memory, QSet<int> stations) : memory(memory), stations(std::move(stations)) {}

    // The request in one frame (start through end character), or no value when the frame is not
    // for one of our stations: then the PLC stays silent, as on a shared line.
    std::optional<Request> request_for_us(const QByteArray &frame) const;

    // The reply to such a request. Without `store_writes` a write is answered as usual but its
    // values are not stored: the PLC's program drives those points and keeps its own values.
    QByteArray answer(const Request &request, bool store_writes = true);

private:
    Memory &memory;
    QSet<int> stations;
};

// A reply frame: start character, station, command echo, error code, data, sum check, end character.
QByteArray reply_frame(int station, const QByteArray &command, char error, const QByteArray &data);

}  // namespace krelt::sim
