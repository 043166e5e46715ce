// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/mqtt_client.h"

#include <MQTTAsync.h>

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>

#include <cstdio>

namespace krelt::gateway {

namespace {

// Messages in Paho's hands at a time: its search for a free message id looks at every one, and on
// a new connection it sends again every one not yet acknowledged, which under load went out torn
// with hundreds in its hands (the broker dropped the connection for a malformed packet, again at
// every reconnect); ten keep the backlog draining faster than a plant fills it.
constexpr int paho_window = 10;
// The first wait after a failed attempt. try_again() doubles it each time up to reconnect_max_s:
// with a limit of 5 s the waits are 250, 500, 1000, 2000, 4000 and then 5000 ms.
constexpr int first_retry_ms = 250;
constexpr int connect_timeout_s = 5;

QByteArray local(const QString &text)
{
    return text.toUtf8();
}

// An empty setting becomes the null pointer by which Paho's option structs mean "not given". The
// pointer leads into the argument's own buffer, so pass something that outlives its use, as
// connect_now() does with the client's members, and no temporary.
const char *or_null(const QByteArray &text)
{
    return text.isEmpty() ? nullptr : text.constData();
}

void say(const QString &line)
{
    std::fprintf(stderr, "krelt-gateway: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The header declares the client's callbacks with void pointers and does not include MQTTAsync.h.
// This function and those after it have the exact signatures Paho asks for, and pass on the
// context, which is the MqttClient given when the callback was registered.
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

MqttSession json_session(const Topics &topics)
{
    MqttSession session;
    const QByteArray status = local(topics.status());
    // The lambda holds its own copy of the topic, so it can be asked long after this function's
    // locals are gone. Both status messages are retained, so that a subscriber who comes later
    // still learns the last state.
    session.will = [status] { return OutgoingMessage{status, QByteArrayLiteral("offline"), true, 1}; };
    session.hello = OutgoingMessage{status, QByteArrayLiteral("online"), true, 1};
    // Writes are taken at QoS 0: one sent while the gateway is away is not kept for it, so that no
    // old write reaches a PLC long after it was meant.
    session.subscriptions.push_back(MqttSession::Filter{local(topics.set_filter()), 0});
    return session;
}

// The initializers read this->settings and this->topics because the parameters of the same names
// have been moved from by then. buffer_mb is widened before the shift: 65536 MiB is 68719476736
// bytes, far beyond an int.
MqttClient::MqttClient(MqttSettings settings, Topics topics)
    : settings(std::move(settings)),
      topics(std::move(topics)),
      session(json_session(this->topics)),
      probe(this->settings),
      queue(QueueLimits{this->settings.buffer, qint64(this->settings.buffer_mb) << 20, paho_window},
            [this](const OutgoingMessage &m) { return send(m); })
{
    connect_timer.setSingleShot(true);
    connect(&connect_timer, &QTimer::timeout, this, &MqttClient::connect_now);
}

MqttClient::~MqttClient()
{
    // The queue's thread calls send(), which uses the handle, so the queue is stopped before the
    // handle is destroyed.
    queue.stop();
    if (client_handle) {
        MQTTAsync handle = client_handle;
        MQTTAsync_destroy(&handle);
    }
}

bool MqttClient::create(QString *error)
{
    // The settings are kept as bytes in members because connect_now() hands Paho pointers into
    // them at each attempt.
    url = local(settings.url);
    client_id = local(settings.client_id);
    username = local(settings.username);
    password = local(settings.password);
    ca = local(settings.ca_file);
    cert = local(settings.cert_file);
    key = local(settings.key_file);
    persistence_path = local(settings.persistence_dir);

    MQTTAsync_createOptions options = MQTTAsync_createOptions_initializer;
    // The window in flight when a connection breaks stays with Paho, to go again on the next one.
    options.sendWhileDisconnected = 1;
    // Without this Paho takes messages while disconnected only once a first connection has been
    // made.
    options.allowDisconnectedSendAtAnyTime = 1;
    options.maxBufferedMessages = 2 * paho_window;
    // When its buffer is full Paho refuses the new message instead of dropping the oldest; send()
    // then returns false and counts it as refused.
    options.deleteOldestMessages = 0;
    options.MQTTVersion = MQTTVERSION_3_1_1;
    // Without a folder, what Paho holds lives in memory only and does not outlast the process.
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
    // Set before the first connect, as Paho wants callbacks in place while the client is
    // disconnected. The last argument, its delivery callback, stays null: send() gives each
    // message its own success and failure callbacks.
    MQTTAsync_setCallbacks(handle, this, &MqttClient::on_connection_lost, &message_arrived, nullptr);
    MQTTAsync_setConnected(handle, this, &MqttClient::on_connected);
    if (settings.tls() && settings.insecure_skip_verify)
        say(QStringLiteral("insecure_skip_verify: the broker's certificate is not checked; any host can pose as it"));
    return true;
}

void MqttClient::start()
{
    connect_now();
}

void MqttClient::connect_now()
{
    // start(), the timer and a lost connection all lead here, so a call that comes while an
    // attempt is under way or a connection stands does nothing.
    if (finishing || connecting || broker_connected)
        return;
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.keepAliveInterval = 20;
    // The session is kept, so that messages in flight when the connection breaks go again.
    options.cleansession = session.clean ? 1 : 0;
    options.automaticReconnect = 0;
    options.maxInflight = paho_window;
    options.connectTimeout = connect_timeout_s;
    // One connection an attempt: left to its default Paho tries 3.1.1 and then 3.1.
    options.MQTTVersion = MQTTVERSION_3_1_1;
    options.username = or_null(username);
    options.password = or_null(password);
    // Kept in a member, since the will options below point into it and say_will_and_leave() sends
    // the same message later: what the client says itself is then what the broker was given as the
    // will.
    will_message = session.will();
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = will_message.topic.constData();
    // As bytes: a will of Paho's text form would end at the first NUL.
    will.payload.data = will_message.payload.constData();
    will.payload.len = int(will_message.payload.size());
    will.retained = will_message.retained ? 1 : 0;
    will.qos = will_message.qos;
    options.will = &will;
    // Declared outside the branch, because options.ssl holds its address until MQTTAsync_connect
    // is called.
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (settings.tls()) {
        ssl.trustStore = or_null(ca);
        ssl.keyStore = or_null(cert);
        ssl.privateKey = or_null(key);
        // The chain up to ca_file, and the url's host name in the certificate.
        ssl.enableServerCertAuth = settings.insecure_skip_verify ? 0 : 1;
        ssl.verify = settings.insecure_skip_verify ? 0 : 1;
        options.ssl = &ssl;
    }
    options.onFailure = &connect_failed;
    options.context = this;
    connecting = true;
    const int rc = MQTTAsync_connect(client_handle, &options);
    // An attempt refused here brings no callback, so its failure is handled directly; this is
    // already the client's thread.
    if (rc != MQTTASYNC_SUCCESS)
        connect_failed_now(QString::fromUtf8(MQTTAsync_strerror(rc)), false);
}

void MqttClient::on_connect_failure(void *context, void *response)
{
    // Paho calls this on its own thread, and the response lasts only as long as the call. The
    // reason is therefore copied into a string, and the rest is queued to the client's thread,
    // where the timer and the back-off live.
    auto *self = static_cast<MqttClient *>(context);
    const auto *failure = static_cast<MQTTAsync_failureData *>(response);
    QString why = failure && failure->message ? QString::fromUtf8(failure->message)
                  : failure                   ? QString::fromUtf8(MQTTAsync_strerror(failure->code))
                                              : QStringLiteral("no reason given");
    const bool timed_out = why.contains(QLatin1String("timeout"), Qt::CaseInsensitive);
    // Codes 1 to 5 are the broker's own refusals in MQTT 3.1.1. The empty first entry makes the
    // code the index: 4 gives "refused: bad user name or password".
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
        self, [self, why, timed_out] { self->connect_failed_now(why, timed_out); }, Qt::QueuedConnection);
}

void MqttClient::connect_failed_now(const QString &why, bool timed_out)
{
    connecting = false;
    if (finishing || broker_connected)
        return;
    ++failed_attempts;
    // The probe runs only when the library's reason differs from the one last met, so a broker
    // that stays away is not probed at every attempt. A refusal needs no probe, as the broker
    // itself has answered. connected_now() clears both remembered texts, so the same trouble is
    // said again after a connection.
    if (why != failure_said) {
        failure_said = why;
        if (why.startsWith(QLatin1String("refused:")))
            say_failure(why);
        else
            probe.run(why, timed_out, [this](const QString &reason) { say_failure(reason); });
    }
    try_again();
}

void MqttClient::say_failure(const QString &reason)
{
    // The probe's answer comes through a callback, and by then a connection may stand or the
    // client may be finishing. Two library reasons can also end in the same words, which are then
    // said once.
    if (finishing || broker_connected || reason == reason_said)
        return;
    reason_said = reason;
    say(QStringLiteral("no connection to the broker %1: %2; trying again at least every %3 s (said again when "
                       "this changes)")
            .arg(settings.url, reason)
            .arg(settings.reconnect_max_s));
}

void MqttClient::try_again()
{
    // Zero means "start from the beginning": a connection made, a loss and reconnect() all set it.
    // The timer takes the present delay, and only then is it doubled for the next failure.
    if (connect_delay_ms == 0)
        connect_delay_ms = first_retry_ms;
    connect_timer.start(connect_delay_ms);
    connect_delay_ms = qMin(connect_delay_ms * 2, settings.reconnect_max_s * 1000);
}

void MqttClient::on_connected(void *context, char *)
{
    auto *self = static_cast<MqttClient *>(context);
    // These are set at once on Paho's thread, ahead of the queued part. With subscribed false,
    // messages the broker kept for the session and sends before the subscription is confirmed are
    // marked as such by on_message().
    self->broker_connected = true;
    self->subscribed = false;
    ++self->connections;
    QMetaObject::invokeMethod(
        self, [self] { self->connected_now(); }, Qt::QueuedConnection);
}

void MqttClient::connected_now()
{
    if (!broker_connected)
        return;  // lost again before this turn of the event loop
    const bool first = !ever_connected;
    ever_connected = true;
    connecting = false;
    connect_timer.stop();
    QString line = first ? QStringLiteral("connected to the broker %1 as %2")
                         : QStringLiteral("connected to the broker %1 again as %2");
    line = line.arg(settings.url, settings.client_id);
    if (failed_attempts > 0)
        line += QStringLiteral(" (after %1 failed attempts)").arg(failed_attempts);
    say(line);
    failure_said.clear();
    reason_said.clear();
    failed_attempts = 0;
    connect_delay_ms = 0;
    // The order matters: leftovers of a clean session go, the hello is put at the head, the window
    // is set to what Paho still holds, and only then does the queue open. Opened sooner, a waiting
    // message could go out ahead of the hello.
    if (session.clean)
        queue.clear();
    if (!session.hello.topic.isEmpty())
        queue.push_first(session.hello);
    resync_window();
    queue.set_open(true);
    subscribe_when_resent();
    emit connection_changed(true);
}

// The subscribe waits, as our publishes do, until what Paho sends again on this connection is
// settled: a packet of ours written while it does so can go out torn.
void MqttClient::subscribe_when_resent()
{
    // The timer below comes back here every 10 ms while messages are being sent again, and the
    // connection may be lost in between. connected_now() starts a new round on the next one.
    if (!broker_connected)
        return;
    if (queue.resending_now()) {
        QTimer::singleShot(10, this, [this] { subscribe_when_resent(); });
        return;
    }
    std::vector<char *> filters;
    std::vector<int> qos;
    for (MqttSession::Filter &f : session.subscriptions) {
        filters.push_back(f.filter.data());
        qos.push_back(f.qos);
    }
    if (filters.empty())
        return;
    MQTTAsync_responseOptions options = MQTTAsync_responseOptions_initializer;
    options.onSuccess = &subscribe_confirmed;
    options.context = this;
    MQTTAsync_subscribeMany(client_handle, int(filters.size()), filters.data(), qos.data(), &options);
}

void MqttClient::reconnect()
{
    if (finishing || !client_handle)
        return;
    // Closed before the will is said, so that nothing waiting follows it on the old connection.
    // Paho reports no lost connection when the client itself disconnects, hence the flag and the
    // signal are seen to here. The next attempt then comes after the first back-off wait.
    queue.set_open(false);
    if (broker_connected) {
        say_will_and_leave();
        subscribed = false;
        emit connection_changed(false);
    }
    connecting = false;
    connect_delay_ms = 0;
    try_again();
}

// The messages Paho still holds: those the window waits for.
void MqttClient::resync_window()
{
    MQTTAsync_token *tokens = nullptr;
    if (MQTTAsync_getPendingTokens(client_handle, &tokens) != MQTTASYNC_SUCCESS)
        return;
    // The list ends with -1, so tokens 5, 9, -1 count as two held; a null list counts as none. If
    // Paho cannot give the list, the queue's own count is left as it is.
    qint64 held = 0;
    for (MQTTAsync_token *t = tokens; t && *t != -1; ++t)
        ++held;
    MQTTAsync_free(tokens);
    queue.resync(held);
}

void MqttClient::on_connection_lost(void *context, char *cause)
{
    auto *self = static_cast<MqttClient *>(context);
    // On Paho's thread: the flags and the queue are closed at once, without waiting for the event
    // loop. The log line, the signal and the new attempt follow on the client's thread.
    self->broker_connected = false;
    self->subscribed = false;
    self->queue.set_open(false);
    ++self->losses;
    const QString why = cause ? QString::fromUtf8(cause) : QStringLiteral("the connection closed");
    QMetaObject::invokeMethod(
        self,
        [self, why] {
            if (self->finishing)
                return;
            say(QStringLiteral("lost the broker %1 (%2): keeping messages (up to %3, %4 MiB) until it is back")
                    .arg(self->settings.url, why)
                    .arg(self->settings.buffer)
                    .arg(self->settings.buffer_mb));
            emit self->connection_changed(false);
            self->connecting = false;
            // The first attempt after a loss is made without a wait; only if it fails does
            // try_again() begin its delays, from the shortest.
            self->connect_delay_ms = 0;
            self->connect_timer.stop();
            self->connect_now();
        },
        Qt::QueuedConnection);
}

int MqttClient::on_message(void *context, char *topic, int topic_length, void *message)
{
    auto *self = static_cast<MqttClient *>(context);
    auto *m = static_cast<MQTTAsync_message *>(message);
    // Paho gives a length above zero when the topic may hold a NUL; with zero the text ends at its
    // NUL.
    const QString name = topic_length > 0 ? QString::fromUtf8(topic, topic_length) : QString::fromUtf8(topic);
    const QByteArray payload(static_cast<const char *>(m->payload), m->payloadlen);
    // On Paho's receiving thread, as the subscription's confirmation is: in the broker's order.
    const bool retained = m->retained != 0;
    const bool before_subscribed = !self->subscribed;
    // Returning 1 tells Paho that the message was taken, which makes both the message and the
    // topic ours to free; 0 would have it delivered again. Whatever the signal needs has been
    // copied by now.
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
    auto *self = static_cast<MqttClient *>(context);
    ++self->delivered_count;
    self->queue.settled();
}

void MqttClient::on_delivery_failed(void *context, void *)
{
    // A failed message is settled just as a delivered one is; otherwise its place in the window
    // would stay taken. say_will_and_leave() also relies on one of the two counters moving.
    auto *self = static_cast<MqttClient *>(context);
    ++self->failed_count;
    self->queue.settled();
}

bool MqttClient::send(const OutgoingMessage &m)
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
    const int rc = MQTTAsync_sendMessage(client_handle, m.topic.constData(), &message, &options);
    // A refused message gets no callback, so it is counted here. One that is accepted is counted
    // again later, as delivered or failed.
    if (rc != MQTTASYNC_SUCCESS) {
        ++refused;
        return false;
    }
    ++accepted;
    return true;
}

void MqttClient::publish(const QString &topic, const QByteArray &payload, bool retained)
{
    queue.push(OutgoingMessage{local(topic), payload, retained, settings.qos});
}

void MqttClient::finish(int timeout_ms)
{
    // Set first, so that failures and losses still queued to the client's thread do not start
    // another attempt.
    finishing = true;
    connect_timer.stop();
    if (!client_handle)
        return;
    // What the links published goes first, while the broker takes it, then "offline".
    queue.stop(QDeadlineTimer(timeout_ms));
    say_will_and_leave();
}

// The will said by the client itself while connected (the broker given 500 ms to take it), then
// the connection left.
void MqttClient::say_will_and_leave()
{
    // The broker discards the will on an orderly disconnect, so the client publishes it itself.
    // The wait ends when the sum of the two counters moves, be it by success or failure. Blocking
    // this thread does no harm to that, as the counters change on Paho's threads.
    if (broker_connected) {
        const qint64 before = delivered_count + failed_count;
        if (send(will_message)) {
            QDeadlineTimer said(500);
            while (delivered_count + failed_count == before && broker_connected && !said.hasExpired())
                QThread::msleep(5);
        }
    }
    // Up to 500 ms for the will and 400 ms here make 900 ms, within the second that finish() may
    // take beyond its timeout.
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = 200;
    if (MQTTAsync_disconnect(client_handle, &options) == MQTTASYNC_SUCCESS) {
        QDeadlineTimer gone(400);
        while (MQTTAsync_isConnected(client_handle) && !gone.hasExpired())
            QThread::msleep(5);
    }
    broker_connected = false;
}

QJsonObject MqttClient::stats() const
{
    // The counters are read one after another while other threads go on counting, so the figures
    // need not match to the message. What Paho holds unsettled is included in "buffered".
    const QueueCounts queued = queue.counts();
    QJsonObject out;
    out.insert(QStringLiteral("connected"), broker_connected.load());
    out.insert(QStringLiteral("connections"), double(connections.load()));
    out.insert(QStringLiteral("connections_lost"), double(losses.load()));
    out.insert(QStringLiteral("published"), double(accepted.load()));
    out.insert(QStringLiteral("delivered"), double(delivered_count.load()));
    out.insert(QStringLiteral("failed"), double(failed_count.load()));
    out.insert(QStringLiteral("refused"), double(refused.load()));
    out.insert(QStringLiteral("dropped"), double(queued.dropped));
    out.insert(QStringLiteral("buffered"), double(queued.queued + queued.in_flight));
    out.insert(QStringLiteral("buffered_bytes"), double(queued.bytes));
    return out;
}

}  // namespace krelt::gateway
