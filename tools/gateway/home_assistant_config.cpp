// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/home_assistant_config.h"

#include "tags/tag_value.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace krelt::gateway {

namespace {

// Builds the topic and JSON payload of each entity that Home Assistant is to show; sending them is
// left to the caller. discovery_configs puts the gateway's own status entity first, then walks
// links, stations and tags. For each value, tag_entity picks the component and the keys that
// follow from the tag's type and from whether it can be written, and the loop adds those that
// follow from its place in the map: name, ids, topics, availability and device. Unique ids and
// device identifiers are built on the client id, so a gateway given another client id appears as
// new devices and entities.
const QString gateway_model = QStringLiteral("krelt-gateway");

// Used both as the gateway device's identifier and as the stations' via_device. The two must be
// the same text, or Home Assistant can't tie the stations to the gateway.
QString gateway_device_id(const Topics &topics)
{
    return QStringLiteral("krelt-gateway_") + topics.client_id;
}

QJsonObject gateway_device(const Topics &topics)
{
    return QJsonObject{{QStringLiteral("identifiers"), QJsonArray{gateway_device_id(topics)}},
                       {QStringLiteral("name"), topics.client_id},
                       {QStringLiteral("model"), gateway_model}};
}

QJsonObject station_device(const Topics &topics, const tags::Link &link, const tags::Station &station)
{
    // The client id in the identifier keeps stations of the same name under two gateways apart:
    // "gw1/pump" and "gw2/pump". The link's name is filled in last, so a "%1" inside it stays as
    // it is.
    return QJsonObject{
        {QStringLiteral("identifiers"), QJsonArray{topics.client_id + QLatin1Char('/') + station.name}},
        {QStringLiteral("name"), station.name},
        {QStringLiteral("model"), QStringLiteral("Krelt PLC, station %1 on %2").arg(station.number).arg(link.name)},
        {QStringLiteral("via_device"), gateway_device_id(topics)}};
}

QJsonObject origin()
{
    return QJsonObject{{QStringLiteral("name"), gateway_model}};
}

// The gateway online, and the value's quality good.
QJsonArray availability(const Topics &topics, const QString &value_topic)
{
    // The second entry reads the topic that also carries the state. Its template yields "online"
    // or "offline", which are Home Assistant's default availability payloads, so it needs no
    // payload keys.
    return QJsonArray{QJsonObject{{QStringLiteral("topic"), topics.status()},
                                  {QStringLiteral("payload_available"), QStringLiteral("online")},
                                  {QStringLiteral("payload_not_available"), QStringLiteral("offline")}},
                      QJsonObject{{QStringLiteral("topic"), value_topic},
                                  {QStringLiteral("value_template"),
                                   QStringLiteral("{{ 'online' if value_json.quality == 'good' else 'offline' }}")}}};
}

bool is_integer(double x)
{
    // The finite test is there for infinity, which equals its own floor; NaN would fail the
    // comparison anyway.
    return std::isfinite(x) && x == std::floor(x);
}

// A number entity's min, max, step and what it publishes on /set.
void number_keys(const tags::Tag &tag, QJsonObject &config)
{
    const auto [low, high] = tags::value_range(tag);
    config.insert(QStringLiteral("min"), low);
    config.insert(QStringLiteral("max"), high);
    const bool is_float = tags::facts(tag.type).is_float;
    // A whole-number tag moves by its scale for each raw count: scale 0.1 gives step 0.1, scale -2
    // gives 2, and scale 0.0001 is raised to 0.001. A float has no such count and takes the
    // smallest step.
    const double step = is_float ? discovery_min_step : std::max(std::fabs(tag.scale), discovery_min_step);
    config.insert(QStringLiteral("step"), step);
    config.insert(QStringLiteral("mode"), QStringLiteral("box"));
    // Home Assistant publishes a number as a float ("7.0"); a tag of whole numbers is sent one.
    if (!is_float && is_integer(tag.scale) && is_integer(tag.offset))
        config.insert(QStringLiteral("command_template"), QStringLiteral("{{ value | int }}"));
}

// What tag_entity hands back: the component, which becomes a part of the config topic, and a
// config that still lacks the keys added by discovery_configs.
struct Entity
{
    QString component;
    QJsonObject config;
};

// The entity of value `element` of `tag` (-1: the tag's one value).
Entity tag_entity(const tags::Tag &tag, int element, bool writes)
{
    const bool is_bool = tag.type == tags::ValueType::Bool;
    const bool is_string = tag.type == tags::ValueType::String;
    // The value's path inside the JSON of the value topic: element 2 of an array is read as
    // value_json.value[2].
    const QString value =
        element < 0 ? QStringLiteral("value_json.value") : QStringLiteral("value_json.value[%1]").arg(element);
    Entity out;
    QJsonObject &c = out.config;
    // A bool as the state a switch and a binary_sensor compare.
    c.insert(QStringLiteral("value_template"),
             (is_bool ? QStringLiteral("{{ 'ON' if %1 else 'OFF' }}") : QStringLiteral("{{ %1 }}")).arg(value));
    // Home Assistant takes a sensor with a unit or a state class for a numeric one, so neither is
    // given to a text, nor to a bool.
    if (!tag.unit.isEmpty() && !is_bool && !is_string)
        c.insert(QStringLiteral("unit_of_measurement"), tag.unit);
    if (!writes) {
        out.component = is_bool ? QStringLiteral("binary_sensor") : QStringLiteral("sensor");
        if (!is_bool && !is_string)
            c.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
        return out;
    }
    c.insert(QStringLiteral("retain"), false);  // the gateway refuses a retained /set
    if (is_bool) {
        out.component = QStringLiteral("switch");
        c.insert(QStringLiteral("payload_on"), QStringLiteral("true"));
        c.insert(QStringLiteral("payload_off"), QStringLiteral("false"));
        // Without these two, Home Assistant would compare the state with payload_on and
        // payload_off, "true" and "false", while the template above yields ON and OFF.
        c.insert(QStringLiteral("state_on"), QStringLiteral("ON"));
        c.insert(QStringLiteral("state_off"), QStringLiteral("OFF"));
    } else if (is_string) {
        out.component = QStringLiteral("text");
        c.insert(QStringLiteral("min"), 0);
        // A tag of length 80 keeps 80; one of length 300 is cut to 255, the most the entity takes.
        c.insert(QStringLiteral("max"), std::min(tag.length, discovery_max_text));
        c.insert(QStringLiteral("mode"), QStringLiteral("text"));
    } else {
        out.component = QStringLiteral("number");
        number_keys(tag, c);
    }
    return out;
}

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

QString discovery_id(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        // Only ASCII letters and digits pass, so an accented letter becomes '_' too. Each
        // character is replaced in place and the length stays the same.
        const bool taken =
            (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!taken)
            c = QLatin1Char('_');
    }
    return out;
}

std::vector<DiscoveryConfig> discovery_configs(const tags::TagMap &map, const Topics &topics,
                                               const HomeAssistantSettings &settings, int qos)
{
    const QString node = discovery_id(topics.client_id);
    // With prefix "homeassistant", client id "gw.1" and object "pump_flow", a sensor's topic is
    // homeassistant/sensor/gw_1/pump_flow/config. The prefix is used as configured; node and
    // object go through discovery_id.
    const auto topic_of = [&](const QString &component, const QString &object) {
        return settings.discovery_prefix + QLatin1Char('/') + component + QLatin1Char('/') + node + QLatin1Char('/')
               + discovery_id(object) + QStringLiteral("/config");
    };
    std::vector<DiscoveryConfig> out;
    // Has no availability keys, unlike the tags' entities: when the gateway goes offline this one
    // has to show "off", not become unavailable itself.
    QJsonObject status{{QStringLiteral("name"), QStringLiteral("status")},
                       {QStringLiteral("unique_id"), topics.client_id + QStringLiteral("/status")},
                       {QStringLiteral("state_topic"), topics.status()},
                       {QStringLiteral("payload_on"), QStringLiteral("online")},
                       {QStringLiteral("payload_off"), QStringLiteral("offline")},
                       {QStringLiteral("device_class"), QStringLiteral("connectivity")},
                       {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
                       {QStringLiteral("qos"), qos},
                       {QStringLiteral("device"), gateway_device(topics)},
                       {QStringLiteral("origin"), origin()}};
    out.push_back(DiscoveryConfig{topic_of(QStringLiteral("binary_sensor"), QStringLiteral("status")), json(status)});

    for (const tags::Link &link : map.links) {
        for (const tags::Station &station : link.stations) {
            const QJsonObject device = station_device(topics, link, station);
            for (const tags::Tag &tag : station.tags) {
                const QString value_topic = topics.value(station.name, tag.name);
                const QString shown = station.name + QLatin1Char('/') + tag.name;
                QString refusal;
                // writable_tag is asked only about a writable tag of one value. Its reason is not
                // used here: a refused tag is still shown, as a read-only entity.
                const bool writes = tag.writable && tag.count == 1 && tags::writable_tag(tag, shown, &refusal);
                // A count of 1 runs once with k = -1, the plain value; a count of 3 runs with k =
                // 0, 1, 2.
                for (int k = tag.count == 1 ? -1 : 0; k < (tag.count == 1 ? 0 : tag.count); ++k) {
                    Entity entity = tag_entity(tag, k, writes);
                    const QString suffix = k < 0 ? QString() : QStringLiteral("_%1").arg(k);
                    // The unique id keeps the names as they are in the map and marks the element
                    // as [2], where the object id, limited in its characters, has _2.
                    const QString unique = k < 0 ? shown : shown + QStringLiteral("[%1]").arg(k);
                    QJsonObject &c = entity.config;
                    c.insert(QStringLiteral("name"), k < 0 ? tag.name : tag.name + QStringLiteral("[%1]").arg(k));
                    c.insert(QStringLiteral("unique_id"), topics.client_id + QLatin1Char('/') + unique);
                    c.insert(QStringLiteral("state_topic"), value_topic);
                    if (writes)
                        c.insert(QStringLiteral("command_topic"), topics.set(station.name, tag.name));
                    c.insert(QStringLiteral("qos"), qos);
                    // The elements of an array share one value topic, so they become available and
                    // unavailable together.
                    c.insert(QStringLiteral("availability"), availability(topics, value_topic));
                    c.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
                    c.insert(QStringLiteral("device"), device);
                    c.insert(QStringLiteral("origin"), origin());
                    // The component is part of the topic, so a numeric tag that becomes writable
                    // moves from a sensor topic to a number topic.
                    out.push_back(DiscoveryConfig{
                        topic_of(entity.component, station.name + QLatin1Char('_') + tag.name + suffix), json(c)});
                }
            }
        }
    }
    return out;
}

}  // namespace krelt::gateway
