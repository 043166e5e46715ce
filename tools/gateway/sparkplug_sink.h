// SPDX-License-Identifier: Apache-2.0
// The gateway as a Sparkplug B 3.0 edge node (mqtt: format sparkplug or both): each station a
// device, each tag a metric (sparkplug_payload.h), on a connection of its own, as CLIENT_ID-spb:
// its will is the NDEATH of that connection's bdSeq, its session clean, and it subscribes to its
// NCMD and DCMD topics and to the primary host's STATE.
//
// On each connection (once the primary host, if one is named, says online): an NBIRTH (bdSeq,
// Node Control/Rebirth, Gateway/Refused commands), then a DBIRTH for each station at the end of its
// first poll cycle answered, with every metric and its value. After that, one DDATA per station
// and cycle with the metrics that changed (by more than the tag's deadband, or in quality), and
// at once the value read back after a write. A station that stops answering (or whose link goes
// down) has a DDEATH, and a DBIRTH when it answers again. NCMD Node Control/Rebirth: a new NBIRTH
// and every DBIRTH. DCMD: each metric written through the gateway's write checks, the stored
// value published as it is read back; a refusal is logged and counted (Gateway/Refused commands,
// in an NDATA), and nothing is sent to the PLC. The primary host going offline: an NDEATH, the
// connection left and made again, births once it is back. Nothing is kept while the broker is
// away: the next connection's births carry the values of then.
#pragma once

#include "tools/gateway/mqtt_settings.h"
#include "tools/gateway/publish_queue.h"
#include "tools/gateway/sparkplug_session.h"
#include "tools/gateway/sparkplug_topics.h"
#include "tools/gateway/value_sink.h"

#include <QMutex>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace krelt::gateway {

class MqttClient;

class SparkplugSink : public QObject, public ValueSink
{
    Q_OBJECT
public:
    // Carries out a write of `json` (a write's JSON value) to STATION/TAG through the gateway's
    // checks; the refusal, or empty when the write is on its way.
    using Write = std::function<QString(const QString &station, const QString &tag, const QByteArray &json)>;

    SparkplugSink(const MqttSettings &settings, Write write);
    ~SparkplugSink() override;

    void started(const tags::TagMap &map) override;
    void map_changed(const tags::TagMap &map) override;
    void reading(const SinkReading &reading) override;
    void cycle_ended(const SinkPlace &station) override;
    void late(const SinkPlace &tag, qint64 now_ms, const QDateTime &time) override;
    void station_state(const SinkPlace &station, bool answering) override;
    void link_state(const SinkPlace &link, bool up, qint64 now_ms, const QDateTime &time) override;
    void stopping() override;
    QString name() const override { return QStringLiteral("sparkplug"); }
    // The tags' values sent, in DBIRTH and DDATA messages.
    qint64 values_published() const override { return published.load(); }

private:
    struct MetricState
    {
        quint64 alias = 0;
        QVariant value;  // the last good one
        int quality = 0;
        QDateTime time;
        bool sent = false;  // in this birth's messages
        QVariant sent_value;
        int sent_quality = -1;
        bool changed = false;
    };
    struct Device
    {
        QString name;
        const tags::Station *station = nullptr;
        std::vector<MetricState> metrics;
        std::unordered_map<quint64, int> aliases;
        bool answering = false;
        bool born = false;
    };

    void adopt(const tags::TagMap &map);
    Device *device(const SinkPlace &place);
    Device *device_named(const QString &name);
    void on_connection(bool up);
    void on_message(const QString &topic, const QByteArray &payload, bool retained, bool before_subscribed);
    void on_state(const QByteArray &payload);
    void on_device_command(const QString &station, const QByteArray &payload, bool retained, bool before_subscribed);
    OutgoingMessage next_will();

    // Under the lock:
    void birth_all();
    void birth_device(Device &device);
    void death_device(Device &device);
    void publish_changes(Device &device);
    void publish_refused_count();
    void publish(const QString &topic, const std::string &payload);
    bool changed(const MetricState &metric, const tags::Tag &tag) const;

    MqttSettings settings;
    Write write;
    SparkplugTopics topics;
    std::unique_ptr<MqttClient> mqtt;
    QMutex lock;
    SparkplugSession session;
    tags::TagMap map;
    std::vector<std::vector<Device>> devices;  // [link][station]
    qint64 refused = 0;
    std::atomic<qint64> published{0};
};

}  // namespace krelt::gateway
