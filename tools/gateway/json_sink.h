// SPDX-License-Identifier: Apache-2.0
// The gateway's JSON output on MQTT (topics.h, payloads.h): each tag's value on its value topic,
// retained, as its TagPublisher decides; a link gone down makes its tags stale, a value not read
// again in time stale too; a write's result on the tag's /set/result topic; the stats on the stats
// topic. It also takes the /set topics: a write is checked for what MQTT brings to it (retained,
// kept from before the subscription, empty, too big, an "id" it cannot echo) and handed to the
// context's write, which says why else it is refused.
//
// A reload clears the value topics of the tags no longer in the map (an empty retained message
// deletes the retained one). A link kept running keeps its publishers: what they last published
// goes on counting.
#pragma once

#include "tools/gateway/sinks.h"
#include "tools/gateway/tag_publisher.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>

#include <memory>
#include <vector>

namespace krelt::gateway {

class JsonSink : public ValueSink
{
public:
    explicit JsonSink(const SinkContext &context);
    ~JsonSink() override;

    void started(const tags::TagMap &map) override;
    void map_changed(const tags::TagMap &map) override;
    void reading(const SinkReading &reading) override;
    void late(const SinkPlace &tag, qint64 now_ms, const QDateTime &time) override;
    void link_state(const SinkPlace &link, bool up, qint64 now_ms, const QDateTime &time) override;
    void write_result(const SinkWriteResult &result) override;
    void stats(const QJsonObject &stats) override;

private:
    // A link's publishers, over a copy of the link they point into.
    struct LinkOutput
    {
        QString identity;
        tags::Link link;
        std::vector<std::vector<TagPublisher>> publishers;  // [station][tag]
    };

    std::shared_ptr<LinkOutput> make_output(const tags::TagMap &map, const tags::Link &link) const;
    std::shared_ptr<LinkOutput> output(const SinkPlace &place) const;
    TagPublisher *publisher(const SinkPlace &place, std::shared_ptr<LinkOutput> *holder) const;
    void on_message(const QString &topic, const QByteArray &payload, bool retained, bool before_subscribed);

    MqttClient *mqtt;
    Topics topics;
    int republish_ms;
    std::function<QString(const QString &, const QString &, const QByteArray &)> write;
    QMetaObject::Connection messages;

    mutable QMutex outputs_mutex;  // the links' threads look their outputs up while a reload swaps them
    QHash<QString, std::shared_ptr<LinkOutput>> outputs;  // by link name (unique in a map)
    tags::TagMap running_map;                             // the main thread's: its /set topics
};

}  // namespace krelt::gateway
