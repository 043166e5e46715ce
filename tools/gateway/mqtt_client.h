// SPDX-License-Identifier: Apache-2.0
// The gateway's MQTT connection, on the Paho C asynchronous client: no MQTT code of our own.
//
// What is published while the broker is away waits in the publish queue (up to `buffer` messages
// and `buffer_mb`, then the oldest go) and goes in order when the broker is back, a window at a
// time; the session is kept (clean session off) so that messages in flight when the connection
// broke are sent again too. Every connection, the first one too, is (re)made here with back-off
// from 250 ms up to reconnect_max_s, reset by each connection made, never by Paho's automatic
// reconnect (which got back into only some of a row of short broker restarts); every (re)connection
// subscribes to the /set topics again and says "online". Paho writes its CONNECT only at the next
// turn of its receiving thread, up to 1 s after the TCP connection is made: the gateway is back
// within reconnect_max_s + 1 s of the broker.
//
// A failed attempt is said once for each reason: again only when the reason changes, and the next
// connection says how many attempts it took.
//
// publish() may be called from any thread: the link threads publish their values through a queue
// whose own thread hands them to Paho in order (publish_queue.h).
// Messages that arrive come out as the signal message(), queued to the client's own thread, with
// the broker's retained flag and whether it came before the broker confirmed this connection's
// subscription (a message kept for the session while the gateway was away).
#pragma once

#include "tools/gateway/broker_probe.h"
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
    // One more topic filter taken (at QoS 0) on every connection, besides the /set topics; its
    // messages come out as message() too. Before start(), from the client's thread.
    void subscribe_also(const QString &filter) { more_filters << filter.toUtf8(); }

    bool connected() const { return broker_connected.load(); }
    // Waits (at most `timeout_ms`) while the broker takes what is buffered, publishes "offline"
    // and disconnects, in at most `timeout_ms` + 1 s. With the broker away, what is still
    // buffered is lost at exit.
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
    void connect_failed_now(const QString &why, bool timed_out);
    void try_again();
    void say_failure(const QString &reason);
    bool send(const OutgoingMessage &message);
    void resync_window();
    void subscribe_when_resent();

    MqttSettings settings;
    Topics topics;
    void *client_handle = nullptr;
    QList<QByteArray> more_filters;
    QByteArray url, client_id, status_topic, username, password, ca, cert, key, persistence_path;
    QTimer connect_timer;
    int connect_delay_ms = 0;
    bool connecting = false;
    bool ever_connected = false;
    QString failure_said;  // the library's reason last met, empty after a connection
    QString reason_said;   // and the words last said for one
    int failed_attempts = 0;
    BrokerProbe probe;
    std::atomic<bool> broker_connected{false};
    std::atomic<bool> subscribed{false};  // the broker confirmed this connection's subscription
    std::atomic<bool> finishing{false};

    PublishQueue queue;
    std::atomic<qint64> accepted{0};
    std::atomic<qint64> delivered_count{0};
    std::atomic<qint64> failed_count{0};
    std::atomic<qint64> refused{0};
    std::atomic<qint64> connections{0};
    std::atomic<qint64> losses{0};
};

}  // namespace krelt::gateway
