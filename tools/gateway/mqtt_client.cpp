// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/mqtt_client.h"

#include <MQTTAsync.h>

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>

#include <cstdio>

namespace krelt::gateway {

namespace {

constexpr int max_connect_delay_ms = 8000;

QByteArray local(const QString &text)
{
    return text.toUtf8();
}

const char *or_null(const QByteArray &text)
{
    return text.isEmpty() ? nullptr : text.constData();
}

void say(const QString &line)
{
    std::fprintf(stderr, "krelt-gateway: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

int message_arrived(void *context, char *topic, int topic_length, MQTTAsync_message *message)
{
    return MqttClient::on_message(context, topic, topic_length, message);
}
void connect_failed(void *context, MQTTAsync_failureData *response)
{
    MqttClient::on_connect_failure(context, response);
}
void delivered(void *context, MQTTAsync_successData *response)
{
    MqttClient::on_delivered(context, response);
}
void delivery_failed(void *context, MQTTAsync_failureData *response)
{
    MqttClient::on_delivery_failed(context, response);
}
void subscribe_confirmed(void *context, MQTTAsync_successData *response)
{
    MqttClient::on_subscribed(context, response);
}

}  // namespace

MqttClient::MqttClient(MqttSettings settings, Topics topics)
    : settings(std::move(settings)),
      topics(std::move(topics)),
      queue([this](const OutgoingMessage &m) { send(m); })
{
    connect_timer.setSingleShot(true);
    connect(&connect_timer, &QTimer::timeout, this, &MqttClient::connect_now);
}

MqttClient::~MqttClient()
{
    queue.stop();
    if (client_handle) {
        MQTTAsync handle = client_handle;
        MQTTAsync_destroy(&handle);
    }
}

bool MqttClient::create(QString *error)
{
    url = local(settings.url);
    client_id = local(settings.client_id);
    status_topic = local(topics.status());
    username = local(settings.username);
    password = local(settings.password);
    ca = local(settings.ca_file);
    cert = local(settings.cert_file);
    key = local(settings.key_file);
    persistence_path = local(settings.persistence_dir);

    MQTTAsync_createOptions options = MQTTAsync_createOptions_initializer;
    options.sendWhileDisconnected = 1;
    options.allowDisconnectedSendAtAnyTime = 1;  // before the first connection too
    options.maxBufferedMessages = settings.buffer;
    options.deleteOldestMessages = 1;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    const int persistence = persistence_path.isEmpty() ? MQTTCLIENT_PERSISTENCE_NONE : MQTTCLIENT_PERSISTENCE_DEFAULT;
    MQTTAsync handle = nullptr;
    const int rc =
        MQTTAsync_createWithOptions(&handle, url.constData(), client_id.constData(), persistence,
                                    persistence_path.isEmpty() ? nullptr : persistence_path.data(), &options);
    if (rc != MQTTASYNC_SUCCESS) {
        *error = QStringLiteral("cannot make an MQTT client for %1: %2")
                     .arg(settings.url, QString::fromUtf8(MQTTAsync_strerror(rc)));
        return false;
    }
    client_handle = handle;
    MQTTAsync_setCallbacks(handle, this, &MqttClient::on_connection_lost, &message_arrived, nullptr);
    MQTTAsync_setConnected(handle, this, &MqttClient::on_connected);
    return true;
}

void MqttClient::start()
{
    connect_now();
}

void MqttClient::connect_now()
{
    if (finishing || ever_connected)
        return;
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.keepAliveInterval = 20;
    // The session is kept, so that messages in flight when the connection breaks go again.
    options.cleansession = 0;
    options.automaticReconnect = 1;
    options.minRetryInterval = 1;
    options.maxRetryInterval = settings.reconnect_max_s;
    options.connectTimeout = 5;
    options.username = or_null(username);
    options.password = or_null(password);
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = status_topic.constData();
    will.message = "offline";
    will.retained = 1;
    will.qos = 1;
    options.will = &will;
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (settings.tls()) {
        ssl.trustStore = or_null(ca);
        ssl.keyStore = or_null(cert);
        ssl.privateKey = or_null(key);
        ssl.enableServerCertAuth = 1;
        options.ssl = &ssl;
    }
    options.onFailure = &connect_failed;
    options.context = this;
    const int rc = MQTTAsync_connect(client_handle, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        say(QStringLiteral("cannot connect to the broker %1: %2; trying again in %3 ms")
                .arg(settings.url, QString::fromUtf8(MQTTAsync_strerror(rc)))
                .arg(connect_delay_ms));
        connect_timer.start(connect_delay_ms);
        connect_delay_ms = qMin(connect_delay_ms * 2, max_connect_delay_ms);
    }
}

void MqttClient::on_connect_failure(void *context, void *response)
{
    auto *self = static_cast<MqttClient *>(context);
    const auto *failure = static_cast<MQTTAsync_failureData *>(response);
    QString why = failure && failure->message ? QString::fromUtf8(failure->message)
                  : failure                   ? QString::fromUtf8(MQTTAsync_strerror(failure->code))
                                              : QStringLiteral("no reason given");
    if (failure && failure->code > 0 && failure->code <= 5) {
        static const char *const refusals[] = {"",
                                               "unacceptable protocol version",
                                               "client id rejected",
                                               "server unavailable",
                                               "bad user name or password",
                                               "not authorised"};
        why = QStringLiteral("refused: %1").arg(QLatin1String(refusals[failure->code]));
    }
    QMetaObject::invokeMethod(
        self,
        [self, why] {
            if (self->ever_connected || self->finishing)
                return;
            say(QStringLiteral("the broker %1 cannot be reached (%2); trying again in %3 ms")
                    .arg(self->settings.url, why)
                    .arg(self->connect_delay_ms));
            self->connect_timer.start(self->connect_delay_ms);
            self->connect_delay_ms = qMin(self->connect_delay_ms * 2, max_connect_delay_ms);
        },
        Qt::QueuedConnection);
}

void MqttClient::on_connected(void *context, char *)
{
    auto *self = static_cast<MqttClient *>(context);
    self->broker_connected = true;
    self->subscribed = false;
    ++self->connections;
    QMetaObject::invokeMethod(
        self, [self] { self->connected_now(); }, Qt::QueuedConnection);
}

void MqttClient::connected_now()
{
    const bool first = !ever_connected;
    ever_connected = true;
    connect_timer.stop();
    say((first ? QStringLiteral("connected to the broker %1 as %2")
               : QStringLiteral("connected to the broker %1 again as %2"))
            .arg(settings.url, settings.client_id));
    // Writes are taken at QoS 0: one sent while the gateway is away is not kept for it, so that no
    // old write reaches a PLC long after it was meant.
    const QByteArray filter = local(topics.set_filter());
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = &subscribe_confirmed;
    options.context = this;
    MQTTAsync_subscribe(client_handle, filter.constData(), 0, &options);
    queue.push(OutgoingMessage{local(topics.status()), QByteArrayLiteral("online"), true, 1});
    emit connection_changed(true);
}

void MqttClient::on_connection_lost(void *context, char *cause)
{
    auto *self = static_cast<MqttClient *>(context);
    self->broker_connected = false;
    self->subscribed = false;
    ++self->losses;
    const QString why = cause ? QString::fromUtf8(cause) : QStringLiteral("the connection closed");
    QMetaObject::invokeMethod(
        self,
        [self, why] {
            if (self->finishing)
                return;
            say(QStringLiteral("lost the broker %1 (%2): keeping messages (up to %3) until it is back")
                    .arg(self->settings.url, why)
                    .arg(self->settings.buffer));
            emit self->connection_changed(false);
        },
        Qt::QueuedConnection);
}

int MqttClient::on_message(void *context, char *topic, int topic_length, void *message)
{
    auto *self = static_cast<MqttClient *>(context);
    auto *m = static_cast<MQTTAsync_message *>(message);
    const QString name = topic_length > 0 ? QString::fromUtf8(topic, topic_length) : QString::fromUtf8(topic);
    const QByteArray payload(static_cast<const char *>(m->payload), m->payloadlen);
    // On Paho's receiving thread, as the subscription's confirmation is: in the broker's order.
    const bool retained = m->retained != 0;
    const bool before_subscribed = !self->subscribed;
    MQTTAsync_freeMessage(&m);
    MQTTAsync_free(topic);
    QMetaObject::invokeMethod(
        self, [=] { emit self->message(name, payload, retained, before_subscribed); }, Qt::QueuedConnection);
    return 1;
}

void MqttClient::on_subscribed(void *context, void *)
{
    static_cast<MqttClient *>(context)->subscribed = true;
}

void MqttClient::on_delivered(void *context, void *)
{
    ++static_cast<MqttClient *>(context)->delivered_count;
}

void MqttClient::on_delivery_failed(void *context, void *)
{
    ++static_cast<MqttClient *>(context)->failed_count;
}

void MqttClient::send(const OutgoingMessage &m)
{
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char *>(m.payload.constData());
    message.payloadlen = m.payload.size();
    message.qos = m.qos;
    message.retained = m.retained ? 1 : 0;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = &delivered;
    options.onFailure = &delivery_failed;
    options.context = this;
    // Full: Paho drops the oldest message it keeps to make room for this one.
    if (accepted - delivered_count - failed_count - dropped >= settings.buffer)
        ++dropped;
    const int rc = MQTTAsync_sendMessage(client_handle, m.topic.constData(), &message, &options);
    if (rc != MQTTASYNC_SUCCESS) {
        ++refused;
        return;
    }
    ++accepted;
}

void MqttClient::publish(const QString &topic, const QByteArray &payload, bool retained)
{
    queue.push(OutgoingMessage{local(topic), payload, retained, settings.qos});
}

void MqttClient::finish(int timeout_ms)
{
    finishing = true;
    connect_timer.stop();
    if (!client_handle)
        return;
    // What the links published goes first, then "offline".
    queue.stop();
    send(OutgoingMessage{local(topics.status()), QByteArrayLiteral("offline"), true, 1});
    // Flush: wait while the broker takes what is still on its way.
    QDeadlineTimer deadline(timeout_ms);
    while (accepted - delivered_count - failed_count - dropped > 0 && broker_connected && !deadline.hasExpired())
        QThread::msleep(10);
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = 1000;
    if (MQTTAsync_disconnect(client_handle, &options) == MQTTASYNC_SUCCESS) {
        QDeadlineTimer gone(2000);
        while (MQTTAsync_isConnected(client_handle) && !gone.hasExpired())
            QThread::msleep(10);
    }
    broker_connected = false;
}

QJsonObject MqttClient::stats() const
{
    QJsonObject out;
    out.insert(QStringLiteral("connected"), broker_connected.load());
    out.insert(QStringLiteral("connections"), double(connections.load()));
    out.insert(QStringLiteral("connections_lost"), double(losses.load()));
    out.insert(QStringLiteral("published"), double(accepted.load()));
    out.insert(QStringLiteral("delivered"), double(delivered_count.load()));
    out.insert(QStringLiteral("failed"), double(failed_count.load()));
    out.insert(QStringLiteral("refused"), double(refused.load()));
    out.insert(QStringLiteral("dropped"), double(dropped.load()));
    out.insert(QStringLiteral("buffered"),
               double(qMax<qint64>(0, accepted - delivered_count - failed_count - dropped)));
    return out;
}

}  // namespace krelt::gateway
