// SPDX-License-Identifier: Apache-2.0
// Fixtures of the gateway's tests: a real mosquitto broker on a free loopback port, a real
// mosquitto_sub that collects what arrives, and krelt-gateway itself, each stopped by the test that
// started it (or by its destructor).
//
//   Broker broker;                   QVERIFY2(broker.start(), broker.error());
//   Subscriber sub(broker);          QVERIFY(sub.start("plant/#"));
//   GatewayProcess gateway;          QVERIFY(gateway.start(config_text));
//   QVERIFY(sub.wait_for([&] { return sub.last("plant/boiler/level").has_value(); }));
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <optional>
#include <vector>

#include <signal.h>

namespace krelt::test {

// Generous bounds: they only end a hang on a loaded CI machine.
constexpr int mqtt_wait_ms = 30000;

inline quint16 free_loopback_port()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

inline QByteArray file_text(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the event loop until `done` holds or `timeout_ms` passes.
inline bool wait_until(const std::function<bool()> &done, int timeout_ms = mqtt_wait_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// mosquitto on 127.0.0.1, logging everything to a file; with persistence its sessions (and the
// messages queued for them) outlive a stop with SIGTERM and a start on the same port.
class Broker
{
public:
    Broker() = default;
    Broker(const Broker &) = delete;
    Broker &operator=(const Broker &) = delete;
    ~Broker() { kill(); }

    // `extra`: more lines of mosquitto.conf for the listener (TLS files, a password file, ...).
    bool start(quint16 port = 0, const QByteArray &extra = QByteArray())
    {
        if (!dir_.isValid())
            return failed("no temporary directory");
        // Started by root, mosquitto runs as a user of its own, who must write its persistence here.
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                               | QFile::WriteOther | QFile::ExeOther);
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = port ? port : free_loopback_port();
            QFile config(dir_.filePath(QStringLiteral("mosquitto.conf")));
            if (!config.open(QIODevice::WriteOnly))
                return failed("cannot write mosquitto.conf");
            config.write(QStringLiteral("listener %1 127.0.0.1\n"
                                        "allow_anonymous true\n"
                                        "persistence true\n"
                                        "persistence_location %2/\n"
                                        "max_queued_messages 0\n"
                                        "log_dest stderr\n"
                                        "log_type all\n")
                             .arg(port_)
                             .arg(dir_.path())
                             .toUtf8()
                         + extra);
            config.close();
            process_.setStandardErrorFile(log_path(), QIODevice::Append);
            process_.setStandardOutputFile(QProcess::nullDevice());
            process_.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), config.fileName()});
            if (!process_.waitForStarted(mqtt_wait_ms))
                return failed("cannot start mosquitto: " + process_.errorString().toLocal8Bit());
            if (wait_until([&] { return accepts() || process_.state() == QProcess::NotRunning; })
                && process_.state() == QProcess::Running)
                return true;
            if (!extra.isEmpty())
                break;  // a config of the caller's that mosquitto refuses
            process_.waitForFinished(5000);
            if (port)
                break;  // the port asked for is taken
        }
        return failed("mosquitto does not listen; log: " + log());
    }
    // SIGTERM (mosquitto saves its sessions) and wait.
    bool stop() { return signal_and_wait(SIGTERM); }
    void kill()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    bool signal_and_wait(int signal_number)
    {
        if (process_.state() == QProcess::NotRunning)
            return false;
        ::kill(pid_t(process_.processId()), signal_number);
        return process_.waitForFinished(mqtt_wait_ms);
    }

    quint16 port() const { return port_; }
    QString url() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(port_); }
    QString log_path() const { return dir_.filePath(QStringLiteral("mosquitto.log")); }
    QString dir() const { return dir_.path(); }
    QByteArray log() const { return file_text(log_path()); }
    // Whether the broker's log shows the client `client_id` subscribed since the log began.
    bool saw_subscribe(const QByteArray &client_id) const
    {
        return log().contains("Received SUBSCRIBE from " + client_id);
    }
    const char *error() const { return error_.constData(); }

private:
    bool accepts() const
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port_);
        const bool up = probe.waitForConnected(200);
        probe.abort();
        return up;
    }
    bool failed(const QByteArray &why)
    {
        error_ = why;
        return false;
    }

    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    QByteArray error_;
};

// One message as mosquitto_sub printed it.
struct Message
{
    bool retained = false;
    QString topic;
    QByteArray payload;

    QJsonObject json() const { return QJsonDocument::fromJson(payload).object(); }
};

// mosquitto_sub at QoS 1 on one filter; with `session` a persistent session under that client id,
// so that what is published while it is away is kept for it by the broker.
class Subscriber
{
public:
    // `extra_args`: more options of mosquitto_sub (TLS files, a user name, ...).
    explicit Subscriber(const Broker &broker, const QStringList &extra_args = {})
        : broker_(broker),
          extra_args_(extra_args)
    {}
    Subscriber(const Subscriber &) = delete;
    Subscriber &operator=(const Subscriber &) = delete;
    ~Subscriber() { stop(); }

    bool start(const QString &filter, const QString &client_id = QString(), bool session = false)
    {
        static int serial = 0;
        id_ = client_id.isEmpty()
                  ? QStringLiteral("test-sub-%1-%2").arg(QCoreApplication::applicationPid()).arg(++serial)
                  : client_id;
        QStringList args{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("-p"), QString::number(broker_.port()),
                         QStringLiteral("-q"), QStringLiteral("1"),
                         QStringLiteral("-i"), id_,
                         QStringLiteral("-t"), filter,
                         QStringLiteral("-F"), QStringLiteral("%r %t %p")};
        if (session)
            args << QStringLiteral("-c");
        args << extra_args_;
        process_.setReadChannel(QProcess::StandardOutput);
        process_.start(QStringLiteral("mosquitto_sub"), args);
        if (!process_.waitForStarted(mqtt_wait_ms))
            return false;
        return wait_until([&] { return broker_.saw_subscribe(id_.toUtf8()); });
    }
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
        read();
    }

    // Every message so far, in the order of arrival.
    const std::vector<Message> &messages()
    {
        read();
        return messages_;
    }
    std::vector<Message> on(const QString &topic)
    {
        std::vector<Message> out;
        for (const Message &m : messages())
            if (m.topic == topic)
                out.push_back(m);
        return out;
    }
    std::optional<Message> last(const QString &topic)
    {
        const std::vector<Message> all = on(topic);
        if (all.empty())
            return std::nullopt;
        return all.back();
    }
    // The last message on `topic` that `accept` takes, waited for.
    std::optional<Message> wait_for(const QString &topic, const std::function<bool(const Message &)> &accept,
                                    int timeout_ms = mqtt_wait_ms)
    {
        std::optional<Message> found;
        wait_until(
            [&] {
                for (const Message &m : on(topic))
                    if (accept(m))
                        found = m;
                return found.has_value();
            },
            timeout_ms);
        return found;
    }
    std::optional<Message> wait_for_any(const QString &topic)
    {
        return wait_for(topic, [](const Message &) { return true; });
    }

private:
    void read()
    {
        process_.waitForReadyRead(0);
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine();
            const QByteArray text = line.endsWith('\n') ? line.chopped(1) : line;
            const int space = text.indexOf(' ', 2);
            Message m;
            m.retained = text.startsWith("1 ");
            m.topic = QString::fromUtf8(text.mid(2, space < 0 ? -1 : space - 2));
            m.payload = space < 0 ? QByteArray() : text.mid(space + 1);
            messages_.push_back(m);
        }
    }

    const Broker &broker_;
    QStringList extra_args_;
    QString id_;
    QProcess process_;
    std::vector<Message> messages_;
};

// krelt-gateway on a config given as text, its standard error kept in a file.
class GatewayProcess
{
public:
    GatewayProcess() = default;
    GatewayProcess(const GatewayProcess &) = delete;
    GatewayProcess &operator=(const GatewayProcess &) = delete;
    ~GatewayProcess() { kill(); }

    bool start(const QByteArray &config, const QStringList &more_args = {})
    {
        QFile file(config_path());
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(config);
        file.close();
        process_.setStandardErrorFile(stderr_path());
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral(KRELT_GATEWAY_PATH),
                       QStringList{QStringLiteral("--config"), config_path()} + more_args);
        return process_.waitForStarted(mqtt_wait_ms);
    }
    // SIGTERM; the exit code, or -1 when it did not end normally in time.
    int stop() { return signal_and_wait(SIGTERM); }
    int signal_and_wait(int signal_number)
    {
        if (process_.state() == QProcess::NotRunning)
            return -1;
        ::kill(pid_t(process_.processId()), signal_number);
        if (!process_.waitForFinished(mqtt_wait_ms)) {
            kill();
            return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    void kill()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }
    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    QString dir() const { return dir_.path(); }
    QString config_path() const { return dir_.filePath(QStringLiteral("plant.yaml")); }
    QString stderr_path() const { return dir_.filePath(QStringLiteral("gateway-stderr.txt")); }
    QByteArray stderr_text() const { return file_text(stderr_path()); }

private:
    QTemporaryDir dir_;
    QProcess process_;
};

}  // namespace krelt::test
