// SPDX-License-Identifier: Apache-2.0
// Home Assistant's MQTT discovery configs for a tag map: one retained message per entity on
//   DISCOVERY_PREFIX/COMPONENT/NODE_ID/OBJECT_ID/config
// NODE_ID the gateway's client id and OBJECT_ID STATION_TAG, each with the characters Home
// Assistant does not take in them ('.') written '_'.
//
// Each tag is an entity of its station's device, and each station's device is reached through the
// gateway's device (via_device), which has one entity of its own: its status topic as a
// connectivity binary_sensor. An entity's state is the tag's value topic, read with
// {{ value_json.value }}; it is available while the gateway says "online" and the value's
// quality is "good" (availability_mode all). A read-only tag is a sensor (binary_sensor for a
// bool); a tag the gateway writes is a number (min, max and step from its type, scale and
// offset), a switch (a bool: "true" and "false" on /set) or a text, with its /set topic as the
// command topic. An array tag is one read-only entity per value, OBJECT_ID STATION_TAG_K.
#pragma once

#include "tags/tag_map.h"
#include "tools/gateway/mqtt_settings.h"
#include "tools/gateway/topics.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace krelt::gateway {

struct DiscoveryConfig
{
    QString topic;
    QByteArray payload;  // JSON
};

// Home Assistant's smallest number step.
constexpr double discovery_min_step = 0.001;
// The longest text a text entity takes.
constexpr int discovery_max_text = 255;

// `text` with the characters a node or object id does not take written '_'.
QString discovery_id(const QString &text);

// The configs of every tag of `map` and of the gateway's own entity, in map order (the gateway's
// first).
std::vector<DiscoveryConfig> discovery_configs(const tags::TagMap &map, const Topics &topics,
                                               const HomeAssistantSettings &settings, int qos);

}  // namespace krelt::gateway
