// SPDX-License-Identifier: Apache-2.0
// krelt-gateway refuses a bad config or command line before it starts anything: "FILE:LINE: reason"
// on standard error and exit code 2. Lines are counted by hand in the texts below.
#include "tests/gateway/mqtt_fixtures.h"

#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace krelt::test;

namespace {

// Line 12 is the url, line 13 the case's own line.
QByteArray config_with(const QByteArray &line13, const QByteArray &url = "tcp://127.0.0.1:1883",
                       const QByteArray &type = "int16")
{
    return "groups:\n"                  // 1
           "  fast: 200\n"              // 2
           "links:\n"                   // 3
           "  - name: line1\n"          // 4
           "    tcp: 127.0.0.1:5020\n"  // 5
           "    stations:\n"            // 6
           "      - station: 1\n"       // 7
           "        name: boiler\n"     // 8
           "        tags:\n"            // 9
           "          - {name: level, address: R100, type: "
           + type
           + "}\n"      // 10
             "mqtt:\n"  // 11
             "  url: "
           + url + "\n"      // 12
           + line13 + "\n";  // 13
}

// What one run of the gateway left behind. A code of -1 means that it did not exit by itself,
// which no test accepts, as they compare with 0, 1 or 2.
struct Run
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the gateway to its end and collects its exit code and both outputs. The arguments go to the
// program as a list, without a shell, so a line break or a space inside one arrives unchanged.
Run run_gateway(const QStringList &args)
{
    QProcess gateway;
    gateway.start(QStringLiteral(KRELT_GATEWAY_PATH), args);
    Run run;
    // Also false when the program could not be started. Either way the Run goes back with code -1
    // and empty outputs, so a gateway that wrongly accepts a bad config and keeps running fails
    // the caller's check of the code instead of hanging the test.
    if (!gateway.waitForFinished(mqtt_wait_ms)) {
        gateway.kill();
        // The killed process has to be gone before the QProcess is destroyed, which would
        // otherwise find it still running.
        gateway.waitForFinished();
        return run;
    }
    // exitCode() means something only after a normal exit, so a crash is told apart as -1.
    run.code = gateway.exitStatus() == QProcess::NormalExit ? gateway.exitCode() : -1;
    run.out = gateway.readAllStandardOutput();
    run.err = gateway.readAllStandardError();
    return run;
}

}  // namespace

// Qt Test calls each slot ending in _data first and then runs the slot of the same name once for
// each row. No gateway outlives the run_gateway call that started it, so the rows do not depend on
// each other.
class GatewayConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void bad_config_names_file_and_line_data();
    void bad_config_names_file_and_line();
    void bad_command_line_data();
    void bad_command_line();
    void an_unwritable_file_stops_the_start_data();
    void an_unwritable_file_stops_the_start();
    void a_good_config_is_checked();
    void discovery_and_metrics_are_checked_and_said();
    void the_default_client_id_names_the_map();

private:
    // One folder for all the tests, removed with the object. Each test writes under file names of
    // its own, and the rows of one test overwrite the same file.
    QTemporaryDir dir_;
};

void GatewayConfigTest::bad_config_names_file_and_line_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");  // words the reason holds
    // It has to exist: with a missing file the row could fail for that reason and not for the
    // scheme of the url.
    const QByteArray readable = QFile::encodeName(QStringLiteral(KRELT_GATEWAY_PATH));  // any file that exists
    QTest::newRow("unknown key") << config_with("  colour: red") << 13 << "unknown key \"colour\"";
    QTest::newRow("a password in the file") << config_with("  password: secret") << 13 << "password_file";
    QTest::newRow("qos 3") << config_with("  qos: 3") << 13 << "qos";
    QTest::newRow("buffer below 1") << config_with("  buffer: 0") << 13 << "buffer";
    QTest::newRow("password file missing")
        << config_with("  username: gw\n  password_file: /nonexistent/krelt/pw") << 14 << "cannot read /nonexistent/krelt/pw";
    QTest::newRow("TLS files on a tcp:// url") << config_with("  ca_file: " + readable) << 12 << "mqtts://";
    QTest::newRow("url without a port") << config_with("  qos: 1", "tcp://127.0.0.1") << 12 << "url";
    QTest::newRow("url of another scheme") << config_with("  qos: 1", "http://127.0.0.1:80") << 12 << "url";
    QTest::newRow("a wildcard in the prefix") << config_with("  prefix: a/+/b") << 13 << "prefix";
    QTest::newRow("client id with a level separator") << config_with("  client_id: a/b") << 13 << "client_id";
    QTest::newRow("the tag map's own mistake") << config_with("  qos: 1", "tcp://127.0.0.1:1883", "float16") << 10
                                               << "float16";
    QTest::newRow("not YAML") << QByteArray("links: [\n  - {name: a\nmqtt: {url: x\n") << 2 << "not YAML";
    QTest::newRow("mqtt not a mapping") << QByteArray(config_with("").replace("mqtt:\n  url: tcp://127.0.0.1:1883\n", "mqtt: 5\n"))
                                        << 11 << "mqtt";
    QTest::newRow("mqtt without a value") << QByteArray(config_with("").replace("mqtt:\n  url: tcp://127.0.0.1:1883\n", "mqtt:\n"))
                                          << 11 << "mqtt";
    QTest::newRow("not YAML in the mqtt section (found at the end)") << config_with("  qos: [1") << 14 << "not YAML";
    QTest::newRow("buffer_mb below 1") << config_with("  buffer_mb: 0") << 13 << "buffer_mb";
    QTest::newRow("insecure_skip_verify not true or false") << config_with("  insecure_skip_verify: yes please", "mqtts://127.0.0.1:8883")
                                                            << 13 << "insecure_skip_verify is true or false";
    QTest::newRow("insecure_skip_verify on a tcp:// url") << config_with("  insecure_skip_verify: true") << 12 << "mqtts://";
    QTest::newRow("home_assistant not a mapping") << config_with("  home_assistant: yes") << 13 << "home_assistant is a mapping";
    QTest::newRow("home_assistant with an unknown key") << config_with("  home_assistant: {prefix: ha}") << 13 << "unknown key \"prefix\" in mqtt: home_assistant";
    QTest::newRow("a wildcard in the discovery prefix") << config_with("  home_assistant: {discovery_prefix: ha/#}") << 13 << "discovery_prefix";
    QTest::newRow("an empty level in the status topic") << config_with("  home_assistant: {status_topic: ha//status}") << 13 << "status_topic";
    QTest::newRow("metrics not a mapping") << config_with("  qos: 1\nmetrics: 9108") << 14 << "metrics is a mapping";
    QTest::newRow("metrics without listen") << config_with("  qos: 1\nmetrics: {}") << 14 << "listen is missing";
    QTest::newRow("metrics with an unknown key") << config_with("  qos: 1\nmetrics: {listen: 127.0.0.1:9108, path: /m}") << 14 << "unknown key \"path\"";
    QTest::newRow("metrics on a host name") << config_with("  qos: 1\nmetrics: {listen: localhost:9108}") << 14 << "listen is an IPv4 address";
    QTest::newRow("metrics on port 0") << config_with("  qos: 1\nmetrics: {listen: 127.0.0.1:0}") << 14 << "listen is an IPv4 address";
    QTest::newRow("metrics on an IPv6 address without brackets") << config_with("  qos: 1\nmetrics: {listen: ::1:9108}") << 14 << "listen is an IPv4 address";
    QTest::newRow("a format not known") << config_with("  format: xml") << 13 << "format is json, sparkplug or both";
    // This row and the next are the two halves of one rule: a sparkplug section and a format that
    // uses it must come together. Each is reported at the line of the half that is there.
    QTest::newRow("sparkplug without its section") << config_with("  format: sparkplug") << 13 << "needs a sparkplug: section";
    QTest::newRow("a sparkplug section with format json") << config_with("  sparkplug: {group_id: g, edge_node_id: e}") << 13 << "format: sparkplug or both";
    QTest::newRow("sparkplug without an edge node") << config_with("  format: both\n  sparkplug:\n    group_id: g") << 14 << "needs an edge_node_id";
    QTest::newRow("sparkplug without a group") << config_with("  format: both\n  sparkplug:\n    edge_node_id: e") << 14 << "needs a group_id";
    QTest::newRow("a sparkplug id with a wildcard") << config_with("  format: both\n  sparkplug:\n    group_id: g\n    edge_node_id: e+") << 16 << "edge_node_id \"e+\" names a topic level";
    QTest::newRow("an unknown sparkplug key") << config_with("  format: both\n  sparkplug:\n    group_id: g\n    edge_node_id: e\n    host: h") << 17 << "unknown key \"host\" in mqtt: sparkplug";
    QTest::newRow("sparkplug not a mapping") << config_with("  format: both\n  sparkplug: g") << 14 << "sparkplug is a mapping";
    // Format sparkplug alone publishes no JSON topics, so discovery would have nothing to point
    // at. The three keys are each valid, only their combination is refused.
    QTest::newRow("home_assistant without the JSON topics") << config_with("  format: sparkplug\n  sparkplug: {group_id: g, edge_node_id: e}\n  home_assistant: {}") << 12 << "home_assistant reads the JSON topics";
    // clang-format on
}

// Writes the row's config and starts the gateway without --check, so the refusal is shown on the
// way of a real start.
void GatewayConfigTest::bad_config_names_file_and_line()
{
    QFETCH(QByteArray, config);
    QFETCH(int, line);
    QFETCH(QString, reason);
    const QString path = dir_.filePath(QStringLiteral("plant.yaml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(config);
    // Closing writes out what QFile still buffers, so the gateway reads the whole text.
    file.close();
    const Run run = run_gateway({QStringLiteral("--config"), path});
    QCOMPARE(run.code, 2);
    // Only the first line is compared, up to the first line break.
    const QString first = QString::fromUtf8(run.err).section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(first.startsWith(QStringLiteral("%1:%2: ").arg(path).arg(line)), qPrintable(run.err));
    QVERIFY2(first.contains(reason), qPrintable(run.err));
    QVERIFY2(run.err.count('\n') == 1, run.err.constData());  // one mistake, one line
    QCOMPARE(QString::fromUtf8(run.err).count(QStringLiteral("%1:1: ").arg(path)), 0);
    QVERIFY(run.out.isEmpty());
}

// No row has a readable config. Where the reason is about an option although the named config does
// not exist, the options must have been checked first.
void GatewayConfigTest::bad_command_line_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no config") << QStringList{} << "--config";
    QTest::newRow("unknown option") << QStringList{"--colour"} << "--colour";
    // The break is shown as \x0a, which keeps the message on one line. Printed raw, it would fail
    // the count of lines in the test.
    QTest::newRow("unknown option with a line break") << QStringList{"--col\nour"} << "unknown option --col\\x0aour";
    QTest::newRow("config without its value") << QStringList{"--config"} << "needs a value";
    QTest::newRow("a file that is not there") << QStringList{"--config", "/nonexistent/plant.yaml"} << "/nonexistent/plant.yaml";
    // Sizes a byte count cannot hold, or no size at all: refused before the config is read.
    for (const char *size : {"inf", "nan", "0", "-1", "1e300", "big"})
        QTest::addRow("a capture size of %s", size)
            << QStringList{"--config", "/nonexistent/plant.yaml", "--capture", "g.pcap", "--capture-size", size}
            << QStringLiteral("--capture-size \"%1\": wants megabytes above 0").arg(QLatin1String(size));
    QTest::newRow("a capture size without a capture")
        << QStringList{"--config", "/nonexistent/plant.yaml", "--capture-size", "1"} << "--capture-size belongs to --capture";
    // --capture comes last here, so there is no argument left to be its value.
    QTest::newRow("a capture without its file") << QStringList{"--config", "/nonexistent/plant.yaml", "--capture"}
                                                << "--capture needs a value";
    // clang-format on
}

void GatewayConfigTest::bad_command_line()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    const Run run = run_gateway(args);
    QCOMPARE(run.code, 2);
    QVERIFY2(QString::fromUtf8(run.err).contains(reason), run.err.constData());
    // One line for the one mistake, the hint to --help aside.
    QStringList lines = QString::fromUtf8(run.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Removes only lines equal to this text. A hint worded differently would count as a second
    // line and fail the test.
    lines.removeAll(QStringLiteral("krelt-gateway --help lists the options"));
    QVERIFY2(lines.size() == 1, run.err.constData());
}

// With --check the gateway reads the config, prints a summary on standard output and exits with 0,
// so no broker or PLC is needed.
void GatewayConfigTest::a_good_config_is_checked()
{
    const QString path = dir_.filePath(QStringLiteral("good.yaml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(config_with("  client_id: line1-gw\n  prefix: site/a"));
    file.close();
    const Run run = run_gateway({QStringLiteral("--config"), path, QStringLiteral("--check")});
    QCOMPARE(run.code, 0);
    QVERIFY2(run.out.contains("1 link, 1 tag,") && run.out.contains("line1-gw") && run.out.contains("site/a/"),
             run.out.constData());

    // Sparkplug B alone: the edge node, no topics under the prefix.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The same file is written again, replacing the first config.
    file.write(config_with("  format: sparkplug\n  sparkplug: {group_id: site, edge_node_id: line1-gw}"));
    file.close();
    const Run sparkplug = run_gateway({QStringLiteral("--config"), path, QStringLiteral("--check")});
    QCOMPARE(sparkplug.code, 0);
    // endsWith, because nothing may follow the edge node: group site and node line1-gw give
    // "site/line1-gw".
    QVERIFY2(sparkplug.out.endsWith(", Sparkplug B edge node site/line1-gw\n"), sparkplug.out.constData());
}

void GatewayConfigTest::discovery_and_metrics_are_checked_and_said()
{
    const QString path = dir_.filePath(QStringLiteral("outputs.yaml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The empty mapping is enough to turn discovery on, with the prefix homeassistant. The listen
    // address is quoted because YAML would read a leading bracket as the start of a list.
    file.write(config_with("  home_assistant: {}\nmetrics:\n  listen: \"[::1]:9108\""));
    file.close();
    const Run run = run_gateway({QStringLiteral("--config"), path, QStringLiteral("--check")});
    QCOMPARE(run.code, 0);
    QVERIFY2(
        run.out.contains(", Home Assistant discovery under homeassistant/, metrics on http://[::1]:9108/metrics\n"),
        run.out.constData());
}

// Two instances of the unit on one host, plant-a.yaml and plant-b.yaml, are two clients.
void GatewayConfigTest::the_default_client_id_names_the_map()
{
    // The two configs have the same text and differ only in the file name, so the ids can differ
    // only by that.
    for (const QString &map : {QStringLiteral("plant-a"), QStringLiteral("plant-b")}) {
        const QString path = dir_.filePath(map + QStringLiteral(".yaml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(config_with("  qos: 1"));
        file.close();
        const Run run = run_gateway({QStringLiteral("--config"), path, QStringLiteral("--check")});
        QCOMPARE(run.code, 0);
        // On a host called h1, plant-a.yaml gives krelt-gateway-h1-plant-a: the file name goes in
        // without its folder and ending.
        const QByteArray id = "krelt-gateway-" + QSysInfo::machineHostName().toUtf8() + "-" + map.toUtf8();
        // The words on both sides pin the whole id, so anything added before or after it fails.
        QVERIFY2(run.out.contains(" as " + id + ", topics under"), run.out.constData());
    }
}

void GatewayConfigTest::an_unwritable_file_stops_the_start_data()
{
    // clang-format off
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("file");
    // The folder does not exist, so the file cannot be created whatever rights the test runs with.
    QTest::newRow("capture") << "--capture" << "/nonexistent-folder/g.pcap";
    QTest::newRow("stats file") << "--stats-file" << "/nonexistent-folder/s.json";
    // clang-format on
}

// A file the gateway is to write that cannot be written stops it before any link or broker is touched.
void GatewayConfigTest::an_unwritable_file_stops_the_start()
{
    QFETCH(QString, option);
    QFETCH(QString, file);
    const QString path = dir_.filePath(QStringLiteral("unwritable.yaml"));
    QFile config(path);
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A good config, so that the output file is the only thing to fail.
    config.write(config_with("  client_id: line1-gw"));
    config.close();
    const Run run = run_gateway({QStringLiteral("--config"), path, option, file});
    // 1, not the 2 of a bad config or command line: the arguments are well formed, but the file
    // cannot be written.
    QCOMPARE(run.code, 1);
    // The message starts with the program's name, not with FILE:LINE, as no line of the config is
    // at fault, and it names the file in a single line.
    QVERIFY2(QString::fromUtf8(run.err).startsWith(QStringLiteral("krelt-gateway: ")) && run.err.contains(file.toUtf8())
                 && run.err.count('\n') == 1,
             run.err.constData());
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(GatewayConfigTest)
#include "gateway_config_test.moc"
