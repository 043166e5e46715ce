// SPDX-License-Identifier: Apache-2.0
// The Sparkplug B host of the gateway's tests: sparkplug/peer.js under Node.js, subscribed to
// spBv1.0/#, every message decoded by the npm package sparkplug-payload (installed into the build
// tree by npm ci), and what the test asks published.
//
//   SparkplugPeer peer(broker);      QVERIFY2(peer.start(), peer.error());
//   auto birth = peer.wait_for([](const SpbMessage &m) { return m.type() == "NBIRTH"; });
//   peer.publish_sparkplug(topic, payload_json);
#pragma once

#include "tests/gateway/mqtt_fixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <functional>
#include <optional>
#include <vector>

namespace krelt::test {

// One message as the peer decoded it.
struct SpbMessage
{
    QString topic;
    bool retained = false;
    QJsonObject payload;  // sparkplug-payload's object: timestamp, seq, metrics
    QString text;         // a STATE message's text
    int index = 0;        // of arrival

    // NBIRTH, DDATA, ... : the third level of spBv1.0/GROUP/TYPE/EDGE[/DEVICE].
    QString type() const { return topic.section(QLatin1Char('/'), 2, 2); }
    QString device() const { return topic.section(QLatin1Char('/'), 4, 4); }
    bool has_seq() const { return payload.contains(QLatin1String("seq")); }
    qint64 seq() const { return qint64(payload.value(QLatin1String("seq")).toDouble(-1)); }
    QJsonArray metrics() const { return payload.value(QLatin1String("metrics")).toArray(); }
    // The metric named `name` (or holding `alias`); an empty object when there is none.
    QJsonObject metric(const QString &name) const
    {
        for (const QJsonValue &m : metrics())
            if (m.toObject().value(QLatin1String("name")).toString() == name)
                return m.toObject();
        return QJsonObject();
    }
    QJsonObject metric_with_alias(double alias) const
    {
        for (const QJsonValue &m : metrics())
            if (m.toObject().value(QLatin1String("alias")).toDouble() == alias)
                return m.toObject();
        return QJsonObject();
    }
};

class SparkplugPeer
{
public:
    explicit SparkplugPeer(const Broker &broker) : broker_(broker) {}
    SparkplugPeer(const SparkplugPeer &) = delete;
    SparkplugPeer &operator=(const SparkplugPeer &) = delete;
    ~SparkplugPeer() { stop(); }

    // `client_id`: a session the broker keeps (and, with queue_qos0_messages, what is published
    // while the peer is away); none: a clean session.
    bool start(const QString &client_id = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), QStringLiteral(KRELT_SPARKPLUG_PEER_DIR "/node_modules"));
        process_.setProcessEnvironment(env);
        process_.setReadChannel(QProcess::StandardOutput);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{QStringLiteral(KRELT_SPARKPLUG_PEER_DIR "/peer.js"),
                         QStringLiteral("mqtt://127.0.0.1:%1").arg(broker_.port())};
        if (!client_id.isEmpty())
            args << client_id;
        process_.start(QStringLiteral(KRELT_NODE_PATH), args);
        if (!process_.waitForStarted(mqtt_wait_ms)) {
            error_ = "cannot start node: " + process_.errorString().toUtf8();
            return false;
        }
        if (!wait_until([&] { return read(), connections_ > 0 || process_.state() != QProcess::Running; })
            || connections_ == 0) {
            error_ = "the Sparkplug peer did not connect (is npm ci done?)";
            return false;
        }
        return true;
    }
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    const char *error() const { return error_.constData(); }
    int connections()
    {
        read();
        return connections_;
    }

    const std::vector<SpbMessage> &messages()
    {
        read();
        return messages_;
    }
    // The first message from `from` (an index of arrival) on that `accept` takes, waited for.
    std::optional<SpbMessage> wait_for(const std::function<bool(const SpbMessage &)> &accept, int from = 0,
                                       int timeout_ms = mqtt_wait_ms)
    {
        std::optional<SpbMessage> found;
        wait_until(
            [&] {
                const std::vector<SpbMessage> &all = messages();
                for (size_t k = size_t(std::max(from, 0)); k < all.size() && !found; ++k)
                    if (accept(all[k]))
                        found = all[k];
                return found.has_value();
            },
            timeout_ms);
        return found;
    }
    std::optional<SpbMessage> wait_for_type(const QString &type, int from = 0, const QString &device = QString())
    {
        return wait_for(
            [&](const SpbMessage &m) { return m.type() == type && (device.isEmpty() || m.device() == device); }, from);
    }
    int count() { return int(messages().size()); }

    // `payload`: a sparkplug-payload object ({"metrics": [{"name", "alias", "type", "value"}]}).
    void publish_sparkplug(const QString &topic, const QJsonObject &payload, bool retain = false)
    {
        send(QJsonObject{{"topic", topic}, {"sparkplug", payload}, {"retain", retain}, {"qos", 1}});
    }
    void publish_text(const QString &topic, const QString &text, bool retain)
    {
        send(QJsonObject{{"topic", topic}, {"text", text}, {"retain", retain}, {"qos", 1}});
    }
    // A payload of the test's own bytes, in hex.
    void send_raw(const QString &topic, const QString &hex)
    {
        send(QJsonObject{{"topic", topic}, {"raw", hex}, {"retain", false}, {"qos", 1}});
    }
    // Waits until the broker took everything published so far.
    bool published()
    {
        return wait_until([&] { return read(), published_ == sent_; });
    }

private:
    void send(const QJsonObject &order)
    {
        process_.write(QJsonDocument(order).toJson(QJsonDocument::Compact) + '\n');
        process_.waitForBytesWritten(mqtt_wait_ms);
        ++sent_;
    }
    void read()
    {
        process_.waitForReadyRead(0);
        while (process_.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(process_.readLine()).object();
            const QString event = line.value(QLatin1String("event")).toString();
            if (event == QLatin1String("connected")) {
                ++connections_;
            } else if (event == QLatin1String("published")) {
                ++published_;
            } else if (line.contains(QLatin1String("topic"))) {
                SpbMessage m;
                m.topic = line.value(QLatin1String("topic")).toString();
                m.retained = line.value(QLatin1String("retained")).toBool();
                m.payload = line.value(QLatin1String("payload")).toObject();
                m.text = line.value(QLatin1String("text")).toString();
                m.index = int(messages_.size());
                messages_.push_back(m);
            }
        }
    }

    const Broker &broker_;
    QProcess process_;
    std::vector<SpbMessage> messages_;
    int connections_ = 0;
    int sent_ = 0;
    int published_ = 0;
    QByteArray error_;
};

}  // namespace krelt::test
