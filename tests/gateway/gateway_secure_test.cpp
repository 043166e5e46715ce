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
// when empty) for the host names and addresses `alt_names`; `expired`: valid for a day in 2020.
bool make_certificate(const QString &dir, const QString &name, const QString &subject, const QString &ca,
                      const QByteArray &alt_names = "IP:127.0.0.1", bool expired = false)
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
    ext.write("subjectAltName=" + alt_names + "\n");
    ext.close();
    if (!run("openssl", QStringList{"req"} + key + QStringList{"-out", name + ".csr", "-subj", subject}, dir))
        return false;
    if (!expired)
        return run("openssl",
                   {"x509", "-req", "-in", name + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key", "-CAcreateserial",
                    "-out", name + ".crt", "-days", "2", "-extfile", name + ".ext"},
                   dir);
    // openssl x509 takes no date in the past: openssl ca does, with a database of its own.
    QFile config(dir + "/ca.cnf");
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write("[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
                 "default_md = sha256\npolicy = p\n[p]\ncommonName = supplied\n");
    config.close();
    QFile index(dir + "/index.txt"), serial(dir + "/serial");
    if (!index.open(QIODevice::WriteOnly) || !serial.open(QIODevice::WriteOnly) || serial.write("1000\n") < 0)
        return false;
    index.close();
    serial.close();
    return run("openssl",
               {"ca", "-batch", "-config", "ca.cnf", "-cert", ca + ".crt", "-keyfile", ca + ".key", "-in",
                name + ".csr", "-out", name + ".crt", "-startdate", "20200101000000Z", "-enddate", "20200102000000Z",
                "-extfile", name + ".ext", "-notext"},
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
    QVERIFY(make_certificate(dir, "other-host", "/CN=broker.example", "ca", "DNS:broker.example,IP:127.0.0.2"));
    QVERIFY(make_certificate(dir, "expired", "/CN=127.0.0.1", "ca", "IP:127.0.0.1", true));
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
    QTest::addColumn<QString>("broker_cert");  // the broker's certificate and key, NAME.crt and NAME.key
    QTest::addColumn<QByteArray>("mqtt");      // the gateway's mqtt: lines beside url
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("refusal");      // words of the gateway's message when not taken
    const QByteArray d = QFile::encodeName(files_.path()) + "/";
    const QByteArray mine = "  ca_file: " + d + "ca.crt\n  cert_file: " + d + "client.crt\n  key_file: " + d + "client.key\n";
    QTest::newRow("TLS with the broker's CA and a client certificate") << true << "broker" << mine << true << "";
    QTest::newRow("TLS without the client certificate the broker asks for")
        << true << "broker" << QByteArray("  ca_file: " + d + "ca.crt\n") << false << "asks for a client certificate";
    QTest::newRow("TLS trusting a CA that did not sign the broker")
        << true << "broker" << QByteArray("  ca_file: " + d + "other-ca.crt\n  cert_file: " + d + "client.crt\n  key_file: " + d + "client.key\n")
        << false << "certificate is refused: its certificate is not signed by a CA of ca_file";
    QTest::newRow("TLS, the right CA's certificate for another host") << true << "other-host" << mine
        << false << "certificate is refused: its certificate is for another host than 127.0.0.1";
    QTest::newRow("TLS, another host's certificate, the check skipped") << true << "other-host"
        << QByteArray(mine + "  insecure_skip_verify: true\n") << true << "";
    QTest::newRow("TLS, an expired certificate") << true << "expired" << mine
        << false << "certificate is refused: its certificate has expired";
    QTest::newRow("user name and password") << false << "" << QByteArray("  username: gw\n  password_file: " + d + "good-password\n")
                                            << true << "";
    QTest::newRow("a wrong password") << false << "" << QByteArray("  username: gw\n  password_file: " + d + "bad-password\n")
                                      << false << "refused: not authorised";
    // clang-format on
}

void GatewaySecureTest::the_broker_takes_the_gateway_or_not()
{
    QFETCH(bool, tls);
    QFETCH(QString, broker_cert);
    QFETCH(QByteArray, mqtt);
    QFETCH(bool, taken);
    QFETCH(QString, refusal);
    const QByteArray d = QFile::encodeName(files_.path()) + "/";
    const QByteArray b = d + broker_cert.toUtf8();
    const QByteArray broker_lines =
        tls ? "cafile " + d + "ca.crt\ncertfile " + b + ".crt\nkeyfile " + b + ".key\nrequire_certificate true\n"
            : "password_file " + d + "passwords\nallow_anonymous false\n";
    Broker broker;
    QVERIFY2(broker.start(0, broker_lines), broker.error());
    // The test's own subscriber does not look at the broker's certificate: it is here to see
    // that nothing of the gateway's reaches the broker.
    const QStringList client =
        tls ? QStringList{"--cafile", d + "ca.crt", "--cert", d + "client.crt", "--key", d + "client.key", "--insecure"}
            : QStringList{"-u", "gw", "-P", "s3cret"};
    Subscriber sub(broker, client);
    if (broker_cert != QLatin1String("expired"))  // which mosquitto_sub refuses too
        QVERIFY2(sub.start(QStringLiteral("plant/#")), broker.log().constData());

    PlantOptions options;
    options.extra_mqtt = mqtt + "  reconnect_max_s: 1\n";
    const QString url = QStringLiteral("%1://127.0.0.1:%2").arg(tls ? "mqtts" : "tcp").arg(broker.port());
    GatewayProcess gateway;
    QVERIFY(gateway.start(plant_config(sim_.port(), url, options)));
    if (taken) {
        QVERIFY2(sub.wait_for(QStringLiteral("plant/$gateway/gw-test/status"),
                              [](const Message &m) { return m.payload == "online"; }),
                 gateway.stderr_text().constData());
        QVERIFY(sub.wait_for(QStringLiteral("plant/boiler/total"),
                             [](const Message &m) { return m.payload.startsWith("{\"value\":12345678,"); }));
        QVERIFY(!gateway.stderr_text().contains("no connection to the broker"));
    } else {
        // Tried, refused, tried again and again: said once, still running, and nothing of it
        // reached the broker. The broker's connections: the fixture's look at the port, the
        // subscriber's, the gateway's own look at why, and five attempts or more begun.
        QVERIFY2(wait_until([&] { return broker.log().count("New connection from 127.0.0.1") >= 8; }),
                 broker.log().constData());
        QVERIFY2(gateway.stderr_text().contains(refusal.toUtf8()), gateway.stderr_text().constData());
        QCOMPARE(gateway.stderr_text().count("no connection to the broker"), 1);
        QVERIFY(!gateway.stderr_text().contains("connected to the broker"));
        QVERIFY(gateway.running());
        QVERIFY(sub.messages().empty());
    }
    QCOMPARE(gateway.stop(), 0);
}

QTEST_GUILESS_MAIN(GatewaySecureTest)
#include "gateway_secure_test.moc"
