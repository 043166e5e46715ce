// SPDX-License-Identifier: Apache-2.0
// What a Sparkplug B command asks of the gateway: an NCMD's "Node Control/Rebirth", a DCMD's
// writes, each metric named by its name or by the alias its DBIRTH gave it.
#pragma once

#include "tags/tag_map.h"
#include "tools/gateway/sparkplug_payload.h"

#include <QByteArray>
#include <QString>

#include <unordered_map>
#include <vector>

namespace krelt::gateway::sparkplug {

constexpr char rebirth_metric[] = "Node Control/Rebirth";
constexpr char bd_seq_metric[] = "bdSeq";
constexpr char refused_metric[] = "Gateway/Refused commands";  // Int64: DCMDs not carried out

// Whether an NCMD asks for a new birth: its "Node Control/Rebirth" holds true.
bool asks_rebirth(const pb::Payload &command);

struct CommandWrite
{
    QString metric;   // the name, or "alias N"
    int tag = -1;     // index into the station's tags; -1 with `refusal` when no tag has it
    QByteArray json;  // the value, as the JSON text a write takes
    QString refusal;  // why nothing is written, or empty
};

// The writes a DCMD asks of `station`, in its order; `aliases` maps each alias of the station's
// DBIRTH to its tag.
std::vector<CommandWrite> device_writes(const pb::Payload &command, const tags::Station &station,
                                        const std::unordered_map<quint64, int> &aliases);

}  // namespace krelt::gateway::sparkplug
