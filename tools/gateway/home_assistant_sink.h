// SPDX-License-Identifier: Apache-2.0
// Home Assistant's MQTT discovery, beside the JSON output whose value and /set topics its entities
// use (home_assistant_config.h): with mqtt: home_assistant: set, every entity's config is
// published retained at the start, again when Home Assistant says "online" on its status topic
// (it lost them when it started without the broker's retained messages) and when the broker is
// connected again (a broker that kept nothing); a reload publishes the configs that are new or
// changed and deletes (an empty retained message) those of the tags that left the map.
#pragma once

#include "tools/gateway/home_assistant_config.h"
#include "tools/gateway/sinks.h"

#include <QHash>
#include <QMetaObject>

namespace krelt::gateway {

class HomeAssistantSink : public ValueSink
{
public:
    explicit HomeAssistantSink(const SinkContext &context);
    ~HomeAssistantSink() override;

    void started(const tags::TagMap &map) override;
    void map_changed(const tags::TagMap &map) override;
    void reading(const SinkReading &reading) override { (void)reading; }

private:
    void send_all();

    MqttClient *mqtt;
    Topics topics;
    HomeAssistantSettings settings;
    int qos;
    QHash<QString, QByteArray> sent;  // config topic -> payload, of the running map
    bool connected_once = false;
    QMetaObject::Connection messages;
    QMetaObject::Connection connections;
};

}  // namespace krelt::gateway
