// SPDX-License-Identifier: Apache-2.0
// The gateway's MQTT connection, on the Paho C asynchronous client: no MQTT code of our own.
//
// Paho keeps what is published while the broker is away (up to `buffer` messages, then drops the
// oldest) and sends it in order when the broker is back; the session is kept (clean session off)
// so that messages in flight when the connection broke are sent again too. The first connection
// is retried here with back-off (Paho reconnects by itself only after a connection it had);
// every (re)connection subscribes to the /set topics again and says "online".
//
// publish() may be called from any thread: the link threads publish their values through a queue
// whose own thread hands them to Paho in order (publish_queue.h).
// Messages that arrive come out as the signal message(), queued to the client's own thread, with
// the broker's retained flag and whether it came before the broker confirmed this connection's
// subscription (a message kept for the session while the gateway was away).
#pragma once

#include "tools/gateway/mqtt_settings.h"
#include "tools/gateway/publish_queue.h"
#include "tools/gateway/topics.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QTimer>

#include <atomic>

namespace krelt::gateway {

class MqttClient : public QObject
{
    Q_OBJECT
public:
    MqttClient(MqttSettings settings, Topics topics);
    ~MqttClient() override;

    // Creates the Paho client; false with the reason when the settings cannot be used.
    bool create(QString *error);
    // Connects, and keeps trying with back-off until the first connection is made.
    void start();

    // Queues a message at the settings' qos; one Paho refuses is counted, not said.
    void publish(const QString &topic, const QByteArray &payload, bool retained);
    // A value message: retained.
    void publish_value(const QString &topic, const QByteArray &payload) { publish(topic, payload, true); }

    bool connected() const { return broker_connected.load(); }
    // Publishes "offline" and waits (at most `timeout_ms`) until every message is delivered,
    // then disconnects. With the broker away, what is still buffered is lost at exit.
    void finish(int timeout_ms);

    QJsonObject stats() const;

signals:
    void message(QString topic, QByteArray payload, bool retained, bool before_subscribed);
    void connection_changed(bool up);

public:
    // Paho's callbacks (on its threads), reached through trampolines of Paho's own types.
    static void on_connected(void *context, char *cause);
    static void on_connection_lost(void *context, char *cause);
    static int on_message(void *context, char *topic, int topic_length, void *message);
    static void on_connect_failure(void *context, void *response);
    static void on_delivered(void *context, void *response);
    static void on_delivery_failed(void *context, void *response);
    static void on_subscribed(void *context, void *response);

private:
    void connect_now();
    void connected_now();
    void send(const OutgoingMessage &message);

    MqttSettings settings;
    Topics topics;
    void *client_handle = nullptr;
    QByteArray url, client_id, status_topic, username, password, ca, cert, key, persistence_path;
    QTimer connect_timer;
    int connect_delay_ms = 250;
    bool ever_connected = false;
    std::atomic<bool> broker_connected{false};
    std::atomic<bool> subscribed{false};  // the broker confirmed this connection's subscription
    std::atomic<bool> finishing{false};

    PublishQueue queue;
    std::atomic<qint64> accepted{0};
    std::atomic<qint64> delivered_count{0};
    std::atomic<qint64> failed_count{0};
    std::atomic<qint64> refused{0};
    std::atomic<qint64> dropped{0};
    std::atomic<qint64> connections{0};
    std::atomic<qint64> losses{0};
};

}  // namespace krelt::gateway
