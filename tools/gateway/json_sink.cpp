// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/json_sink.h"

#include "tools/gateway/link_identity.h"
#include "tools/gateway/mqtt_client.h"
#include "tools/gateway/payloads.h"

#include <QJsonDocument>
#include <QMutexLocker>
#include <QSet>

namespace krelt::gateway {

namespace {

// The value topics of every tag of `map`.
QSet<QString> value_topics(const tags::TagMap &map, const Topics &topics)
{
    // A set, so that map_changed() can ask for each old topic whether the new map still has it.
    QSet<QString> out;
    for (const tags::Link &link : map.links)
        for (const tags::Station &station : link.stations)
            for (const tags::Tag &tag : station.tags)
                out.insert(topics.value(station.name, tag.name));
    return out;
}

}  // namespace

// The republish time comes in seconds and is kept in milliseconds: 60 becomes 60000. The message
// lambda captures this with mqtt as context, so the destructor has to disconnect it.
JsonSink::JsonSink(const SinkContext &context)
    : mqtt(context.mqtt),
      topics(context.topics),
      republish_ms(context.settings->republish_s * 1000),
      write(context.write)
{
    messages =
        QObject::connect(mqtt, &MqttClient::message, mqtt,
                         [this](const QString &topic, const QByteArray &payload, bool retained,
                                bool before_subscribed) { on_message(topic, payload, retained, before_subscribed); });
}

JsonSink::~JsonSink()
{
    QObject::disconnect(messages);
}

// Builds the publishers in the order of the link's stations and tags, so that publishers[s][t]
// belongs to the station and tag indexes of a SinkPlace.
std::shared_ptr<JsonSink::LinkOutput> JsonSink::make_output(const tags::TagMap &map, const tags::Link &link) const
{
    auto out = std::make_shared<LinkOutput>();
    out->identity = link_identity(map, link);
    // The copy comes before the publishers, which are made from its tags and not from the caller's
    // link: it lives as long as they do, whatever happens to the map.
    out->link = link;
    out->publishers.resize(out->link.stations.size());
    for (size_t s = 0; s < out->link.stations.size(); ++s) {
        const tags::Station &station = out->link.stations[s];
        for (const tags::Tag &tag : station.tags)
            out->publishers[s].emplace_back(tag, topics.value(station.name, tag.name), republish_ms);
    }
    return out;
}

void JsonSink::started(const tags::TagMap &map)
{
    // Built without the mutex, so that a link's thread waits for no more than the move below.
    QHash<QString, std::shared_ptr<LinkOutput>> fresh;
    for (const tags::Link &link : map.links)
        fresh.insert(link.name, make_output(map, link));
    {
        QMutexLocker lock(&outputs_mutex);
        outputs = std::move(fresh);
    }
    running_map = map;
}

void JsonSink::map_changed(const tags::TagMap &map)
{
    // The reload runs in three steps: look up under the lock which outputs can stay, build the
    // others without it, then swap under it again. Links that left the map are not carried over.
    QHash<QString, std::shared_ptr<LinkOutput>> next;
    {
        QMutexLocker lock(&outputs_mutex);
        for (const tags::Link &link : map.links) {
            const std::shared_ptr<LinkOutput> kept = outputs.value(link.name);
            // A null entry marks a link that is new or whose identity text changed; the next loop
            // builds it. A kept output goes on with the publishers it has, and its indexes still
            // fit because the identity lists stations and tags in order.
            next.insert(link.name, kept && kept->identity == link_identity(map, link) ? kept : nullptr);
        }
    }
    for (auto it = next.begin(); it != next.end(); ++it) {
        if (!it.value()) {
            for (const tags::Link &link : map.links)
                if (link.name == it.key())
                    it.value() = make_output(map, link);
        }
    }
    {
        QMutexLocker lock(&outputs_mutex);
        // A link's thread that has already fetched an old output holds its own shared_ptr, so that
        // output is not destroyed under it.
        outputs = std::move(next);
    }
    // Topics are compared, not links: a value topic is made of station and tag name, so a tag that
    // moved to another link under the same names keeps its retained value.
    const QSet<QString> after = value_topics(map, topics);
    for (const QString &topic : value_topics(running_map, topics))
        if (!after.contains(topic))
            mqtt->publish_value(topic, QByteArray());  // an empty retained message deletes the retained one
    // Set last, since the loop above needs the old map to find the topics that went away.
    running_map = map;
}

// Returns a shared_ptr by value, so the output outlives the lock even if a reload replaces it. A
// link name that is not in the map gives null.
std::shared_ptr<JsonSink::LinkOutput> JsonSink::output(const SinkPlace &place) const
{
    QMutexLocker lock(&outputs_mutex);
    return outputs.value(place.link_entry->name);
}

// The returned pointer points into *holder, so the caller must keep holder for as long as it uses
// the publisher.
TagPublisher *JsonSink::publisher(const SinkPlace &place, std::shared_ptr<LinkOutput> *holder) const
{
    *holder = output(place);
    // The casts make one comparison cover both ends: a station of -1 becomes the largest size_t
    // and is turned away like one past the end.
    if (!*holder || size_t(place.station) >= (*holder)->publishers.size())
        return nullptr;
    std::vector<TagPublisher> &station = (*holder)->publishers[size_t(place.station)];
    return size_t(place.tag) < station.size() ? &station[size_t(place.tag)] : nullptr;
}

void JsonSink::reading(const SinkReading &reading)
{
    std::shared_ptr<LinkOutput> holder;
    TagPublisher *out = publisher(reading.place, &holder);
    if (!out)
        return;
    // The publisher decides whether this reading is worth a message; an empty optional means
    // nothing goes out.
    if (std::optional<QByteArray> payload =
            out->reading(reading.reading, reading.now_ms, reading.time, reading.read_back))
        mqtt->publish_value(out->topic(), *payload);
}

void JsonSink::late(const SinkPlace &tag, qint64 now_ms, const QDateTime &time)
{
    std::shared_ptr<LinkOutput> holder;
    TagPublisher *out = publisher(tag, &holder);
    if (!out)
        return;
    if (std::optional<QByteArray> payload = out->late(now_ms, time))
        mqtt->publish_value(out->topic(), *payload);
}

void JsonSink::link_state(const SinkPlace &link, bool up, qint64 now_ms, const QDateTime &time)
{
    // Only the way down is published here: each publisher of the link is asked for its payload,
    // and one that has none to send is passed over.
    if (up)
        return;
    const std::shared_ptr<LinkOutput> out = output(link);
    if (!out)
        return;
    for (auto &station : out->publishers) {
        for (TagPublisher &publisher : station) {
            if (std::optional<QByteArray> payload = publisher.link_down(now_ms, time))
                mqtt->publish_value(publisher.topic(), *payload);
        }
    }
}

void JsonSink::write_result(const SinkWriteResult &result)
{
    // Not retained, so that a later subscriber does not take an old result for an answer to its
    // own write. The stored value goes along only when the write succeeded.
    mqtt->publish(topics.set_result(result.place.station_entry->name, result.place.tag_entry->name),
                  result_payload(result.ok, result.error, result.id, result.ok ? result.stored : QByteArray()), false);
}

void JsonSink::stats(const QJsonObject &stats)
{
    mqtt->publish(topics.stats(), QJsonDocument(stats).toJson(QJsonDocument::Compact), false);
}

void JsonSink::on_message(const QString &topic, const QByteArray &payload, bool retained, bool before_subscribed)
{
    const std::optional<Topics::SetTarget> target = topics.parse_set(topic);
    if (!target)
        return;
    // Another gateway's tag (or no one's): its owner answers, or no one.
    if (!tags::find_tag(running_map, target->station + QLatin1Char('/') + target->tag))
        return;
    QString id_error;
    // The id is read before any check, so that every refusal below can echo it. An oversized
    // payload is not searched for one and is refused with an empty id.
    const QByteArray id = payload.size() <= max_write_payload_bytes ? write_id(payload, &id_error) : QByteArray();
    const auto refuse = [&](const QString &why) {
        mqtt->publish(topics.set_result(target->station, target->tag),
                      result_payload(false, why + QStringLiteral(": nothing was sent"), id), false);
    };
    if (retained) {
        refuse(QStringLiteral("a retained /set is not carried out, as it would be written again at every subscribe; "
                              "publish writes without retain (an empty retained message clears this one)"));
        return;
    }
    if (before_subscribed) {
        refuse(QStringLiteral("this /set was kept by the broker from before the gateway subscribed, "
                              "and a write is carried out only when it is current"));
        return;
    }
    if (payload.isEmpty()) {
        refuse(QStringLiteral("an empty payload holds no value (it is what clears a retained message)"));
        return;
    }
    if (payload.size() > max_write_payload_bytes) {
        refuse(QStringLiteral("a payload of %1 bytes, more than a write takes (%2)")
                   .arg(payload.size())
                   .arg(max_write_payload_bytes));
        return;
    }
    // A bad id is reported after the checks on the message itself, so a retained write with a bad
    // id is refused for being retained.
    if (!id_error.isEmpty()) {
        refuse(id_error);
        return;
    }
    // An empty text means the write was accepted, and nothing is published here; its outcome comes
    // later through write_result().
    if (const QString why = write(target->station, target->tag, payload); !why.isEmpty())
        refuse(why);
}

}  // namespace krelt::gateway
