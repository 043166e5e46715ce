// SPDX-License-Identifier: Apache-2.0
// krelt-gateway on a broker that wants more than a connection: TLS with the files of the mqtt:
// section (certificates made here with the openssl tool), and a user name with the password
// from password_file (the broker's password file made with mosquitto_passwd).
#include "tests/gateway/mqtt_fixtures.h"
#include "tests/gateway/plant_config.h"
#include "tests/support_common/sim_process.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

using namespace krelt::test;

namespace {

bool run(const QString &program, const QStringList &args, const QString &dir)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(program, args);
    return process.waitForFinished(mqtt_wait_ms) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// A key and a certificate NAME.key, NAME.crt for `subject`, signed by the CA `ca` (self-signed
// when empty).
bool make_certificate(const QString &dir, const QString &name, const QString &subject, const QString &ca)
{
    const QStringList key{"-newkey", "ec",      "-pkeyopt",   "ec_paramgen_curve:prime256v1",
                          "-nodes",  "-keyout", name + ".key"};
    if (ca.isEmpty())
        return run("openssl",
                   QStringList{"req", "-x509"} + key
                       + QStringList{"-out", name + ".crt", "-days", "2", "-subj", subject},
                   dir);
    QFile ext(dir + "/" + name + ".ext");
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    return run("openssl", QStringList{"req"} + key + QStringList{"-out", name + ".csr", "-subj", subject}, dir)
           && run("openssl",
                  {"x509", "-req", "-in", name + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key", "-CAcreateserial",
                   "-out", name + ".crt", "-days", "2", "-extfile", name + ".ext"},
                  dir);
}

}  // namespace

class GatewaySecureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void the_broker_takes_the_gateway_or_not_data();
    void the_broker_takes_the_gateway_or_not();

private:
    QTemporaryDir files_;
    std::unique_ptr<QTemporaryFile> load_;
    SimProcess sim_;
};

void GatewaySecureTest::initTestCase()
{
    const QString dir = files_.path();
    QVERIFY(make_certificate(dir, "ca", "/CN=krelt test CA", ""));
    QVERIFY(make_certificate(dir, "other-ca", "/CN=another CA", ""));
    QVERIFY(make_certificate(dir, "broker", "/CN=127.0.0.1", "ca"));
    QVERIFY(make_certificate(dir, "client", "/CN=krelt-gateway", "ca"));
    QVERIFY(run("mosquitto_passwd", {"-b", "-c", "passwords", "gw", "s3cret"}, dir));
    for (const auto &[name, text] : {std::pair<const char *, QByteArray>{"good-password", "s3cret\n"},
                                     std::pair<const char *, QByteArray>{"bad-password", "guess\n"}}) {
        QFile file(dir + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Readable by all: mosquitto started as root reads its files as the user it changes to.
    const auto readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QVERIFY(
        QFile::setPermissions(dir, readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    for (const QString &name : QDir(dir).entryList(QDir::Files))
        QVERIFY(QFile::setPermissions(dir + "/" + name, readable));
    load_ = std::make_unique<QTemporaryFile>();
    QVERIFY(load_->open());
    load_->write(boiler_registers());
    load_->flush();
    QVERIFY2(sim_.start({"--stations", "1", "--load", load_->fileName()}), sim_.error_text());
}

void GatewaySecureTest::cleanupTestCase()
{
    QVERIFY(sim_.stop());
}

void GatewaySecureTest::the_broker_takes_the_gateway_or_not_data()
{
    // clang-format off
    QTest::addColumn<bool>("tls");             // else a user name and password
    QTest::addColumn<QByteArray>("mqtt");      // the gateway's mqtt: lines beside url
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("refusal");      // words of the gateway's message when not taken
    const QByteArray d = QFile::encodeName(files_.path()) + "/";
    QTest::newRow("TLS with the broker's CA and a client certificate")
        << true << QByteArray("  ca_file: " + d + "ca.crt\n  cert_file: " + d + "client.crt\n  key_file: " + d + "client.key\n")
        << true << "";
    QTest::newRow("TLS without the client certificate the broker asks for")
        << true << QByteArray("  ca_file: " + d + "ca.crt\n") << false << "cannot be reached";
    QTest::newRow("TLS trusting a CA that did not sign the broker")
        << true << QByteArray("  ca_file: " + d + "other-ca.crt\n  cert_file: " + d + "client.crt\n  key_file: " + d + "client.key\n")
        << false << "cannot be reached";
    QTest::newRow("user name and password") << false << QByteArray("  username: gw\n  password_file: " + d + "good-password\n")
                                            << true << "";
    QTest::newRow("a wrong password") << false << QByteArray("  username: gw\n  password_file: " + d + "bad-password\n")
                                      << false << "refused";
    // clang-format on
}

void GatewaySecureTest::the_broker_takes_the_gateway_or_not()
{
    QFETCH(bool, tls);
    QFETCH(QByteArray, mqtt);
    QFETCH(bool, taken);
    QFETCH(QString, refusal);
    const QByteArray d = QFile::encodeName(files_.path()) + "/";
    const QByteArray broker_lines = tls ? "cafile " + d + "ca.crt\ncertfile " + d + "broker.crt\nkeyfile " + d
                                              + "broker.key\nrequire_certificate true\n"
                                        : "password_file " + d + "passwords\nallow_anonymous false\n";
    Broker broker;
    QVERIFY2(broker.start(0, broker_lines), broker.error());
    const QStringList client =
        tls ? QStringList{"--cafile", d + "ca.crt", "--cert", d + "client.crt", "--key", d + "client.key"}
            : QStringList{"-u", "gw", "-P", "s3cret"};
    Subscriber sub(broker, client);
    QVERIFY2(sub.start(QStringLiteral("plant/#")), broker.log().constData());

    PlantOptions options;
    options.extra_mqtt = mqtt;
    const QString url = QStringLiteral("%1://127.0.0.1:%2").arg(tls ? "mqtts" : "tcp").arg(broker.port());
    GatewayProcess gateway;
    QVERIFY(gateway.start(plant_config(sim_.port(), url, options)));
    if (taken) {
        QVERIFY2(sub.wait_for(QStringLiteral("plant/$gateway/gw-test/status"),
                              [](const Message &m) { return m.payload == "online"; }),
                 gateway.stderr_text().constData());
        QVERIFY(sub.wait_for(QStringLiteral("plant/boiler/total"),
                             [](const Message &m) { return m.payload.startsWith("{\"value\":12345678,"); }));
    } else {
        // Tried, refused, tried again: still running, and nothing of it reached the broker.
        QVERIFY2(wait_until([&] { return gateway.stderr_text().count("trying again") >= 2; }),
                 gateway.stderr_text().constData());
        QVERIFY2(gateway.stderr_text().contains(refusal.toUtf8()), gateway.stderr_text().constData());
        QVERIFY(!gateway.stderr_text().contains("connected to the broker"));
        QVERIFY(gateway.running());
        QVERIFY(sub.messages().empty());
    }
    QCOMPARE(gateway.stop(), 0);
}

QTEST_GUILESS_MAIN(GatewaySecureTest)
#include "gateway_secure_test.moc"
