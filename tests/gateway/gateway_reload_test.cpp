// SPDX-License-Identifier: Apache-2.0
// krelt-gateway's reload on SIGHUP, against a real broker and a krelt-sim per link: a link whose
// settings did not change keeps its connection and goes on, a changed one is connected again, a
// removed one closes; a new tag appears, the retained values of removed ones are deleted; a file
// with a mistake leaves the running map as it was; the gateway stays online throughout.
#include "tests/gateway/mqtt_fixtures.h"
#include "tests/support_common/sim_process.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

#include <signal.h>

using namespace krelt::test;

namespace {

const QString status_topic = QStringLiteral("plant/$gateway/gw-reload/status");

struct LinkText
{
    QByteArray name;
    quint16 port = 0;
    int timeout_ms = 300;
    QByteArray station;
    QByteArray tags;  // "          - {...}\n" lines
};

QByteArray config_text(const std::vector<LinkText> &links, const QString &broker_url)
{
    QByteArray out = "groups:\n  fast: 100\nlinks:\n";
    for (const LinkText &l : links)
        out += "  - name: " + l.name + "\n    tcp: 127.0.0.1:" + QByteArray::number(l.port)
               + "\n    timeout_ms: " + QByteArray::number(l.timeout_ms)
               + "\n    stations:\n      - station: 1\n        name: " + l.station + "\n        tags:\n" + l.tags;
    out += "mqtt:\n  url: " + broker_url.toUtf8() + "\n  client_id: gw-reload\n  prefix: plant\n  stats_s: 1\n";
    return out;
}

bool write_file(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

bool good_with(const Message &m, const QByteArray &value)
{
    return m.payload.startsWith("{\"value\":" + value + ",") && m.payload.contains("\"quality\":\"good\"");
}

// The simulator's connections so far, from its trace.
int connections(const SimProcess &sim)
{
    return sim.stderr_text().count(" open ");
}

}  // namespace

class GatewayReloadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void a_reload_keeps_what_did_not_change_and_applies_the_rest();
    void a_file_with_a_mistake_keeps_the_running_map_data();
    void a_file_with_a_mistake_keeps_the_running_map();

private:
    std::unique_ptr<QTemporaryFile> load_;
};

void GatewayReloadTest::initTestCase()
{
    load_ = std::make_unique<QTemporaryFile>();
    QVERIFY(load_->open());
    load_->write("1 R100 11 22 33\n1 R114 44\n");
    load_->flush();
}

void GatewayReloadTest::a_reload_keeps_what_did_not_change_and_applies_the_rest()
{
    SimProcess sim1, sim2, sim3;
    for (SimProcess *sim : {&sim1, &sim2, &sim3})
        QVERIFY2(sim->start({"--stations", "1", "--load", load_->fileName(), "--trace"}), sim->error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#")));

    const LinkText line1{"line1", sim1.port(), 300, "boiler",
                         "          - {name: count, address: R114, type: uint16, access: read-write}\n"};
    LinkText line2{"line2", sim2.port(), 300, "pump",
                   "          - {name: speed, address: R100, type: uint16}\n"
                   "          - {name: flow, address: R101, type: uint16}\n"};
    const LinkText line3{"line3", sim3.port(), 300, "tank", "          - {name: level, address: R100, type: uint16}\n"};
    GatewayProcess gateway;
    QVERIFY(gateway.start(config_text({line1, line2, line3}, broker.url())));
    for (const char *topic : {"plant/boiler/count", "plant/pump/flow", "plant/tank/level"})
        QVERIFY2(sub.wait_for(QLatin1String(topic), [](const Message &m) { return m.payload.contains("good"); }),
                 gateway.stderr_text().constData());
    const auto reloads = [&] { return gateway.stderr_text().count("krelt-gateway: reloaded "); };

    // The same file again: every link goes on as it was.
    ::kill(pid_t(gateway.pid()), SIGHUP);
    QVERIFY2(wait_until([&] { return reloads() == 1; }), gateway.stderr_text().constData());
    QVERIFY2(gateway.stderr_text().contains("3 links kept running, 0 stopped, 0 started; 0 tags added, 0 removed"),
             gateway.stderr_text().constData());

    // line1 as it was; line2 with a longer time-out, flow gone and pressure new; line3 gone.
    line2.timeout_ms = 400;
    line2.tags = "          - {name: speed, address: R100, type: uint16}\n"
                 "          - {name: pressure, address: R102, type: uint16}\n";
    QVERIFY(write_file(gateway.config_path(), config_text({line1, line2}, broker.url())));
    ::kill(pid_t(gateway.pid()), SIGHUP);
    QVERIFY2(wait_until([&] { return reloads() == 2; }), gateway.stderr_text().constData());
    QVERIFY2(gateway.stderr_text().contains("1 links kept running, 2 stopped, 1 started; 1 tags added, 2 removed"),
             gateway.stderr_text().constData());
    QVERIFY(sub.wait_for(QStringLiteral("plant/pump/pressure"), [](const Message &m) { return good_with(m, "33"); }));
    // The removed tags' retained values deleted: the broker passes the empty messages on.
    for (const char *topic : {"plant/pump/flow", "plant/tank/level"})
        QVERIFY2(sub.wait_for(QLatin1String(topic), [](const Message &m) { return m.payload.isEmpty(); }), topic);
    QVERIFY(wait_until([&] { return sim3.stderr_text().contains(" close"); }));
    QCOMPARE(connections(sim1), 1);
    QVERIFY(wait_until([&] { return connections(sim2) == 2; }));
    QCOMPARE(connections(sim3), 1);

    // A subscriber that comes now finds the map's tags retained, and none of the removed ones.
    Subscriber late(broker);
    QVERIFY(late.start(QStringLiteral("plant/+/+")));
    for (const char *topic : {"plant/boiler/count", "plant/pump/speed", "plant/pump/pressure"})
        QVERIFY2(late.wait_for(QLatin1String(topic), [](const Message &m) { return m.retained; }), topic);
    QVERIFY(late.on(QStringLiteral("plant/pump/flow")).empty());
    QVERIFY(late.on(QStringLiteral("plant/tank/level")).empty());

    // The kept link still takes writes.
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"), {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1",
                                                "-t", "plant/boiler/count/set", "-m", "7"});
    QVERIFY(pub.waitForFinished(mqtt_wait_ms));
    QVERIFY(sub.wait_for(QStringLiteral("plant/boiler/count"), [](const Message &m) { return good_with(m, "7"); }));
    QCOMPARE(connections(sim1), 1);
    // Online all along: the will was never sent.
    for (const Message &m : sub.on(status_topic))
        QCOMPARE(m.payload, QByteArray("online"));
    QVERIFY(gateway.running());
    QCOMPARE(gateway.stop(), 0);
    for (SimProcess *sim : {&sim1, &sim2, &sim3})
        QVERIFY(sim->stop());
}

void GatewayReloadTest::a_file_with_a_mistake_keeps_the_running_map_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("from");     // a line of the good file ...
    QTest::addColumn<QByteArray>("to");       // ... made into this
    QTest::addColumn<QByteArray>("reason");   // a word of the reason logged
    QTest::newRow("not YAML") << QByteArray("links:\n") << QByteArray("links: [\n") << QByteArray("plant.yaml:");
    QTest::newRow("a key no tag takes") << QByteArray("type: uint16") << QByteArray("type: uint16, colour: red") << QByteArray("colour");
    QTest::newRow("a station without tags") << QByteArray("        tags:\n") << QByteArray("        tags: []\n") << QByteArray("plant.yaml:");
    QTest::newRow("a mistake in the mqtt section") << QByteArray("  prefix: plant\n") << QByteArray("  prefix: plant\n  qos: 7\n") << QByteArray("qos");
    // clang-format on
}

void GatewayReloadTest::a_file_with_a_mistake_keeps_the_running_map()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, reason);
    SimProcess sim;
    QVERIFY2(sim.start({"--stations", "1", "--load", load_->fileName(), "--trace"}), sim.error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#")));
    const LinkText line1{"line1", sim.port(), 300, "boiler",
                         "          - {name: count, address: R114, type: uint16}\n"};
    const QByteArray good = config_text({line1}, broker.url());
    GatewayProcess gateway;
    QVERIFY(gateway.start(good));
    QVERIFY(sub.wait_for(QStringLiteral("plant/boiler/count"), [](const Message &m) { return good_with(m, "44"); }));

    QByteArray bad = good;
    QVERIFY(bad.contains(from));
    bad.replace(from, to);
    QVERIFY(write_file(gateway.config_path(), bad));
    ::kill(pid_t(gateway.pid()), SIGHUP);
    QVERIFY2(wait_until([&] { return gateway.stderr_text().contains("the running map is kept"); }),
             gateway.stderr_text().constData());
    const QByteArray log = gateway.stderr_text();
    QVERIFY2(log.mid(log.indexOf("the running map is kept")).contains(reason), log.constData());
    QVERIFY(!log.contains("reloaded"));

    // Still polling, on the same connection, and online.
    QProcess krelt;
    krelt.start(QStringLiteral(KRELT_CLI_PATH),
                {"--tcp", QStringLiteral("127.0.0.1:%1").arg(sim.port()), "write", "R114", "45"});
    QVERIFY(krelt.waitForFinished(mqtt_wait_ms));
    QCOMPARE(krelt.exitCode(), 0);
    QVERIFY(sub.wait_for(QStringLiteral("plant/boiler/count"), [](const Message &m) { return good_with(m, "45"); }));
    QVERIFY(gateway.running());
    QCOMPARE(sim.stderr_text().count("tcp#1 open"), 1);  // the gateway's; krelt's is tcp#2
    for (const Message &m : sub.on(status_topic))
        QCOMPARE(m.payload, QByteArray("online"));
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim.stop());
}

QTEST_GUILESS_MAIN(GatewayReloadTest)
#include "gateway_reload_test.moc"
