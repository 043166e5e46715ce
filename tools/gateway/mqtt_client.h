// SPDX-License-Identifier: Apache-2.0
// The gateway's MQTT connection, on the Paho C asynchronous client: no MQTT code of our own.
//
// What is published while the broker is away waits in the publish queue (up to `buffer` messages
// and `buffer_mb`, then the oldest go) and goes in order when the broker is back, a window at a
// time; the session is kept (clean session off) so that messages in flight when the connection
// broke are sent again too (a clean MqttSession, as Sparkplug's, drops them instead). Every connection, the first one
// too, is (re)made here with back-off from 250 ms up to reconnect_max_s, reset by each connection made, never by Paho's
// automatic reconnect (which got back into only some of a row of short broker restarts); every (re)connection
// subscribes again and says its hello (the JSON topics' session: /set, "online"). Paho writes its CONNECT only at the
// next turn of its receiving thread, up to 1 s after the TCP connection is made: the gateway is back within
// reconnect_max_s + 1 s of the broker.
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
#include <functional>
#include <vector>

namespace krelt::gateway {

// What each connection of a client is: its will, what it says first, what it subscribes to, and
// whether the broker keeps its session.
struct MqttSession
{
    struct Filter
    {
        QByteArray filter;
        int qos = 0;
    };
    // The will of the next connection, asked before every attempt; also said last by finish().
    std::function<OutgoingMessage()> will;
    // Published first on every connection, ahead of what waited (none when its topic is empty).
    OutgoingMessage hello;
    std::vector<Filter> subscriptions;
    // A clean session: what waited while the broker was away belongs to the connection that
    // ended, and is dropped when the next one is made (which tells connection_changed first).
    bool clean = false;
};

// The JSON topics' session: "online" first, "offline" as the will on the status topic, the /set
// topics at QoS 0, the session kept.
MqttSession json_session(const Topics &topics);

class MqttClient : public QObject
{
    Q_OBJECT
public:
    MqttClient(MqttSettings settings, Topics topics);
    ~MqttClient() override;

    // Before create(): a session other than json_session's.
    void set_session(MqttSession next) { session = std::move(next); }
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
    void subscribe_also(const QString &filter) { session.subscriptions.push_back({filter.toUtf8(), 0}); }

    bool connected() const { return broker_connected.load(); }
    // Says the will itself, leaves the broker and connects again (with the back-off), in the
    // client's thread.
    void reconnect();
    // Waits (at most `timeout_ms`) while the broker takes what is buffered, says its will itself
    // ("offline", or the Sparkplug NDEATH) and disconnects, in at most `timeout_ms` + 1 s. With the broker away, what
    // is still buffered is lost at exit.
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
    void say_will_and_leave();
    void subscribe_when_resent();

    MqttSettings settings;
    Topics topics;
    MqttSession session;
    OutgoingMessage will_message;  // of the connection last made or tried
    void *client_handle = nullptr;
    QByteArray url, client_id, username, password, ca, cert, key, persistence_path;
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
