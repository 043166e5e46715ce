// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/home_assistant_sink.h"

#include "tools/gateway/mqtt_client.h"

namespace krelt::gateway {

// Both lambdas capture this but have mqtt as their context object, so they run in its thread and
// stay connected until the destructor cuts them. The context's home_assistant settings must be
// set, because they are dereferenced here without a check.
HomeAssistantSink::HomeAssistantSink(const SinkContext &context)
    : mqtt(context.mqtt),
      topics(context.topics),
      settings(*context.settings->home_assistant),
      qos(context.settings->qos)
{
    mqtt->subscribe_also(settings.status_topic);
    messages = QObject::connect(mqtt, &MqttClient::message, mqtt,
                                [this](const QString &topic, const QByteArray &payload, bool, bool) {
                                    if (topic == settings.status_topic && payload.trimmed() == "online")
                                        send_all();
                                });
    connections = QObject::connect(mqtt, &MqttClient::connection_changed, mqtt, [this](bool up) {
        if (!up)
            return;
        if (connected_once)
            send_all();  // what started() queued went out on the first connection
        connected_once = true;
    });
}

HomeAssistantSink::~HomeAssistantSink()
{
    // Qt drops these connections by itself only when mqtt goes, so without this a later message
    // would call into a destroyed sink.
    QObject::disconnect(messages);
    QObject::disconnect(connections);
}

void HomeAssistantSink::started(const tags::TagMap &map)
{
    // send_all() publishes whatever is in sent, so configs of an earlier map must not stay in it.
    sent.clear();
    for (const DiscoveryConfig &config : discovery_configs(map, topics, settings, qos))
        sent.insert(config.topic, config.payload);
    send_all();
}

void HomeAssistantSink::map_changed(const tags::TagMap &map)
{
    // With A=1 and B=2 sent and a new map giving A=1 and C=3, C is published, B is deleted and A
    // stays as it is. A topic not sent before compares as an empty payload.
    QHash<QString, QByteArray> next;
    for (const DiscoveryConfig &config : discovery_configs(map, topics, settings, qos)) {
        next.insert(config.topic, config.payload);
        if (sent.value(config.topic) != config.payload)
            mqtt->publish(config.topic, config.payload, true);
    }
    for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
        if (!next.contains(it.key()))
            mqtt->publish(it.key(), QByteArray(), true);  // an empty retained message deletes the config
    }
    // Replaced only after both comparisons with the old map; from here on send_all() repeats the
    // new configs.
    sent = std::move(next);
}

void HomeAssistantSink::send_all()
{
    for (auto it = sent.cbegin(); it != sent.cend(); ++it)
        mqtt->publish(it.key(), it.value(), true);
}

}  // namespace krelt::gateway
