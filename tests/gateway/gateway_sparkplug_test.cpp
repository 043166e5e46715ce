// SPDX-License-Identifier: Apache-2.0
// krelt-gateway as a Sparkplug B edge node, against a real mosquitto, real krelt-sim stations and a
// Sparkplug host whose every message is decoded by the npm package sparkplug-payload: the births
// and their metrics against the simulator's registers worked by hand (plant_config.h and below),
// data by exception, writes and refusals by DCMD, rebirth, seq across a broker restart, the
// will's bdSeq, a silent station's death and birth, and a primary host going away and back.
#include "tests/gateway/mqtt_fixtures.h"
#include "tests/gateway/plant_config.h"
#include "tests/gateway/sim_fixtures.h"
#include "tests/gateway/sparkplug_peer.h"
#include "tests/support_common/sim_process.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <cmath>
#include <memory>

#include <signal.h>

using namespace krelt::test;

namespace {

const QString nbirth = QStringLiteral("NBIRTH");
const QString dbirth = QStringLiteral("DBIRTH");
const QString ddata = QStringLiteral("DDATA");
const QString node_topic = QStringLiteral("spBv1.0/plant/%1/line1-gw");
const QString device_topic = QStringLiteral("spBv1.0/plant/%1/line1-gw/boiler");
const QRegularExpression write_frame(QStringLiteral("rx <STX>01(42|45|47)"));

// The tags of the boiler beyond plant_config.h's, and the registers they start with:
//   R140..142  1, 0xFFFF, 3               int16 [3]: 1, -1, 3; Int16Array bytes LE 0100 ffff 0300
//   X10..13    1 0 1 1                    bool [4]: count 4 (04000000), bits 1011 0000 = b0
//   R150..153  0xFFFD 0xFFFF 0xFFFF 0xFFFF  int64 low-first: 0xFFFF_FFFF_FFFF_FFFD      = -3
//   R160..163  0x0001 0 0 0x8000          uint64 low-first: 0x8000_0000_0000_0001 = 9223372036854775809
//   R170..173  0 0 0 0x3FF8               float64 low-first: 0x3FF8_0000_0000_0000    = 1.5
//   R180       0                          uint16 with a deadband of 5
const QByteArray more_tags = "          - {name: temps, address: R140, type: int16, count: 3, access: read-write}\n"
                             "          - {name: lamps, address: X10, type: bool, count: 4}\n"
                             "          - {name: big, address: R150, type: int64}\n"
                             "          - {name: huge, address: R160, type: uint64}\n"
                             "          - {name: ratio, address: R170, type: float64}\n"
                             "          - {name: gauge, address: R180, type: uint16, deadband: 5}\n";
const QByteArray more_registers = "1 R140 1 0xFFFF 3\n"
                                  "1 X10 1 0 1 1\n"
                                  "1 R150 0xFFFD 0xFFFF 0xFFFF 0xFFFF\n"
                                  "1 R160 0x0001 0 0 0x8000\n"
                                  "1 R170 0 0 0 0x3FF8\n"
                                  "1 R180 0\n";
constexpr int boiler_metrics = 17;

const QByteArray sparkplug_mqtt = "  format: both\n  sparkplug: {group_id: plant, edge_node_id: line1-gw}\n";

// The aliases: 32-bit FNV-1a of "boiler/NAME" in UTF-8, worked out apart from the gateway.
constexpr double alias_count = 983993028;
constexpr double alias_gauge = 486217888;

qint64 long_of(const QJsonValue &value)
{
    return value.isString() ? value.toString().toLongLong() : qint64(value.toDouble());
}

QJsonObject property_of(const QJsonObject &metric, const QString &key)
{
    return metric.value(QLatin1String("properties")).toObject().value(key).toObject();
}

// Every message with a seq, in order: each NBIRTH 0, each other one more than the one before.
QString seq_gaps(const std::vector<SpbMessage> &all)
{
    QString out;
    qint64 last = -1;
    for (const SpbMessage &m : all) {
        if (!m.has_seq())
            continue;
        const qint64 expected = m.type() == nbirth ? 0 : (last + 1) % 256;
        if (last < 0 && m.type() != nbirth)
            out += QStringLiteral("%1 with seq %2 before any NBIRTH; ").arg(m.type()).arg(m.seq());
        else if (m.seq() != expected)
            out += QStringLiteral("%1 #%2 has seq %3, not %4; ").arg(m.type()).arg(m.index).arg(m.seq()).arg(expected);
        last = m.seq();
    }
    return out;
}

}  // namespace

class GatewaySparkplugTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void the_node_is_born_with_bdseq_and_rebirth();
    void a_station_is_born_with_every_metric_data();
    void a_station_is_born_with_every_metric();
    void data_goes_by_exception_one_message_a_cycle();
    void a_dcmd_writes_through_the_checks_data();
    void a_dcmd_writes_through_the_checks();
    void a_dcmd_writes_an_array();
    void a_refused_dcmd_sends_nothing_data();
    void a_refused_dcmd_sends_nothing();
    void rebirth_on_ncmd();
    void a_retained_dcmd_is_never_written();

    void seq_has_no_gap_across_a_broker_restart();
    void the_will_carries_the_births_bdseq_data();
    void the_will_carries_the_births_bdseq();
    void a_silent_station_dies_and_is_born_again();
    void births_wait_for_the_primary_host();
    void a_reload_kills_what_left_and_bears_the_rest_again();

private:
    std::unique_ptr<QTemporaryFile> registers;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Broker> broker;
    std::unique_ptr<SparkplugPeer> peer;
    std::unique_ptr<GatewayProcess> gateway;
    std::optional<SpbMessage> first_dbirth;
    int refused_before = 0;
};

// One plant for the first cases: the boiler, its births seen once.
void GatewaySparkplugTest::initTestCase()
{
    registers = text_file(boiler_registers() + more_registers);
    sim = std::make_unique<SimProcess>();
    QVERIFY2(sim->start(sim_args(0, QStringLiteral("1"), *registers)), sim->error_text());
    broker = std::make_unique<Broker>();
    QVERIFY2(broker->start(), broker->error());
    peer = std::make_unique<SparkplugPeer>(*broker);
    QVERIFY2(peer->start(), peer->error());
    gateway = std::make_unique<GatewayProcess>();
    PlantOptions options;
    options.tags = boiler_tags() + more_tags;
    options.extra_mqtt = sparkplug_mqtt;
    QVERIFY(gateway->start(plant_config(sim->port(), broker->url(), options)));
    first_dbirth = peer->wait_for_type(dbirth);
    QVERIFY2(first_dbirth, gateway->stderr_text().constData());
}

void GatewaySparkplugTest::cleanupTestCase()
{
    if (gateway)
        QCOMPARE(gateway->stop(), 0);
    if (sim)
        QVERIFY(sim->stop());
}

void GatewaySparkplugTest::the_node_is_born_with_bdseq_and_rebirth()
{
    const std::optional<SpbMessage> birth = peer->wait_for_type(nbirth);
    QVERIFY(birth);
    QCOMPARE(birth->topic, node_topic.arg(nbirth));
    QVERIFY(!birth->retained);
    QCOMPARE(birth->seq(), 0);
    QVERIFY(birth->payload.value(QLatin1String("timestamp")).toDouble() > 1.7e12);
    const QJsonObject bd_seq = birth->metric(QStringLiteral("bdSeq"));
    QCOMPARE(bd_seq.value(QLatin1String("type")).toString(), QStringLiteral("Int64"));
    QCOMPARE(long_of(bd_seq.value(QLatin1String("value"))), 0);
    const QJsonObject rebirth = birth->metric(QStringLiteral("Node Control/Rebirth"));
    QCOMPARE(rebirth.value(QLatin1String("type")).toString(), QStringLiteral("Boolean"));
    QCOMPARE(rebirth.value(QLatin1String("value")), QJsonValue(false));
    // The DBIRTH follows, the next seq.
    QVERIFY(first_dbirth->index > birth->index);
    QCOMPARE(first_dbirth->topic, device_topic.arg(dbirth));
    QCOMPARE(first_dbirth->seq(), 1);
}

void GatewaySparkplugTest::a_station_is_born_with_every_metric_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("alias");     // FNV-1a of "boiler/NAME", worked out apart
    QTest::addColumn<QString>("datatype"); // as sparkplug-payload names it; arrays by number
    QTest::addColumn<QByteArray>("value"); // JSON; arrays: their bytes in hex
    QTest::addColumn<QString>("unit");
    QTest::newRow("float32")          << "temperature" << 2547802117. << "Float"   << QByteArray("21.5")     << "°C";
    QTest::newRow("int16 scaled")     << "level"       << 3115987661. << "Double"  << QByteArray("-25")      << "%";
    QTest::newRow("uint32 high-first")<< "runtime"     << 2003242267. << "UInt32"  << QByteArray("65538")    << "";
    QTest::newRow("int32")            << "offset"      << 679023546.  << "Int32"   << QByteArray("-2")       << "";
    QTest::newRow("uint16")           << "count"       << alias_count << "UInt16"  << QByteArray("65535")    << "";
    QTest::newRow("bool X")           << "running"     << 4274668316. << "Boolean" << QByteArray("true")     << "";
    QTest::newRow("bool Y")           << "burner_on"   << 1924530249. << "Boolean" << QByteArray("false")    << "";
    QTest::newRow("bool register bit")<< "alarm"       << 2513497418. << "Boolean" << QByteArray("true")     << "";
    QTest::newRow("string")           << "recipe"      << 2870259711. << "String"  << QByteArray("\"ABCDE\"")<< "";
    QTest::newRow("bcd16")            << "setpoint"    << 3964230203. << "UInt16"  << QByteArray("1234")     << "";
    QTest::newRow("bcd32")            << "total"       << 3408415629. << "UInt32"  << QByteArray("12345678") << "";
    QTest::newRow("int64")            << "big"         << 2041189897. << "Int64"   << QByteArray("-3")       << "";
    QTest::newRow("uint64 past int64")<< "huge"        << 4129165490. << "UInt64"  << QByteArray("\"9223372036854775809\"") << "";
    QTest::newRow("float64")          << "ratio"       << 1853209172. << "Double"  << QByteArray("1.5")      << "";
    QTest::newRow("int16 array")      << "temps"       << 219773452.  << "23"      << QByteArray("0100ffff0300") << "";
    QTest::newRow("bool array")       << "lamps"       << 2079845992. << "32"      << QByteArray("04000000b0")   << "";
    QTest::newRow("with a deadband")  << "gauge"       << alias_gauge << "UInt16"  << QByteArray("0")        << "";
    // clang-format on
}

void GatewaySparkplugTest::a_station_is_born_with_every_metric()
{
    QFETCH(QString, name);
    QFETCH(double, alias);
    QFETCH(QString, datatype);
    QFETCH(QByteArray, value);
    QFETCH(QString, unit);
    QCOMPARE(first_dbirth->metrics().size(), boiler_metrics);
    const QJsonObject metric = first_dbirth->metric(name);
    QVERIFY2(!metric.isEmpty(), qPrintable(name));
    QCOMPARE(metric.value(QLatin1String("alias")).toDouble(), alias);
    QVERIFY(metric.value(QLatin1String("timestamp")).toDouble() > 1.7e12);
    if (metric.contains(QLatin1String("bytes"))) {
        QCOMPARE(QString::number(metric.value(QLatin1String("datatype")).toInt()), datatype);
        QCOMPARE(metric.value(QLatin1String("bytes")).toString().toLatin1(), value);
    } else {
        QCOMPARE(metric.value(QLatin1String("type")).toString(), datatype);
        const QJsonValue expected = QJsonDocument::fromJson("[" + value + "]").array().at(0);
        const QJsonValue got = metric.value(QLatin1String("value"));
        if (expected.isDouble())
            QVERIFY2(std::fabs(got.toDouble() - expected.toDouble()) < 1e-9,
                     qPrintable(QString::number(got.toDouble())));
        else
            QCOMPARE(got, expected);
    }
    QCOMPARE(property_of(metric, QStringLiteral("Quality")).value(QLatin1String("value")).toInt(), 192);
    QCOMPARE(property_of(metric, QStringLiteral("Quality")).value(QLatin1String("type")).toString(),
             QStringLiteral("Int32"));
    QCOMPARE(property_of(metric, QStringLiteral("engUnit")).value(QLatin1String("value")).toString(), unit);
}

void GatewaySparkplugTest::data_goes_by_exception_one_message_a_cycle()
{
    // Within the deadband: nothing goes. The next change of another tag goes alone.
    int trace = int(sim->stderr_text().size());
    const int mark = peer->count();
    QVERIFY(set_in_sim(sim->port(), QStringLiteral("R180"), QStringLiteral("3")));
    QVERIFY(polled(*sim, trace, 3));
    QVERIFY(set_in_sim(sim->port(), QStringLiteral("R114"), QStringLiteral("7")));
    const std::optional<SpbMessage> data = peer->wait_for(
        [](const SpbMessage &m) { return m.type() == ddata && !m.metric_with_alias(alias_count).isEmpty(); }, mark);
    QVERIFY(data);
    QCOMPARE(data->topic, device_topic.arg(ddata));
    for (const SpbMessage &m : peer->messages())
        if (m.index >= mark && m.index <= data->index)
            QVERIFY2(m.metric_with_alias(alias_gauge).isEmpty(), "a change within the deadband went out");
    QCOMPARE(data->metrics().size(), 1);  // the unchanged ones stay out
    const QJsonObject count = data->metric_with_alias(alias_count);
    QVERIFY(!count.contains(QLatin1String("name")));  // by alias alone
    QCOMPARE(count.value(QLatin1String("value")).toInt(), 7);
    QCOMPARE(count.value(QLatin1String("type")).toString(), QStringLiteral("UInt16"));
    // Past the deadband it goes.
    trace = int(sim->stderr_text().size());
    QVERIFY(set_in_sim(sim->port(), QStringLiteral("R180"), QStringLiteral("10")));
    const std::optional<SpbMessage> gauge = peer->wait_for(
        [](const SpbMessage &m) { return m.type() == ddata && !m.metric_with_alias(alias_gauge).isEmpty(); }, mark);
    QVERIFY(gauge);
    QCOMPARE(gauge->metric_with_alias(alias_gauge).value(QLatin1String("value")).toInt(), 10);
    QVERIFY2(seq_gaps(peer->messages()).isEmpty(), qPrintable(seq_gaps(peer->messages())));
}

void GatewaySparkplugTest::a_dcmd_writes_through_the_checks_data()
{
    QTest::addColumn<QJsonObject>("metric");
    QTest::addColumn<double>("alias");
    QTest::addColumn<double>("stored");
    QTest::newRow("by alias") << QJsonObject{{"alias", alias_count}, {"type", "UInt16"}, {"value", 1234}} << alias_count
                              << 1234.;
    // (12.5 + 5) / 0.1 = 175 in R100, read back as 12.5.
    QTest::newRow("by name, scaled") << QJsonObject{{"name", "level"}, {"type", "Double"}, {"value", 12.5}}
                                     << 3115987661. << 12.5;
}

void GatewaySparkplugTest::a_dcmd_writes_through_the_checks()
{
    QFETCH(QJsonObject, metric);
    QFETCH(double, alias);
    QFETCH(double, stored);
    const int trace = int(sim->stderr_text().size());
    const int mark = peer->count();
    peer->publish_sparkplug(device_topic.arg(QStringLiteral("DCMD")), QJsonObject{{"metrics", QJsonArray{metric}}});
    const std::optional<SpbMessage> data = peer->wait_for(
        [&](const SpbMessage &m) {
            const QJsonObject got = m.metric_with_alias(alias);
            return m.type() == ddata && !got.isEmpty()
                   && std::fabs(got.value(QLatin1String("value")).toDouble() - stored) < 1e-9;
        },
        mark);
    QVERIFY2(data, gateway->stderr_text().constData());
    QVERIFY(QString::fromUtf8(sim->stderr_text().mid(trace)).contains(write_frame));
}

// An Int16Array, which sparkplug-payload does not encode: the DCMD's bytes written by hand.
//   Payload.metrics (2, LEN)     12 12
//     Metric.name (1, LEN)       0a 05 "temps"
//     Metric.datatype (4)        20 17          (23, Int16Array)
//     Metric.bytes_value (16)    82 01 06 0500 0600 0700   ([5, 6, 7], little-endian)
void GatewaySparkplugTest::a_dcmd_writes_an_array()
{
    const int trace = int(sim->stderr_text().size());
    const int mark = peer->count();
    peer->send_raw(device_topic.arg(QStringLiteral("DCMD")), "1212"
                                                             "0a0574656d7073"
                                                             "2017"
                                                             "820106050006000700");
    const std::optional<SpbMessage> data = peer->wait_for(
        [&](const SpbMessage &m) {
            return m.type() == ddata
                   && m.metric_with_alias(219773452).value(QLatin1String("bytes")).toString()
                          == QLatin1String("050006000700");
        },
        mark);
    QVERIFY2(data, gateway->stderr_text().constData());
    QVERIFY(QString::fromUtf8(sim->stderr_text().mid(trace)).contains(write_frame));
}

void GatewaySparkplugTest::a_refused_dcmd_sends_nothing_data()
{
    QTest::addColumn<QJsonObject>("metric");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a read-only tag") << QJsonObject{{"name", "temperature"}, {"type", "Float"}, {"value", 3}}
                                     << "boiler/temperature refused";
    QTest::newRow("no such metric") << QJsonObject{{"name", "colour"}, {"type", "Int16"}, {"value", 3}}
                                    << "boiler has no metric colour";
    QTest::newRow("an unknown alias") << QJsonObject{{"alias", 17}, {"type", "Int16"}, {"value", 3}}
                                      << "no metric alias 17";
    QTest::newRow("out of range") << QJsonObject{{"name", "count"}, {"type", "UInt32"}, {"value", 70000}}
                                  << "boiler/count refused";
    QTest::newRow("a fraction for an integer")
        << QJsonObject{{"name", "count"}, {"type", "Double"}, {"value", 2.5}} << "boiler/count refused";
}

void GatewaySparkplugTest::a_refused_dcmd_sends_nothing()
{
    QFETCH(QJsonObject, metric);
    QFETCH(QString, reason);
    const int trace = int(sim->stderr_text().size());
    const int log = int(gateway->stderr_text().size());
    const int mark = peer->count();
    const QString topic = device_topic.arg(QStringLiteral("DCMD"));
    peer->publish_sparkplug(topic, QJsonObject{{"metrics", QJsonArray{metric}}});
    QVERIFY2(wait_until([&] { return gateway->stderr_text().mid(log).contains(reason.toUtf8()); }),
             gateway->stderr_text().mid(log).constData());
    ++refused_before;
    // Counted, in an NDATA; and the PLC got no write, a whole poll later.
    const std::optional<SpbMessage> count = peer->wait_for(
        [&](const SpbMessage &m) {
            return m.type() == QLatin1String("NDATA")
                   && long_of(m.metric(QStringLiteral("Gateway/Refused commands")).value(QLatin1String("value")))
                          == refused_before;
        },
        mark);
    QVERIFY(count);
    QVERIFY(polled(*sim, int(sim->stderr_text().size()), 3));
    QVERIFY2(!QString::fromUtf8(sim->stderr_text().mid(trace)).contains(write_frame),
             sim->stderr_text().mid(trace).constData());
}

void GatewaySparkplugTest::rebirth_on_ncmd()
{
    const std::optional<SpbMessage> first = peer->wait_for_type(nbirth);
    QVERIFY(first);
    const int mark = peer->count();
    peer->publish_sparkplug(
        node_topic.arg(QStringLiteral("NCMD")),
        QJsonObject{{"metrics",
                     QJsonArray{QJsonObject{{"name", "Node Control/Rebirth"}, {"type", "Boolean"}, {"value", true}}}}});
    const std::optional<SpbMessage> again = peer->wait_for_type(nbirth, mark);
    QVERIFY(again);
    QCOMPARE(again->seq(), 0);
    QCOMPARE(long_of(again->metric(QStringLiteral("bdSeq")).value(QLatin1String("value"))),
             long_of(first->metric(QStringLiteral("bdSeq")).value(QLatin1String("value"))));
    const std::optional<SpbMessage> device = peer->wait_for_type(dbirth, again->index);
    QVERIFY(device);
    QCOMPARE(device->seq(), 1);
    QCOMPARE(device->metrics().size(), boiler_metrics);
    // Its current values: what the DCMD above wrote.
    QCOMPARE(device->metric(QStringLiteral("count")).value(QLatin1String("value")).toInt(), 1234);
    QVERIFY2(seq_gaps(peer->messages()).isEmpty(), qPrintable(seq_gaps(peer->messages())));
}

// A retained DCMD reaches the gateway when it subscribes, long after it was meant: refused.
void GatewaySparkplugTest::a_retained_dcmd_is_never_written()
{
    Broker own;
    QVERIFY2(own.start(), own.error());
    SparkplugPeer host(own);
    QVERIFY2(host.start(), host.error());
    host.publish_sparkplug(
        device_topic.arg(QStringLiteral("DCMD")),
        QJsonObject{{"metrics", QJsonArray{QJsonObject{{"name", "count"}, {"type", "UInt16"}, {"value", 5}}}}}, true);
    QVERIFY(host.published());
    const int trace = int(sim->stderr_text().size());
    GatewayProcess gw;
    PlantOptions options;
    options.extra_mqtt = sparkplug_mqtt;
    QVERIFY(gw.start(plant_config(sim->port(), own.url(), options)));
    QVERIFY2(wait_until([&] { return gw.stderr_text().contains("DCMD boiler refused: a retained DCMD"); }),
             gw.stderr_text().constData());
    QVERIFY(polled(*sim, int(sim->stderr_text().size()), 3));
    QVERIFY2(!QString::fromUtf8(sim->stderr_text().mid(trace)).contains(write_frame),
             sim->stderr_text().mid(trace).constData());
    QCOMPARE(gw.stop(), 0);
}

void GatewaySparkplugTest::seq_has_no_gap_across_a_broker_restart()
{
    // A counter that changes every cycle: a DDATA each.
    SimProcess counter;
    GatewayProcess gw;
    PlantOptions options;
    options.tags = "          - {name: c, address: R100, type: uint16, sim: {counter: {step: 1, period_ms: 50}}}\n";
    options.extra_mqtt = sparkplug_mqtt;
    options.period_ms = 50;
    Broker restarted;
    // The peer's session, and what is published for it while it is away, outlive the restart.
    QVERIFY2(restarted.start(0, "queue_qos0_messages true\n"), restarted.error());
    SparkplugPeer host(restarted);
    QVERIFY2(host.start(QStringLiteral("spb-seq-host")), host.error());
    const quint16 port = free_loopback_port();
    const QByteArray config = plant_config(port, restarted.url(), options);
    const auto map = text_file(config);  // krelt-sim serves the counter of the map
    QVERIFY2(counter.start({"--tags", map->fileName(), "--tcp", QStringLiteral("127.0.0.1:%1").arg(port)}),
             counter.error_text());
    QVERIFY(gw.start(config));
    QVERIFY(host.wait_for([](const SpbMessage &m) { return m.type() == ddata && m.seq() >= 20; }));
    QVERIFY(restarted.stop());
    QVERIFY2(restarted.start(restarted.port(), "queue_qos0_messages true\n"), restarted.error());
    const std::optional<SpbMessage> second = host.wait_for([](const SpbMessage &m) {
        return m.type() == nbirth && long_of(m.metric(QStringLiteral("bdSeq")).value(QLatin1String("value"))) == 1;
    });
    QVERIFY2(second, gw.stderr_text().right(1500).constData());
    QVERIFY(host.wait_for([](const SpbMessage &m) { return m.type() == ddata && m.seq() >= 20; }, second->index));
    QCOMPARE(gw.stop(), 0);
    QVERIFY2(seq_gaps(host.messages()).isEmpty(), qPrintable(seq_gaps(host.messages())));
    QVERIFY(counter.stop());
}

void GatewaySparkplugTest::the_will_carries_the_births_bdseq_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGKILL: the broker says the will") << int(SIGKILL);
    QTest::newRow("SIGTERM: the gateway says it") << int(SIGTERM);
}

void GatewaySparkplugTest::the_will_carries_the_births_bdseq()
{
    QFETCH(int, signal_number);
    // The host's session, and what is published for it while it is away, outlive the restart.
    Broker restarted;
    QVERIFY2(restarted.start(0, "queue_qos0_messages true\n"), restarted.error());
    SparkplugPeer host(restarted);
    QVERIFY2(host.start(QStringLiteral("spb-will-host")), host.error());
    GatewayProcess gw;
    PlantOptions options;
    options.extra_mqtt = sparkplug_mqtt;
    QVERIFY(gw.start(plant_config(sim->port(), restarted.url(), options)));
    QVERIFY(host.wait_for_type(nbirth));
    // A second connection, after a broker restart: the will of this one must say bdSeq 1.
    QVERIFY(restarted.stop());
    QVERIFY2(restarted.start(restarted.port(), "queue_qos0_messages true\n"), restarted.error());
    const std::optional<SpbMessage> birth = host.wait_for([](const SpbMessage &m) {
        return m.type() == nbirth && long_of(m.metric(QStringLiteral("bdSeq")).value(QLatin1String("value"))) == 1;
    });
    QVERIFY2(birth, gw.stderr_text().right(1500).constData());
    const int code = gw.signal_and_wait(signal_number);
    if (signal_number == SIGTERM)
        QCOMPARE(code, 0);
    const std::optional<SpbMessage> death = host.wait_for_type(QStringLiteral("NDEATH"), birth->index);
    QVERIFY(death);
    QCOMPARE(death->topic, node_topic.arg(QStringLiteral("NDEATH")));
    QVERIFY(!death->has_seq());
    const QJsonObject bd_seq = death->metric(QStringLiteral("bdSeq"));
    QCOMPARE(bd_seq.value(QLatin1String("type")).toString(), QStringLiteral("Int64"));
    QCOMPARE(long_of(bd_seq.value(QLatin1String("value"))), 1);
}

void GatewaySparkplugTest::a_silent_station_dies_and_is_born_again()
{
    // Two links: the boiler on one simulator, the pump on another that is stopped (SIGSTOP): its
    // connection stays, its station answers nothing.
    const auto pump_registers = text_file("2 R100 77\n");
    SimProcess pump_sim;
    QVERIFY2(pump_sim.start(sim_args(0, QStringLiteral("2"), *pump_registers)), pump_sim.error_text());
    Broker own;
    QVERIFY2(own.start(), own.error());
    SparkplugPeer host(own);
    QVERIFY2(host.start(), host.error());
    PlantOptions options;
    options.extra_mqtt = sparkplug_mqtt;
    QByteArray config = plant_config(sim->port(), own.url(), options);
    config.replace("mqtt:\n", "  - name: line2\n    tcp: 127.0.0.1:" + QByteArray::number(pump_sim.port())
                                  + "\n    timeout_ms: 300\n    stations:\n      - station: 2\n        name: pump\n"
                                    "        tags:\n          - {name: speed, address: R100, type: uint16}\nmqtt:\n");
    GatewayProcess gw;
    QVERIFY(gw.start(config));
    const QString pump = QStringLiteral("pump");
    const std::optional<SpbMessage> born = host.wait_for_type(dbirth, 0, pump);
    QVERIFY2(born, gw.stderr_text().constData());
    QCOMPARE(born->metric(QStringLiteral("speed")).value(QLatin1String("value")).toInt(), 77);
    ::kill(pid_t(pump_sim.process().processId()), SIGSTOP);
    const std::optional<SpbMessage> death = host.wait_for_type(QStringLiteral("DDEATH"), born->index, pump);
    ::kill(pid_t(pump_sim.process().processId()), SIGCONT);
    QVERIFY2(death, gw.stderr_text().constData());
    QCOMPARE(death->topic, QStringLiteral("spBv1.0/plant/DDEATH/line1-gw/pump"));
    QVERIFY(death->has_seq());
    const std::optional<SpbMessage> again = host.wait_for_type(dbirth, death->index, pump);
    QVERIFY2(again, gw.stderr_text().constData());
    QCOMPARE(again->metric(QStringLiteral("speed")).value(QLatin1String("value")).toInt(), 77);
    // The boiler lived on, not born again.
    for (const SpbMessage &m : host.messages())
        if (m.index > born->index)
            QVERIFY(!(m.device() == QLatin1String("boiler") && m.type() != ddata));
    QVERIFY2(seq_gaps(host.messages()).isEmpty(), qPrintable(seq_gaps(host.messages())));
    QCOMPARE(gw.stop(), 0);
    QVERIFY(pump_sim.stop());
}

void GatewaySparkplugTest::births_wait_for_the_primary_host()
{
    Broker own;
    QVERIFY2(own.start(), own.error());
    SparkplugPeer host(own);
    QVERIFY2(host.start(), host.error());
    PlantOptions options;
    options.extra_mqtt = "  format: sparkplug\n  sparkplug: {group_id: plant, edge_node_id: line1-gw, "
                         "primary_host_id: scada}\n";
    GatewayProcess gw;
    const int trace = int(sim->stderr_text().size());
    QVERIFY(gw.start(plant_config(sim->port(), own.url(), options)));
    // Subscribed and polling, and no birth while the host has said nothing.
    QVERIFY(wait_until([&] { return own.saw_subscribe("gw-test-spb"); }));
    QVERIFY(polled(*sim, trace, 5));
    QVERIFY2(gw.stderr_text().contains("wait for the primary host scada"), gw.stderr_text().constData());
    QCOMPARE(host.count(), 0);
    const QString state = QStringLiteral("spBv1.0/STATE/scada");
    host.publish_text(state, QStringLiteral("{\"online\":true,\"timestamp\":1000}"), true);
    const std::optional<SpbMessage> birth = host.wait_for_type(nbirth);
    QVERIFY2(birth, gw.stderr_text().right(1500).constData());
    QVERIFY(host.wait_for_type(dbirth, birth->index));
    // Offline: the NDEATH, the connection left and made again, and no birth until it is back.
    int log = int(gw.stderr_text().size());
    host.publish_text(state, QStringLiteral("{\"online\":false,\"timestamp\":2000}"), true);
    const std::optional<SpbMessage> death = host.wait_for_type(QStringLiteral("NDEATH"), birth->index);
    QVERIFY(death);
    QCOMPARE(long_of(death->metric(QStringLiteral("bdSeq")).value(QLatin1String("value"))), 0);
    QVERIFY(wait_until([&] { return gw.stderr_text().mid(log).contains("connected to the broker"); }));
    QVERIFY(wait_until([&] { return gw.stderr_text().mid(log).contains("wait for the primary host scada"); }));
    const int after_death = host.count();
    QVERIFY(polled(*sim, int(sim->stderr_text().size()), 5));
    for (const SpbMessage &m : host.messages())
        QVERIFY2(m.index < after_death || m.topic.startsWith(QLatin1String("spBv1.0/STATE/")), qPrintable(m.topic));
    host.publish_text(state, QStringLiteral("{\"online\":true,\"timestamp\":3000}"), true);
    const std::optional<SpbMessage> reborn = host.wait_for_type(nbirth, death->index);
    QVERIFY2(reborn, gw.stderr_text().constData());
    QCOMPARE(long_of(reborn->metric(QStringLiteral("bdSeq")).value(QLatin1String("value"))), 1);
    QVERIFY(host.wait_for_type(dbirth, reborn->index));
    QCOMPARE(gw.stop(), 0);
}

// A reload: the station whose link left the map dies, the one that stays is born again with its
// metrics as the new map has them.
void GatewaySparkplugTest::a_reload_kills_what_left_and_bears_the_rest_again()
{
    const auto pump_registers = text_file("2 R100 77\n");
    SimProcess pump_sim;
    QVERIFY2(pump_sim.start(sim_args(0, QStringLiteral("2"), *pump_registers)), pump_sim.error_text());
    Broker own;
    QVERIFY2(own.start(), own.error());
    SparkplugPeer host(own);
    QVERIFY2(host.start(), host.error());
    PlantOptions options;
    options.extra_mqtt = sparkplug_mqtt;
    const QByteArray before = plant_config(sim->port(), own.url(), options);
    QByteArray with_pump = before;
    with_pump.replace("mqtt:\n",
                      "  - name: line2\n    tcp: 127.0.0.1:" + QByteArray::number(pump_sim.port())
                          + "\n    timeout_ms: 300\n    stations:\n      - station: 2\n        name: pump\n"
                            "        tags:\n          - {name: speed, address: R100, type: uint16}\nmqtt:\n");
    GatewayProcess gw;
    QVERIFY(gw.start(with_pump));
    const QString pump = QStringLiteral("pump");
    const QString boiler = QStringLiteral("boiler");
    QVERIFY2(host.wait_for_type(dbirth, 0, pump), gw.stderr_text().constData());
    const std::optional<SpbMessage> first = host.wait_for_type(dbirth, 0, boiler);
    QVERIFY(first);
    QCOMPARE(first->metrics().size(), 11);

    options.tags = boiler_tags() + "          - {name: extra, address: R115, type: uint16}\n";
    QFile file(gw.config_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(plant_config(sim->port(), own.url(), options));
    file.close();
    const int mark = host.count();
    ::kill(pid_t(gw.pid()), SIGHUP);
    const std::optional<SpbMessage> death = host.wait_for_type(QStringLiteral("DDEATH"), mark, pump);
    QVERIFY2(death, gw.stderr_text().constData());
    const std::optional<SpbMessage> again = host.wait_for_type(dbirth, mark, boiler);
    QVERIFY2(again, gw.stderr_text().constData());
    QCOMPARE(again->metrics().size(), 12);
    QCOMPARE(again->metric(QStringLiteral("extra")).value(QLatin1String("type")).toString(), QStringLiteral("UInt16"));
    QCOMPARE(again->metric(QStringLiteral("count")).value(QLatin1String("value")).toInt(),
             first->metric(QStringLiteral("count")).value(QLatin1String("value")).toInt());
    // The pump is not born again: its link left.
    QVERIFY(polled(*sim, int(sim->stderr_text().size()), 3));
    for (const SpbMessage &m : host.messages())
        if (m.index > death->index)
            QVERIFY(m.device() != pump);
    QVERIFY2(seq_gaps(host.messages()).isEmpty(), qPrintable(seq_gaps(host.messages())));
    QCOMPARE(gw.stop(), 0);
    QVERIFY(pump_sim.stop());
}

QTEST_GUILESS_MAIN(GatewaySparkplugTest)
#include "gateway_sparkplug_test.moc"
