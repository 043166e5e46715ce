// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/broker_probe.h"

#include <QFile>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

namespace krelt::gateway {

namespace {

// Finds out why the broker could not be used by making one connection and turning what happens
// into a sentence. run opens a TCP or TLS socket and starts the time limit; a socket error, a
// refused certificate, a completed connection or the limit then leads to finish, which closes the
// socket and calls the callback. The first outcome to get there gives the reason, as finish
// empties done and ignores what comes after. Where the probe itself meets no fault, it falls back
// on what the client library reported.
constexpr int probe_limit_ms = 5000;
// Counted inside probe_limit_ms, which is not restarted: a handshake done after 4.5 s leaves 0.5 s
// of grace before the limit ends the probe.
constexpr int tls_grace_ms = 1000;

// What a refused certificate means to whoever keeps the broker and its CA.
QString certificate_problem(const QSslError &error, const QString &host)
{
    switch (error.error()) {
    case QSslError::CertificateExpired: return QStringLiteral("its certificate has expired");
    case QSslError::CertificateNotYetValid: return QStringLiteral("its certificate is not valid yet");
    case QSslError::HostNameMismatch: return QStringLiteral("its certificate is for another host than %1").arg(host);
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
    case QSslError::CertificateSignatureFailed:
        return QStringLiteral("its certificate is not signed by a CA of ca_file");
    default: return error.errorString();
    }
}

// QSslKey has to be told the algorithm and gives a null key when the PEM holds another, so the
// three are tried in turn. A null key comes back when the file cannot be read or none fits.
QSslKey key_of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QSslKey();
    const QByteArray pem = file.readAll();
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        const QSslKey key(pem, algorithm);
        if (!key.isNull())
            return key;
    }
    return QSslKey();
}

}  // namespace

BrokerProbe::BrokerProbe(MqttSettings settings) : settings(std::move(settings))
{
    grace.setSingleShot(true);
    connect(&grace, &QTimer::timeout, this, &BrokerProbe::reached);
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, this, [this] {
        finish(library_timed_out ? QStringLiteral("no answer within %1 s").arg(probe_limit_ms / 1000) : library_reason);
    });
}

BrokerProbe::~BrokerProbe() = default;

void BrokerProbe::run(const QString &reason, bool timed_out, std::function<void(QString)> then)
{
    // A probe cut short here never calls its callback: its signals are disconnected first, then
    // done is replaced.
    if (socket) {
        socket->disconnect(this);
        socket.release()->deleteLater();
    }
    grace.stop();
    waited = false;
    library_reason = reason;
    library_timed_out = timed_out;
    done = std::move(then);
    static const QRegularExpression form(QStringLiteral("^[a-z]+://\\[?([^\\]]*?)\\]?:([0-9]+)$"));
    const QRegularExpressionMatch match = form.match(settings.url);
    const QString host = match.captured(1);
    const quint16 port = quint16(match.captured(2).toUInt());
    limit.start(probe_limit_ms);
    if (!settings.tls()) {
        auto *tcp = new QTcpSocket;
        socket.reset(tcp);
        connect(tcp, &QTcpSocket::connected, this, &BrokerProbe::reached);
        connect(tcp, &QAbstractSocket::errorOccurred, this, [this, tcp] { finish(tcp->errorString()); });
        tcp->connectToHost(host, port);
        return;
    }
    auto *tls = new QSslSocket;
    socket.reset(tls);
    QSslConfiguration configuration = tls->sslConfiguration();
    // setCaCertificates replaces the default CAs, so with a ca_file the system's own no longer
    // count.
    if (!settings.ca_file.isEmpty())
        configuration.setCaCertificates(QSslCertificate::fromPath(settings.ca_file, QSsl::Pem));
    if (!settings.cert_file.isEmpty()) {
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(settings.cert_file, QSsl::Pem);
        if (!chain.isEmpty())
            configuration.setLocalCertificate(chain.first());
        configuration.setPrivateKey(key_of(settings.key_file));
    }
    configuration.setPeerVerifyMode(settings.insecure_skip_verify ? QSslSocket::VerifyNone : QSslSocket::VerifyPeer);
    tls->setSslConfiguration(configuration);
    tls->setPeerVerifyName(host);
    connect(tls, &QSslSocket::encrypted, this, &BrokerProbe::reached);
    connect(tls, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), this,
            [this, host](const QList<QSslError> &errors) {
                QStringList problems;
                for (const QSslError &error : errors) {
                    const QString problem = certificate_problem(error, host);
                    if (!problems.contains(problem))
                        problems << problem;
                }
                finish(QStringLiteral("the broker's certificate is refused: ") + problems.join(QStringLiteral("; ")));
            });
    connect(tls, &QAbstractSocket::errorOccurred, this, [this, tls] {
        const QString text = tls->errorString();
        finish(text.contains(QLatin1String("certificate required"))
                   ? QStringLiteral("the broker asks for a client certificate (cert_file, key_file): ") + text
                   : QStringLiteral("TLS: ") + text);
    });
    tls->connectToHostEncrypted(host, port);
}

// Runs twice for TLS: at encrypted it starts grace and returns; when grace ends without an error,
// waited is set and it goes on to the verdict. A plain connection gets its verdict at once.
void BrokerProbe::reached()
{
    // A broker that wants a client certificate says so only after the handshake (TLS 1.3): its
    // alert is waited for a moment, as an error of the socket.
    if (settings.tls() && !grace.isActive() && !waited) {
        waited = true;
        grace.start(tls_grace_ms);
        return;
    }
    if (library_timed_out)
        finish(QStringLiteral("no CONNACK: the broker took the connection but did not answer CONNECT in time"));
    else
        finish(library_reason);
}

void BrokerProbe::finish(const QString &reason)
{
    if (!done)
        return;
    limit.stop();
    grace.stop();
    if (socket) {
        // Disconnected before abort, so that closing raises no signal here, and deleted later
        // because finish may be running inside a signal of this very socket.
        socket->disconnect(this);
        socket->abort();
        socket.release()->deleteLater();
    }
    // done is emptied before the call, so the callback may start the next run; clearing it
    // afterwards would wipe the callback that run had just stored.
    const std::function<void(QString)> then = std::move(done);
    done = nullptr;
    then(reason);
}

}  // namespace krelt::gateway
