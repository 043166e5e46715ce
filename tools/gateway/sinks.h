// SPDX-License-Identifier: Apache-2.0
// The gateway's outputs, made in one place: a new output is a class derived from ValueSink in a
// file of its own and one line in make_sinks.
#pragma once

#include "tags/tag_map.h"
#include "tools/gateway/mqtt_settings.h"
#include "tools/gateway/topics.h"
#include "tools/gateway/value_sink.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace krelt::gateway {

class MqttClient;

// What an output may use, given to it when it is made (in the main thread, before the links start).
struct SinkContext
{
    const tags::TagMap *map = nullptr;
    const MqttSettings *settings = nullptr;
    // The map file's top-level sections the tags library does not read itself, by key ("mqtt",
    // "metrics", ...), kept as written: scalars as QString, sequences as QVariantList, mappings
    // as QVariantMap.
    QVariantMap sections;
    MqttClient *mqtt = nullptr;
    Topics topics;
    // Carries out a write to STATION/TAG through the same checks as a /set: `json_value` is what a
    // /set payload holds (a plain value, or {"value": ..., "id": ...}). Returns why it is refused,
    // nothing sent ("boiler/alarm is read-only: ..."), or empty when it was queued; its result
    // comes to every sink's write_result.
    // In the main thread only.
    std::function<QString(const QString &station, const QString &tag, const QByteArray &json_value)> write;
};

// The outputs the map asks for, in the order they are told each event; a sink whose section of
// the map cannot be used says why in `errors` ("FILE:LINE: reason") and is left out.
std::vector<std::unique_ptr<ValueSink>> make_sinks(const SinkContext &context, QStringList *errors);

}  // namespace krelt::gateway
