// SPDX-License-Identifier: Apache-2.0
// krelt-gateway --capture FILE, against two krelt-sim PLCs on two links (two link threads, the
// second one added by a reload) and a real broker: the real tshark with the project's dissector
// finds each link's requests and replies under the link's name, with the station, command,
// address, count and the values the simulators were loaded with.
#include "tests/capture/tshark_reading.h"
#include "tests/gateway/mqtt_fixtures.h"
#include "tests/support_common/sim_process.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace krelt::test;

namespace {

const QStringList fields{"frame.number",  "krelt.link",    "krelt.link_kind", "krelt.content",    "krelt.direction",
                         "krelt.station", "krelt.command", "krelt.prefix",    "krelt.address",    "krelt.count",
                         "krelt.error",   "krelt.sum_ok",  "krelt.value",     "krelt.request_in", "_ws.col.Info"};

// Two links, a station on each, or the first alone; the planner reads each station's tags in
// one frame.
QByteArray link_config(quint16 first_port, quint16 second_port, const QString &broker_url)
{
    QString second;
    if (second_port)
        second = QStringLiteral("  - name: line2\n    tcp: 127.0.0.1:%1\n    stations:\n"
                                "      - station: 4\n        name: pump\n        tags:\n"
                                "          - {name: c, address: R200, type: uint16}\n")
                     .arg(second_port);
    return QStringLiteral("groups:\n  fast: 100\n"
                          "links:\n"
                          "  - name: line1\n    tcp: 127.0.0.1:%1\n    stations:\n"
                          "      - station: 1\n        name: boiler\n        tags:\n"
                          "          - {name: a, address: R100, type: uint16}\n"
                          "          - {name: b, address: R101, type: uint16}\n"
                          "%2"
                          "mqtt:\n  url: %3\n  client_id: gw-capture\n  prefix: plant\n")
        .arg(first_port)
        .arg(second)
        .arg(broker_url)
        .toUtf8();
}

QString describe_rows(const QList<FieldRow> &rows)
{
    QString text;
    for (const FieldRow &row : rows)
        text += row.value("frame.number") + "  " + row.value("krelt.link") + "  " + row.value("_ws.col.Info") + "\n";
    return text;
}

}  // namespace

class GatewayCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void every_link_is_captured_by_its_name_data();
    void every_link_is_captured_by_its_name();

private:
    QTemporaryDir dir_;
    QList<FieldRow> rows_;  // the gateway's capture as tshark read it
};

void GatewayCaptureTest::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(TSHARK_PATH)).isExecutable(),
             "tshark is missing: install it (scripts/dev.sh installs it)");
    const QString first_load = dir_.filePath("first.txt");
    const QString second_load = dir_.filePath("second.txt");
    QFile first(first_load), second(second_load);
    QVERIFY(first.open(QIODevice::WriteOnly) && second.open(QIODevice::WriteOnly));
    first.write("1 R100 0x1234 0xABCD\n");
    second.write("4 R200 0x0007\n");
    first.close();
    second.close();
    SimProcess first_plc, second_plc;
    QVERIFY2(first_plc.start({"--stations", "1", "--load", first_load}), first_plc.error_text());
    QVERIFY2(second_plc.start({"--stations", "4", "--load", second_load}), second_plc.error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#")));
    GatewayProcess gateway;
    const QString capture = dir_.filePath("gateway.pcap");
    QVERIFY(gateway.start(link_config(first_plc.port(), 0, broker.url()), {"--capture", capture}));
    QVERIFY2(sub.wait_for_any(QStringLiteral("plant/boiler/b")), gateway.stderr_text().constData());
    // The second link comes with a reload.
    QFile config(gateway.config_path());
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(link_config(first_plc.port(), second_plc.port(), broker.url()));
    config.close();
    ::kill(pid_t(gateway.pid()), SIGHUP);
    // Each link has polled, and its values went out: the capture holds its frames.
    QVERIFY2(sub.wait_for_any(QStringLiteral("plant/pump/c")), gateway.stderr_text().constData());
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(broker.stop());
    QVERIFY(first_plc.stop());
    QVERIFY(second_plc.stop());

    const TsharkRows read = tshark_fields(capture, fields);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    rows_ = read.rows;
    QVERIFY(!rows_.isEmpty());
}

void GatewayCaptureTest::every_link_is_captured_by_its_name_data()
{
    // clang-format off
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("values");  // the reply's, as the simulator was loaded
    QTest::addColumn<QString>("request_info");
    QTest::newRow("line1") << "line1" << "1" << "100" << "2" << "0x00001234,0x0000abcd" << "→ 01 46 R00100 ×2";
    QTest::newRow("line2") << "line2" << "4" << "200" << "1" << "0x00000007" << "→ 04 46 R00200 ×1";
    // clang-format on
}

// Every packet of the link is a whole frame under the link's name: a word read of its station
// (command 46) and the PLC's good reply to it, each reply naming the request before it.
void GatewayCaptureTest::every_link_is_captured_by_its_name()
{
    QFETCH(QString, link);
    QFETCH(QString, station);
    QFETCH(QString, address);
    QFETCH(QString, count);
    QFETCH(QString, values);
    QFETCH(QString, request_info);
    const QString listing = describe_rows(rows_);
    int requests = 0;
    int replies = 0;
    QString last_request;
    for (const FieldRow &row : rows_) {
        QVERIFY2(row.value("krelt.link") == "line1" || row.value("krelt.link") == "line2", qPrintable(listing));
        if (row.value("krelt.link") != link)
            continue;
        const QString where = row.value("frame.number") + "\n" + listing;
        QCOMPARE(row.value("krelt.link_kind"), QString("1"));
        QCOMPARE(row.value("krelt.content"), QString("0"));
        QVERIFY2(row.value("krelt.station") == station && row.value("krelt.command") == "46", qPrintable(where));
        QVERIFY2(row.value("krelt.sum_ok") == "1", qPrintable(where));
        if (row.value("krelt.direction") == "0") {
            QVERIFY2(row.value("krelt.prefix") == "R" && row.value("krelt.address") == address
                         && row.value("krelt.count") == count && row.value("_ws.col.Info") == request_info,
                     qPrintable(where));
            last_request = row.value("frame.number");
            ++requests;
            continue;
        }
        QVERIFY2(row.value("krelt.direction") == "1", qPrintable(where));
        QVERIFY2(row.value("krelt.error") == "0" && row.value("krelt.value") == values, qPrintable(where));
        QVERIFY2(!last_request.isEmpty() && row.value("krelt.request_in") == last_request, qPrintable(where));
        ++replies;
    }
    // The link polled at least once, and the stop left at most its last request unanswered.
    QVERIFY2(requests >= 1 && replies >= 1 && requests - replies <= 1, qPrintable(listing));
}

QTEST_GUILESS_MAIN(GatewayCaptureTest)
#include "gateway_capture_test.moc"
