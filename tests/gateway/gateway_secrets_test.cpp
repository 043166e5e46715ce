// SPDX-License-Identifier: Apache-2.0
// The gateway's secrets as its systemd unit hands them over: a password_file or key_file without a
// '/' names a credential, read from $CREDENTIALS_DIRECTORY (LoadCredential=); the unit's stand-in
// for a credential file that is not there (a bare line end) is refused; a secret file that every
// user can read is taken with a warning on its line.
#include "tests/gateway/mqtt_fixtures.h"
#include "tests/gateway/plant_config.h"
#include "tests/support_common/sim_process.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace krelt::test;

namespace {

constexpr auto owner_only = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto everyone = owner_only | QFileDevice::ReadGroup | QFileDevice::ReadOther;

bool write_file(const QString &path, const QByteArray &text, QFileDevice::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size()
           && file.setPermissions(permissions);
}

// The line (from 1) of `config` that holds `text`.
int line_of(const QByteArray &config, const QByteArray &text)
{
    return int(config.left(config.indexOf(text)).count('\n')) + 1;
}

}  // namespace

class GatewaySecretsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secret_files_data();
    void secret_files();
    void a_credential_logs_in();

private:
    QTemporaryDir dir_;
    QString credentials_;
};

void GatewaySecretsTest::initTestCase()
{
    QVERIFY(dir_.isValid());
    credentials_ = dir_.filePath(QStringLiteral("credentials"));
    QVERIFY(QDir().mkpath(credentials_));
    // As systemd lays them out: one file per credential, readable by the service alone.
    QVERIFY(write_file(credentials_ + "/mqtt-password", "s3cret\n", QFileDevice::ReadOwner));
    QVERIFY(write_file(credentials_ + "/mqtt-key", "-----BEGIN PRIVATE KEY-----\n", QFileDevice::ReadOwner));
    QVERIFY(write_file(credentials_ + "/stand-in", "\n", QFileDevice::ReadOwner));
    QVERIFY(write_file(dir_.filePath("open-password"), "s3cret\n", everyone));
    QVERIFY(write_file(dir_.filePath("closed-password"), "s3cret\n", owner_only));
    QVERIFY(write_file(dir_.filePath("open.key"), "-----BEGIN PRIVATE KEY-----\n", everyone));
    QVERIFY(write_file(dir_.filePath("ca.crt"), "-----BEGIN CERTIFICATE-----\n", everyone));
    QVERIFY(write_file(dir_.filePath("client.crt"), "-----BEGIN CERTIFICATE-----\n", everyone));
}

void GatewaySecretsTest::secret_files_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("mqtt");         // the mqtt: lines beside url; one secret: password_file or key_file
    QTest::addColumn<bool>("with_credentials");   // $CREDENTIALS_DIRECTORY set
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("line");            // the FILE:LINE message, or nothing on standard error
    const QByteArray d = QFile::encodeName(dir_.path()) + "/";
    const QByteArray tls = "  ca_file: " + d + "ca.crt\n  cert_file: " + d + "client.crt\n";
    QTest::newRow("a password credential") << QByteArray("  username: gw\n  password_file: mqtt-password\n") << true << 0 << "";
    QTest::newRow("a key credential") << QByteArray(tls + "  key_file: mqtt-key\n") << true << 0 << "";
    QTest::newRow("a credential, started without any")
        << QByteArray("  username: gw\n  password_file: mqtt-password\n") << false << 2
        << "mqtt: password_file: \"mqtt-password\" names a credential of the service, and the gateway runs without any ($CREDENTIALS_DIRECTORY is not set); a file is a path with a '/'";
    QTest::newRow("a credential the service was not given")
        << QByteArray("  username: gw\n  password_file: mqtt-passwd\n") << true << 2 << "mqtt: password_file: the service has no credential mqtt-passwd";
    QTest::newRow("the unit's stand-in for a missing file")
        << QByteArray("  username: gw\n  password_file: stand-in\n") << true << 2
        << "mqtt: password_file: the credential stand-in is empty: is its file where the unit's LoadCredential= reads it?";
    QTest::newRow("a password file its owner alone reads") << QByteArray("  username: gw\n  password_file: " + d + "closed-password\n") << false << 0 << "";
    QTest::newRow("a password file every user reads")
        << QByteArray("  username: gw\n  password_file: " + d + "open-password\n") << false << 0
        << "warning: mqtt: password_file: every user of this machine can read " + dir_.filePath("open-password") + ": chmod o-r it, or give it to the service as a credential";
    QTest::newRow("a key file every user reads")
        << QByteArray(tls + "  key_file: " + d + "open.key\n") << false << 0
        << "warning: mqtt: key_file: every user of this machine can read " + dir_.filePath("open.key") + ": chmod o-r it, or give it to the service as a credential";
    // clang-format on
}

void GatewaySecretsTest::secret_files()
{
    QFETCH(QByteArray, mqtt);
    QFETCH(bool, with_credentials);
    QFETCH(int, exit_code);
    QFETCH(QString, line);
    PlantOptions options;
    options.extra_mqtt = mqtt;
    const bool tls = mqtt.contains("ca_file");
    const QByteArray config = plant_config(5020, tls ? "mqtts://127.0.0.1:8883" : "tcp://127.0.0.1:1883", options);
    const QString path = dir_.filePath(QStringLiteral("plant.yaml"));
    QVERIFY(write_file(path, config, everyone));

    QProcess gateway;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
    if (with_credentials)
        env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), credentials_);
    gateway.setProcessEnvironment(env);
    gateway.start(QStringLiteral(KRELT_GATEWAY_PATH), {QStringLiteral("--config"), path, QStringLiteral("--check")});
    QVERIFY(gateway.waitForFinished(mqtt_wait_ms));
    const QString err = QString::fromUtf8(gateway.readAllStandardError());
    QVERIFY2(gateway.exitStatus() == QProcess::NormalExit && gateway.exitCode() == exit_code, qPrintable(err));
    if (line.isEmpty()) {
        QVERIFY2(err.isEmpty(), qPrintable(err));
    } else {
        const QString where = QStringLiteral("%1:%2: ").arg(path).arg(
            line_of(config, mqtt.contains("key_file") ? "key_file: " : "password_file: "));
        QVERIFY2(err.split(QLatin1Char('\n')).value(0).startsWith(where + line), qPrintable(where + line + "\n" + err));
    }
}

// The password of a credential is the one the broker takes.
void GatewaySecretsTest::a_credential_logs_in()
{
    const QString passwords = dir_.filePath(QStringLiteral("passwords"));
    QVERIFY(
        QProcess::execute(QStringLiteral("mosquitto_passwd"), {QStringLiteral("-b"), QStringLiteral("-c"), passwords,
                                                               QStringLiteral("gw"), QStringLiteral("s3cret")})
        == 0);
    // mosquitto started as root reads its files as the user it changes to.
    QVERIFY(QFile::setPermissions(passwords, everyone));
    QVERIFY(QFile::setPermissions(dir_.path(),
                                  everyone | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    Broker broker;
    QVERIFY2(broker.start(0, "password_file " + QFile::encodeName(passwords) + "\nallow_anonymous false\n"),
             broker.error());
    Subscriber sub(broker,
                   {QStringLiteral("-u"), QStringLiteral("gw"), QStringLiteral("-P"), QStringLiteral("s3cret")});
    QVERIFY2(sub.start(QStringLiteral("plant/#")), broker.log().constData());

    SimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--stations"), QStringLiteral("1")}), sim.error_text());
    PlantOptions options;
    options.extra_mqtt = "  username: gw\n  password_file: mqtt-password\n";
    qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(credentials_));
    GatewayProcess gateway;
    const bool started =
        gateway.start(plant_config(sim.port(), QStringLiteral("tcp://127.0.0.1:%1").arg(broker.port()), options));
    qunsetenv("CREDENTIALS_DIRECTORY");
    QVERIFY(started);
    QVERIFY2(sub.wait_for(QStringLiteral("plant/$gateway/gw-test/status"),
                          [](const Message &m) { return m.payload == "online"; }),
             gateway.stderr_text().constData());
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim.stop());
}

QTEST_GUILESS_MAIN(GatewaySecretsTest)
#include "gateway_secrets_test.moc"
