// SPDX-License-Identifier: Apache-2.0
// krelt-gateway when things go wrong, against a real broker and real krelt-sim: a station that
// does not answer, a simulator killed and started again, the broker stopped and started again,
// a buffer too small for the outage, an outage past the default buffer, twenty short broker
// restarts, a broker that never answers, the gateway killed or stopped in every state, a broker
// not there yet, and two gateways on one broker.
#include "tests/gateway/mqtt_fixtures.h"
#include "tests/gateway/plant_config.h"
#include "tests/gateway/sim_fixtures.h"
#include "tests/support_common/sim_process.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonValue>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

using namespace krelt::test;

namespace {

const QString count_topic = QStringLiteral("plant/boiler/count");
const QString status_topic = QStringLiteral("plant/$gateway/gw-test/status");

std::unique_ptr<QTemporaryFile> registers_file(const QByteArray &text = boiler_registers())
{
    return text_file(text);
}

// The value at "a/b/c" of a JSON object.
QJsonValue at(const QJsonObject &object, const QString &path)
{
    QJsonValue value = object;
    for (const QString &key : path.split(QLatin1Char('/')))
        value = value.toObject().value(key);
    return value;
}

QString quality(const Message &m)
{
    return m.json().value(QLatin1String("quality")).toString();
}

bool has_quality(const Message &m, const char *q)
{
    return quality(m) == QLatin1String(q);
}

QByteArray value_of(const Message &m)
{
    // The value's JSON text: {"value":TEXT,...
    const int comma = m.payload.indexOf(',');
    return m.payload.mid(9, comma - 9);
}

const QByteArray pump_station = "      - station: 2\n"
                                "        name: pump\n"
                                "        tags:\n"
                                "          - {name: speed, address: R100, type: uint16}\n";

// The mqtt stats of the gateway's --stats-file, as last written.
QJsonObject mqtt_stats(const QString &stats_file)
{
    return QJsonDocument::fromJson(file_text(stats_file)).object().value(QLatin1String("mqtt")).toObject();
}

// `count` more uint16 tags fNNN on R400 on: with every reading published, a fast stream.
QByteArray many_tags(int count)
{
    QByteArray out;
    for (int k = 0; k < count; ++k)
        out += "          - {name: f" + QByteArray::number(k) + ", address: R" + QByteArray::number(400 + k)
               + ", type: uint16}\n";
    return out;
}

// What the broker's log says of connections, without the messages.
QByteArray broker_events(const Broker &broker)
{
    QByteArray out;
    for (const QByteArray &line : broker.log().split('\n'))
        if (line.contains("onnect") || line.contains("rror") || line.contains("xceed"))
            out += line + '\n';
    return out.right(6000);
}

// A TCP port that takes connections and never says a word: a broker that never answers CONNECT.
class SilentServer
{
public:
    bool start()
    {
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                taken.push_back(socket);
                ++count;
            }
        });
        return server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()); }
    int connections() const { return count; }

private:
    QTcpServer server;
    std::vector<QTcpSocket *> taken;  // the server's children
    int count = 0;
};

// A port that takes connections and ends each at once: `refuse` returns after `attempts` of them.
class ClosingServer
{
public:
    static bool refuse(quint16 port, int attempts)
    {
        QTcpServer server;
        int taken = 0;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                socket->abort();
                socket->deleteLater();
                ++taken;
            }
        });
        return server.listen(QHostAddress::LocalHost, port) && wait_until([&] { return taken >= attempts; });
    }
};

}  // namespace

class GatewayFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void a_silent_station_turns_bad_and_comes_back();
    void broker_restarted_loses_nothing_in_order();
    void a_full_buffer_drops_the_oldest_and_counts_them();
    void a_timed_out_write_is_not_sent_again();
    void sigkill_delivers_the_will();
    void sigterm_says_offline_and_exits_0();
    void a_broker_away_at_start_is_waited_for();
    void two_gateways_on_one_broker();
    void an_outage_past_the_default_buffer_then_drains();
    void twenty_broker_restarts_each_gets_the_gateway_back();
    void a_broker_that_never_answers_connect_is_said_once();
    void a_stop_ends_the_gateway_in_every_state_data();
    void a_stop_ends_the_gateway_in_every_state();
};

void GatewayFaultsTest::a_silent_station_turns_bad_and_comes_back()
{
    const auto silent = registers_file(boiler_registers());
    const auto load = registers_file(boiler_registers() + "2 R100 77\n");
    const quint16 sim_port = free_loopback_port();
    auto sim = std::make_unique<SimProcess>();
    // Station 2 is not served: it never answers. (krelt-sim refuses a load file naming a station
    // that --stations leaves out.)
    QVERIFY2(sim->start(sim_args(sim_port, QStringLiteral("1"), *silent)), sim->error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#")));
    GatewayProcess gateway;
    PlantOptions options;
    options.extra_stations = pump_station;
    QVERIFY(gateway.start(plant_config(sim_port, broker.url(), options)));

    const std::optional<Message> bad =
        sub.wait_for(QStringLiteral("plant/pump/speed"), [](const Message &m) { return has_quality(m, "bad"); });
    QVERIFY2(bad, gateway.stderr_text().constData());
    QCOMPARE(value_of(*bad), QByteArray("null"));  // never good yet
    QVERIFY(bad->json().value(QLatin1String("status")).toInt() != 0);
    // Its neighbour keeps its period: good, and asked far more often than the silent one.
    QVERIFY(sub.wait_for(count_topic, [](const Message &m) { return has_quality(m, "good"); }));
    const std::optional<Message> stats =
        sub.wait_for(QStringLiteral("plant/$gateway/gw-test/stats"), [](const Message &m) {
            return at(m.json(), "links/line1/stations/pump/timeouts").toInt() >= 2
                   && at(m.json(), "links/line1/stations/boiler/answers").toInt() >= 10;
        });
    QVERIFY(stats);
    const QJsonObject stations = at(stats->json(), "links/line1/stations").toObject();
    QVERIFY2(at(stations, "pump/backoff_ms").toInt() > options.period_ms, stats->payload.constData());
    QCOMPARE(at(stations, "boiler/backoff_ms").toInt(), 0);
    QVERIFY(at(stations, "boiler/requests").toInt() > 2 * at(stations, "pump/requests").toInt());

    // The simulator killed: the link is down, its tags stale, their last good value kept.
    sim->process().kill();
    sim->process().waitForFinished(mqtt_wait_ms);
    const std::optional<Message> stale =
        sub.wait_for(count_topic, [](const Message &m) { return has_quality(m, "stale"); });
    QVERIFY(stale);
    QCOMPARE(value_of(*stale), QByteArray("65535"));

    // Started again on the same port, serving both: every tag good again.
    sim = std::make_unique<SimProcess>();
    QVERIFY2(sim->start(sim_args(sim_port, QStringLiteral("1,2"), *load)), sim->error_text());
    const size_t before = sub.on(count_topic).size();
    QVERIFY(sub.wait_for(QStringLiteral("plant/pump/speed"), [](const Message &m) {
        return has_quality(m, "good") && m.payload.startsWith("{\"value\":77,");
    }));
    QVERIFY(wait_until([&] {
        const std::vector<Message> all = sub.on(count_topic);
        return all.size() > before && has_quality(all.back(), "good");
    }));
    QVERIFY(sub.wait_for(QStringLiteral("plant/$gateway/gw-test/stats"), [](const Message &m) {
        return at(m.json(), "links/line1/reconnects").toInt() >= 1 && at(m.json(), "links/line1/up").toBool();
    }));
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim->stop());
}

void GatewayFaultsTest::broker_restarted_loses_nothing_in_order()
{
    const auto load = registers_file();
    SimProcess sim;
    QVERIFY2(sim.start(sim_args(free_loopback_port(), QStringLiteral("1"), *load)), sim.error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    auto sub = std::make_unique<Subscriber>(broker);
    QVERIFY(sub->start(count_topic, QStringLiteral("orderly"), true));
    GatewayProcess gateway;
    QVERIFY(gateway.start(plant_config(sim.port(), broker.url())));
    QVERIFY(sub->wait_for(count_topic, [](const Message &m) { return has_quality(m, "good"); }));

    // The broker goes (keeping the subscriber's session); the values count up meanwhile, each
    // one read by the gateway before the next.
    const quint16 port = broker.port();
    QVERIFY(broker.stop());
    sub.reset();
    for (int value = 1; value <= 8; ++value) {
        const int from = sim.stderr_text().size();
        QVERIFY(set_in_sim(sim.port(), QStringLiteral("R114"), QString::number(value)));
        QVERIFY(polled(sim, from));
    }
    QVERIFY(gateway.running());
    QVERIFY2(broker.start(port), broker.error());
    Subscriber back(broker);
    QVERIFY(back.start(count_topic, QStringLiteral("orderly"), true));
    QVERIFY2(back.wait_for(count_topic, [](const Message &m) { return m.payload.startsWith("{\"value\":8,"); }),
             gateway.stderr_text().constData());
    // Every value, in order: the messages forwarded to the session (a retained copy, sent on
    // subscribing, aside; QoS 1 may repeat one).
    QList<QByteArray> values;
    for (const Message &m : back.on(count_topic)) {
        if (!m.retained && (values.isEmpty() || values.back() != value_of(m)))
            values << value_of(m);
    }
    QCOMPARE(values, (QList<QByteArray>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim.stop());
}

void GatewayFaultsTest::a_full_buffer_drops_the_oldest_and_counts_them()
{
    const auto load = registers_file();
    SimProcess sim;
    QVERIFY2(sim.start(sim_args(free_loopback_port(), QStringLiteral("1"), *load)), sim.error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    auto sub = std::make_unique<Subscriber>(broker);
    QVERIFY(sub->start(QStringLiteral("plant/boiler/#"), QStringLiteral("buffered"), true));
    GatewayProcess gateway;
    PlantOptions options;
    // Every reading goes out: the buffer fills. The gateway tries the broker at least every second,
    // so that its way back is bounded by that, not by how long the outage took on a busy machine.
    options.extra_mqtt = "  buffer: 5\n  republish_s: 0\n  reconnect_max_s: 1\n";
    const QString stats_file = gateway.dir() + QStringLiteral("/stats.json");
    QVERIFY(
        gateway.start(plant_config(sim.port(), broker.url(), options), {QStringLiteral("--stats-file"), stats_file}));
    QVERIFY(sub->wait_for(count_topic, [](const Message &m) { return has_quality(m, "good"); }));
    const quint16 port = broker.port();
    QVERIFY(broker.stop());
    sub.reset();
    QVERIFY(wait_until(
        [&] { return at(QJsonDocument::fromJson(file_text(stats_file)).object(), "mqtt/dropped").toInt() > 20; }));
    // The newest is kept: a value set last arrives after the broker is back.
    const int from = sim.stderr_text().size();
    QVERIFY(set_in_sim(sim.port(), QStringLiteral("R114"), QStringLiteral("42")));
    QVERIFY(polled(sim, from, 1));
    QVERIFY2(broker.start(port), broker.error());
    Subscriber back(broker);
    QVERIFY(back.start(QStringLiteral("plant/boiler/#"), QStringLiteral("buffered"), true));
    QVERIFY2(back.wait_for(count_topic,
                           [](const Message &m) { return !m.retained && m.payload.startsWith("{\"value\":42,"); }),
             (gateway.stderr_text() + "\nbroker:\n" + broker.log().right(4000)).constData());
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim.stop());
}

void GatewayFaultsTest::a_timed_out_write_is_not_sent_again()
{
    const auto load = registers_file();
    SimProcess sim;
    // The PLC takes every frame and answers none: a write may have been taken.
    QStringList args = sim_args(free_loopback_port(), QStringLiteral("1"), *load);
    args << "--fault"
         << "silence";
    QVERIFY2(sim.start(args), sim.error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#")));
    GatewayProcess gateway;
    PlantOptions options;
    options.timeout_ms = 150;
    options.retries = 2;  // the reads' retries, never a write's
    QVERIFY(gateway.start(plant_config(sim.port(), broker.url(), options)));
    QVERIFY(sub.wait_for(count_topic, [](const Message &m) { return has_quality(m, "bad"); }));
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"), {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1",
                                                "-t", count_topic + QStringLiteral("/set"), "-m", "5"});
    QVERIFY(pub.waitForFinished(mqtt_wait_ms));
    const std::optional<Message> result = sub.wait_for_any(count_topic + QStringLiteral("/set/result"));
    QVERIFY(result);
    QCOMPARE(result->json().value(QLatin1String("ok")).toBool(true), false);
    QVERIFY2(result->json().value(QLatin1String("error")).toString().contains(QLatin1String("not sent again")),
             result->payload.constData());
    // A read goes by after it: the write, had it been sent again, would have gone first.
    const QByteArray trace = sim.stderr_text();
    const int after_write = trace.lastIndexOf("rx <STX>0147");
    QVERIFY2(after_write >= 0, trace.constData());
    QVERIFY(wait_until([&] { return sim.stderr_text().indexOf("rx <STX>01", after_write + 1) > 0; }));
    QCOMPARE(sim.stderr_text().count("rx <STX>0147"), 1);
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim.stop());
}

void GatewayFaultsTest::sigkill_delivers_the_will()
{
    const auto load = registers_file();
    SimProcess sim;
    QVERIFY2(sim.start(sim_args(free_loopback_port(), QStringLiteral("1"), *load)), sim.error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    Subscriber sub(broker);
    QVERIFY(sub.start(status_topic));
    GatewayProcess gateway;
    QVERIFY(gateway.start(plant_config(sim.port(), broker.url())));
    QVERIFY(sub.wait_for(status_topic, [](const Message &m) { return m.payload == "online"; }));
    const size_t before = sub.on(status_topic).size();
    gateway.signal_and_wait(SIGKILL);
    QVERIFY(wait_until([&] { return sub.on(status_topic).size() > before; }));
    QCOMPARE(sub.on(status_topic).back().payload, QByteArray("offline"));
    QVERIFY(sim.stop());
}

void GatewayFaultsTest::sigterm_says_offline_and_exits_0()
{
    const auto load = registers_file();
    SimProcess sim;
    QVERIFY2(sim.start(sim_args(free_loopback_port(), QStringLiteral("1"), *load)), sim.error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#")));
    GatewayProcess gateway;
    QVERIFY(gateway.start(plant_config(sim.port(), broker.url())));
    QVERIFY(sub.wait_for(status_topic, [](const Message &m) { return m.payload == "online"; }));
    QVERIFY(sub.wait_for_any(count_topic));
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(wait_until([&] { return sub.last(status_topic) && sub.last(status_topic)->payload == "offline"; }));
    // The broker keeps "offline" for whoever asks later.
    Subscriber late(broker);
    QVERIFY(late.start(status_topic));
    const std::optional<Message> kept = late.wait_for_any(status_topic);
    QVERIFY(kept);
    QVERIFY(kept->retained);
    QCOMPARE(kept->payload, QByteArray("offline"));
    QVERIFY(sim.stop());
}

void GatewayFaultsTest::a_broker_away_at_start_is_waited_for()
{
    const auto load = registers_file();
    SimProcess sim;
    QVERIFY2(sim.start(sim_args(free_loopback_port(), QStringLiteral("1"), *load)), sim.error_text());
    const quint16 port = free_loopback_port();
    GatewayProcess gateway;
    QVERIFY(gateway.start(plant_config(sim.port(), QStringLiteral("tcp://127.0.0.1:%1").arg(port))));
    QVERIFY2(wait_until([&] { return gateway.stderr_text().contains("no connection to the broker"); }),
             gateway.stderr_text().constData());
    QVERIFY(gateway.running());
    Broker broker;
    QVERIFY2(broker.start(port), broker.error());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#")));
    QVERIFY2(sub.wait_for(status_topic, [](const Message &m) { return m.payload == "online"; }),
             gateway.stderr_text().constData());
    QVERIFY(sub.wait_for(count_topic, [](const Message &m) { return has_quality(m, "good"); }));
    QVERIFY(gateway.stderr_text().contains("connected to the broker"));
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim.stop());
}

void GatewayFaultsTest::two_gateways_on_one_broker()
{
    const auto load_a = registers_file();
    const auto load_b = registers_file(boiler_registers() + "1 R114 258\n");
    SimProcess sim_a, sim_b;
    QVERIFY2(sim_a.start(sim_args(free_loopback_port(), QStringLiteral("1"), *load_a)), sim_a.error_text());
    QVERIFY2(sim_b.start(sim_args(free_loopback_port(), QStringLiteral("1"), *load_b)), sim_b.error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("#")));
    PlantOptions a, b;
    a.client_id = QStringLiteral("gw-a");
    a.prefix = QStringLiteral("site/a");
    b.client_id = QStringLiteral("gw-b");
    b.prefix = QStringLiteral("site/b");
    GatewayProcess gateway_a, gateway_b;
    QVERIFY(gateway_a.start(plant_config(sim_a.port(), broker.url(), a)));
    QVERIFY(gateway_b.start(plant_config(sim_b.port(), broker.url(), b)));
    QVERIFY(sub.wait_for(QStringLiteral("site/a/boiler/count"),
                         [](const Message &m) { return m.payload.startsWith("{\"value\":65535,"); }));
    QVERIFY(sub.wait_for(QStringLiteral("site/b/boiler/count"),
                         [](const Message &m) { return m.payload.startsWith("{\"value\":258,"); }));
    QVERIFY(sub.wait_for(QStringLiteral("site/a/$gateway/gw-a/status"),
                         [](const Message &m) { return m.payload == "online"; }));
    QVERIFY(sub.wait_for(QStringLiteral("site/b/$gateway/gw-b/status"),
                         [](const Message &m) { return m.payload == "online"; }));
    // A write to one gateway's tag reaches its own line only.
    const int trace_b = sim_b.stderr_text().size();
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"), {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1",
                                                "-t", "site/a/boiler/count/set", "-m", "9"});
    QVERIFY(pub.waitForFinished(mqtt_wait_ms));
    QVERIFY(sub.wait_for(QStringLiteral("site/a/boiler/count"),
                         [](const Message &m) { return m.payload.startsWith("{\"value\":9,"); }));
    QVERIFY(!sim_b.stderr_text().mid(trace_b).contains("rx <STX>0147"));
    // One gone leaves the other online.
    QCOMPARE(gateway_a.stop(), 0);
    QVERIFY(wait_until([&] { return sub.last(QStringLiteral("site/a/$gateway/gw-a/status"))->payload == "offline"; }));
    QCOMPARE(sub.last(QStringLiteral("site/b/$gateway/gw-b/status"))->payload, QByteArray("online"));
    QVERIFY(gateway_b.running());
    QCOMPARE(gateway_b.stop(), 0);
    QVERIFY(sim_a.stop());
    QVERIFY(sim_b.stop());
}

void GatewayFaultsTest::an_outage_past_the_default_buffer_then_drains()
{
    // No trace: the simulator answers as fast as the gateway asks.
    const auto load = registers_file();
    SimProcess sim;
    QVERIFY2(sim.start({"--tcp", QStringLiteral("127.0.0.1:%1").arg(free_loopback_port()), "--stations", "1", "--load",
                        load->fileName()}),
             sim.error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    auto sub = std::make_unique<Subscriber>(broker);
    QVERIFY(sub->start(count_topic));
    GatewayProcess gateway;
    PlantOptions options;
    // About 11000 values a second (3700 in a sanitizer build, which drains at a third of the speed).
#ifdef KRELT_SANITIZED_BUILD
    options.period_ms = 30;
#else
    options.period_ms = 10;
#endif
    options.tags = boiler_tags() + many_tags(100);
    options.extra_mqtt = "  republish_s: 0\n";  // every reading goes out; the default buffer
    const QString stats_file = gateway.dir() + QStringLiteral("/stats.json");
    QVERIFY(
        gateway.start(plant_config(sim.port(), broker.url(), options), {QStringLiteral("--stats-file"), stats_file}));
    QVERIFY(sub->wait_for(count_topic, [](const Message &m) { return has_quality(m, "good"); }));
    const quint16 port = broker.port();
    QVERIFY(broker.stop());
    sub.reset();

    // Past the default 100000 messages: the oldest go, the buffer stays at its bound.
    QVERIFY2(wait_until([&] { return mqtt_stats(stats_file).value(QLatin1String("dropped")).toInt() > 1000; }, 300000),
             file_text(stats_file).constData());
    QVERIFY(mqtt_stats(stats_file).value(QLatin1String("buffered")).toInt() <= 100000);
    QVERIFY(gateway.running());
    QVERIFY(set_in_sim(sim.port(), QStringLiteral("R114"), QStringLiteral("42")));

    // Back: the gateway connects, the value set during the outage arrives, and the backlog is
    // drained while the readings keep coming.
    QVERIFY2(broker.start(port), broker.error());
    Subscriber back(broker);
    QVERIFY(back.start(count_topic));
    QVERIFY2(back.wait_for(count_topic, [](const Message &m) { return m.payload.startsWith("{\"value\":42,"); }),
             (gateway.stderr_text() + "\n" + broker_events(broker)).constData());
    QVERIFY2(wait_until(
                 [&] {
                     const QJsonObject now = mqtt_stats(stats_file);
                     return now.value(QLatin1String("connected")).toBool()
                            && now.value(QLatin1String("buffered")).toInt() < 5000;
                 },
                 120000),
             file_text(stats_file).constData());
    QVERIFY(gateway.stderr_text().contains("connected to the broker " + broker.url().toUtf8() + " again"));
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim.stop());
}

void GatewayFaultsTest::twenty_broker_restarts_each_gets_the_gateway_back()
{
    const auto load = registers_file();
    SimProcess sim;
    QVERIFY2(sim.start(sim_args(free_loopback_port(), QStringLiteral("1"), *load)), sim.error_text());
    const quint16 port = free_loopback_port();
    // Before the first connection too, the pause between attempts stays within its bound (an
    // unbounded back-off would be at 4 s after eight).
    GatewayProcess gateway;
    PlantOptions options;
    options.extra_mqtt = "  reconnect_max_s: 1\n";  // back within 2 s of the broker
    QVERIFY(gateway.start(plant_config(sim.port(), QStringLiteral("tcp://127.0.0.1:%1").arg(port), options)));
    QVERIFY(ClosingServer::refuse(port, 8));
    Broker broker;
    for (int restart = 0; restart <= 20; ++restart) {
        if (restart > 0) {
            QVERIFY(broker.stop());
            QVERIFY2(wait_until([&] { return gateway.stderr_text().count("lost the broker") == restart; }),
                     gateway.stderr_text().constData());
            // A value the gateway reads while the broker is away.
            const int from = sim.stderr_text().size();
            QVERIFY(set_in_sim(sim.port(), QStringLiteral("R114"), QString::number(restart)));
            QVERIFY(polled(sim, from));
            // Meanwhile the port takes connections and ends them at once, as a broker starting
            // up may; every fifth outage long enough for the back-off to reach its bound.
            QVERIFY(ClosingServer::refuse(port, restart % 5 == 1 ? 8 : 2));
        }
        QVERIFY2(broker.start(port), broker.error());
        // The broker is up for 3 s: the value reaches it in that time.
        QElapsedTimer up;
        up.start();
        Subscriber sub(broker);
        QVERIFY(sub.start(count_topic));
        const QByteArray value =
            restart == 0 ? QByteArray("{\"value\":65535,") : "{\"value\":" + QByteArray::number(restart) + ",";
        const std::optional<Message> got = sub.wait_for(
            count_topic, [&](const Message &m) { return m.payload.startsWith(value); },
            int(qMax<qint64>(0, 3000 - up.elapsed())));
        QVERIFY2(got, QStringLiteral("restart %1: not back within 3 s\n%2")
                          .arg(restart)
                          .arg(QString::fromLocal8Bit(gateway.stderr_text().right(2000)))
                          .toLocal8Bit()
                          .constData());
    }
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim.stop());
}

void GatewayFaultsTest::a_broker_that_never_answers_connect_is_said_once()
{
    SilentServer silent;
    QVERIFY(silent.start());
    GatewayProcess gateway;
    PlantOptions options;
    options.extra_mqtt = "  reconnect_max_s: 1\n";
    QVERIFY(gateway.start(plant_config(free_loopback_port(), silent.url(), options)));
    QVERIFY2(wait_until([&] { return gateway.stderr_text().contains("no CONNACK"); }),
             gateway.stderr_text().constData());
    // Tried again, and not said again.
    const int seen = silent.connections();
    QVERIFY(wait_until([&] { return silent.connections() >= seen + 2; }));
    QCOMPARE(gateway.stderr_text().count("no connection to the broker"), 1);
    QCOMPARE(gateway.stop(), 0);
}

void GatewayFaultsTest::a_stop_ends_the_gateway_in_every_state_data()
{
    // clang-format off
    QTest::addColumn<QString>("state");
    QTest::newRow("connected") << "connected";
    QTest::newRow("the broker gone, messages buffered") << "buffered";
    QTest::newRow("never connected: nothing listens") << "nothing";
    QTest::newRow("waiting for a CONNACK that never comes") << "silent";
    // clang-format on
}

void GatewayFaultsTest::a_stop_ends_the_gateway_in_every_state()
{
    QFETCH(QString, state);
    const auto load = registers_file();
    SimProcess sim;
    QVERIFY2(sim.start(sim_args(free_loopback_port(), QStringLiteral("1"), *load)), sim.error_text());
    Broker broker;
    SilentServer silent;
    QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(free_loopback_port());
    if (state == QLatin1String("connected") || state == QLatin1String("buffered")) {
        QVERIFY2(broker.start(), broker.error());
        url = broker.url();
    } else if (state == QLatin1String("silent")) {
        QVERIFY(silent.start());
        url = silent.url();
    }
    GatewayProcess gateway;
    PlantOptions options;
    options.extra_mqtt = "  republish_s: 0\n";
    const QString stats_file = gateway.dir() + QStringLiteral("/stats.json");
    QVERIFY(gateway.start(plant_config(sim.port(), url, options), {QStringLiteral("--stats-file"), stats_file}));
    if (state == QLatin1String("silent")) {
        QVERIFY(wait_until([&] { return silent.connections() >= 1; }));
    } else if (state == QLatin1String("nothing")) {
        QVERIFY(wait_until([&] { return gateway.stderr_text().contains("no connection to the broker"); }));
    } else {
        QVERIFY(wait_until([&] { return gateway.stderr_text().contains("connected to the broker"); }));
        if (state == QLatin1String("buffered")) {
            QVERIFY(broker.stop());
            QVERIFY(wait_until([&] { return mqtt_stats(stats_file).value(QLatin1String("buffered")).toInt() > 100; }));
        }
    }
    QElapsedTimer stopping;
    stopping.start();
    QCOMPARE(gateway.stop(), 0);
    QVERIFY2(stopping.elapsed() < 5000, QByteArray::number(stopping.elapsed()).constData());
    QVERIFY(sim.stop());
}

QTEST_GUILESS_MAIN(GatewayFaultsTest)
#include "gateway_faults_test.moc"
