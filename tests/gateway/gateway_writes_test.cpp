// SPDX-License-Identifier: Apache-2.0
// krelt-gateway's writes against a real broker and a real krelt-sim: only a current write reaches
// the PLC (a retained /set, or one the broker kept for the gateway's session, is refused and never
// written, at start, at a restart and at a subscribe after the broker came back); a flood of
// writes takes turns with the polls, one write a tag waiting and each answered once; a value not
// read in time turns stale; a result echoes the writer's "id" and quotes no more than a few
// hundred characters of what it was sent; and of two gateways under one prefix only the one whose
// map has the tag answers.
#include "tests/gateway/mqtt_fixtures.h"
#include "tests/gateway/plant_config.h"
#include "tests/gateway/sim_fixtures.h"
#include "tests/support_common/sim_process.h"

#include <QElapsedTimer>
#include <QJsonValue>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>
#include <QTest>

#include <map>
#include <memory>

using namespace krelt::test;

namespace {

const QString count_set = QStringLiteral("plant/boiler/count/set");
const QString count_result = QStringLiteral("plant/boiler/count/set/result");

// A write frame in the simulator's trace: command 42, 45 or 47 after the station's two digits.
const QRegularExpression write_frame(QStringLiteral("rx <STX>\\d\\d(42|45|47)"));

// mosquitto_pub at QoS 1: the payload from a file (it may be bigger than a command line takes),
// or, with `lines`, one message a line of it.
bool publish(const Broker &broker, const QString &topic, const QByteArray &payload, bool retained = false,
             bool lines = false)
{
    const auto file = text_file(payload);
    QStringList args{"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1", "-t", topic};
    if (retained)
        args << QStringLiteral("-r");
    QProcess pub;
    if (lines) {
        args << QStringLiteral("-l");
        pub.setStandardInputFile(file->fileName());
    } else {
        args << QStringLiteral("-f") << file->fileName();
    }
    pub.start(QStringLiteral("mosquitto_pub"), args);
    return pub.waitForFinished(mqtt_wait_ms) && pub.exitCode() == 0;
}

QString error_of(const Message &m)
{
    return m.json().value(QLatin1String("error")).toString();
}

// Waits until the simulator has answered `reads` more frames than it had at `from` bytes of its
// trace: a write sent before them would show among them.
bool any_polled(const SimProcess &sim, int from, int reads = 2)
{
    return wait_until([&] { return sim.stderr_text().mid(from).count(" tx <STX>") >= reads; });
}

QByteArray sim_config_tags(int count)
{
    QByteArray out;
    for (int k = 0; k < count; ++k)
        out += "          - {name: w" + QByteArray::number(k) + ", address: R" + QByteArray::number(200 + k)
               + ", type: uint16, access: read-write, group: slow}\n";
    return out;
}

// The simulator, the broker, a subscriber to everything under plant/ and the gateway, started by
// the first row of a table and kept running for the rows after it.
struct RunningPlant
{
    bool running()
    {
        if (gateway.running())
            return true;
        if (!sim.start({"--stations", "1", "--load", load->fileName()}))
            return fail(QByteArray("simulator: ") + sim.error_text());
        if (!broker.start())
            return fail(QByteArray("broker: ") + broker.error());
        sub = std::make_unique<Subscriber>(broker);
        if (!sub->start(QStringLiteral("plant/#")) || !gateway.start(plant_config(sim.port(), broker.url())))
            return fail("subscriber or gateway did not start");
        if (!sub->wait_for(QStringLiteral("plant/$gateway/gw-test/status"),
                           [](const Message &m) { return m.payload == "online"; }))
            return fail("the gateway did not come online: " + gateway.stderr_text());
        return true;
    }
    bool fail(const QByteArray &text)
    {
        why = text;
        return false;
    }

    const decltype(text_file(QByteArray())) load = text_file(boiler_registers());
    SimProcess sim;
    Broker broker;
    std::unique_ptr<Subscriber> sub;
    GatewayProcess gateway;
    QByteArray why;
};

}  // namespace

class GatewayWritesTest : public QObject
{
    Q_OBJECT

private slots:
    void a_retained_set_is_never_written();
    void a_set_kept_for_the_session_is_never_written();
    void a_write_flood_takes_turns_with_the_polls();
    void a_link_keeps_64_writes_waiting_at_most();
    void a_value_not_read_in_time_turns_stale();
    void results_echo_the_id_and_quote_little_data();
    void results_echo_the_id_and_quote_little();
    void a_rounded_write_says_what_it_stored_data();
    void a_rounded_write_says_what_it_stored();
    void only_the_gateway_that_owns_a_tag_answers();
};

void GatewayWritesTest::a_retained_set_is_never_written()
{
    const auto load = text_file(boiler_registers());
    SimProcess sim;
    QVERIFY2(sim.start({"--stations", "1", "--load", load->fileName(), "--trace"}), sim.error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    // A session of its own: what is published while the broker is away and back is kept for it.
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#"), QStringLiteral("writes-sub"), true));
    QVERIFY(publish(broker, count_set, "{\"value\": 9, \"id\": \"old-1\"}", true));
    GatewayProcess gateway;
    const QByteArray config = plant_config(sim.port(), broker.url());
    // Each subscribe brings the retained /set again: at the start, after a restart, and after the
    // broker (which keeps it, with its sessions) is stopped and started again.
    for (const char *when : {"start", "restart", "broker back"}) {
        const size_t results_before = sub.on(count_result).size();
        if (QByteArray(when) == "broker back") {
            QVERIFY(broker.stop());
            QVERIFY2(broker.start(broker.port()), broker.error());  // the subscriber comes back by itself
        } else {
            if (gateway.running())
                QCOMPARE(gateway.stop(), 0);
            QVERIFY(gateway.start(config));
        }
        QVERIFY2(wait_until([&] { return sub.on(count_result).size() > results_before; }),
                 qPrintable(QString::fromLatin1(when) + QLatin1Char(' ') + gateway.stderr_text()));
        const Message result = sub.on(count_result).back();
        QVERIFY2(!result.json().value(QLatin1String("ok")).toBool(true), result.payload.constData());
        QVERIFY2(error_of(result).contains(QLatin1String("retained")), result.payload.constData());
        QCOMPARE(result.json().value(QLatin1String("id")).toString(), QStringLiteral("old-1"));
        QVERIFY(any_polled(sim, sim.stderr_text().size()));
        QVERIFY2(!QString::fromLatin1(sim.stderr_text()).contains(write_frame), when);
    }
    // Still 65535, never 9.
    QVERIFY(sub.wait_for(QStringLiteral("plant/boiler/count"),
                         [](const Message &m) { return m.payload.startsWith("{\"value\":65535,"); }));
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim.stop());
}

void GatewayWritesTest::a_set_kept_for_the_session_is_never_written()
{
    const auto load = text_file(boiler_registers());
    SimProcess sim;
    QVERIFY2(sim.start({"--stations", "1", "--load", load->fileName(), "--trace"}), sim.error_text());
    // The broker keeps QoS 0 messages for a session that is away, as a plant's may.
    Broker broker;
    QVERIFY2(broker.start(0, "queue_qos0_messages true\n"), broker.error());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#")));
    const QByteArray config = plant_config(sim.port(), broker.url());
    GatewayProcess gateway;
    QVERIFY(gateway.start(config));
    QVERIFY(wait_until([&] { return broker.saw_subscribe("gw-test"); }));
    QVERIFY(sub.wait_for(QStringLiteral("plant/$gateway/gw-test/status"),
                         [](const Message &m) { return m.payload == "online"; }));
    QCOMPARE(gateway.stop(), 0);
    // While the gateway is away its session holds the write.
    QVERIFY(publish(broker, count_set, "{\"value\": 9, \"id\": \"kept-1\"}"));
    const int log_before = broker.log().size();
    QVERIFY(gateway.start(config));
    QVERIFY2(sub.wait_for(count_result, [](const Message &) { return true; }), gateway.stderr_text().constData());
    const Message result = sub.on(count_result).back();
    QVERIFY2(error_of(result).contains(QLatin1String("before the gateway subscribed")), result.payload.constData());
    QCOMPARE(result.json().value(QLatin1String("id")).toString(), QStringLiteral("kept-1"));
    // The broker did send it to the gateway's session (so the refusal is the gateway's).
    QVERIFY(broker.log().mid(log_before).contains("Sending PUBLISH to gw-test"));
    QVERIFY(any_polled(sim, sim.stderr_text().size()));
    QVERIFY2(!QString::fromLatin1(sim.stderr_text()).contains(write_frame), sim.stderr_text().constData());
    // A write sent now is current, and carried out.
    QVERIFY(publish(broker, count_set, "{\"value\": 8, \"id\": \"now-1\"}"));
    QVERIFY(sub.wait_for(count_result,
                         [](const Message &m) { return m.json().value(QLatin1String("id")).toString() == "now-1"; }));
    QVERIFY(sub.on(count_result).back().json().value(QLatin1String("ok")).toBool());
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim.stop());
}

void GatewayWritesTest::a_write_flood_takes_turns_with_the_polls()
{
    // Station 1 has four writable tags, polled once a minute; station 2 a counter, polled every
    // 1 ms. Every reply comes 5 ms late, so the counter's poll frame is due whenever the link is
    // free: a write and its read back, then a poll frame, while both wait.
    constexpr int tags_written = 4;
    constexpr int writes_each = 500;
    const quint16 sim_port = free_loopback_port();
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    PlantOptions options;
    options.period_ms = 1;
    options.timeout_ms = 1000;
    options.tags = sim_config_tags(tags_written);
    options.extra_stations = "      - station: 2\n"
                             "        name: pump\n"
                             "        tags:\n"
                             "          - {name: strokes, address: R100, type: uint16, "
                             "sim: {counter: {step: 1, period_ms: 10}}}\n";
    QByteArray config = plant_config(sim_port, broker.url(), options);
    config.replace("groups:\n  fast: 1\n", "groups:\n  fast: 1\n  slow: 60000\n");
    const auto tag_map = text_file(config);
    SimProcess sim;
    QVERIFY2(sim.start({"--tcp", QStringLiteral("127.0.0.1:%1").arg(sim_port), "--tags", tag_map->fileName(), "--fault",
                        "delay:5", "--trace"}),
             sim.error_text());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#")));
    GatewayProcess gateway;
    QVERIFY(gateway.start(config));
    QVERIFY2(sub.wait_for(QStringLiteral("plant/pump/strokes"),
                          [](const Message &m) { return m.json().value(QLatin1String("quality")) == "good"; }),
             gateway.stderr_text().constData());

    // 2000 writes, 500 a tag, each with an id of its own, all at once.
    std::vector<std::unique_ptr<QProcess>> publishers;
    std::vector<std::unique_ptr<QTemporaryFile>> files;
    for (int k = 0; k < tags_written; ++k) {
        QByteArray lines;
        for (int i = 0; i < writes_each; ++i)
            lines += "{\"value\": " + QByteArray::number(i) + ", \"id\": " + QByteArray::number(k * 1000 + i) + "}\n";
        files.push_back(text_file(lines));
        auto pub = std::make_unique<QProcess>();
        pub->setStandardInputFile(files.back()->fileName());
        pub->start(QStringLiteral("mosquitto_pub"), {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-q", "1",
                                                     "-t", QStringLiteral("plant/boiler/w%1/set").arg(k), "-l"});
        publishers.push_back(std::move(pub));
    }
    for (auto &pub : publishers) {
        QVERIFY(pub->waitForFinished(mqtt_wait_ms));
        QCOMPARE(pub->exitCode(), 0);
    }
    const auto results = [&] {
        std::vector<Message> out;
        for (const Message &m : sub.messages())
            if (m.topic.endsWith(QLatin1String("/set/result")))
                out.push_back(m);
        return out;
    };
    QVERIFY2(wait_until([&] { return results().size() >= size_t(tags_written * writes_each); }),
             qPrintable(
                 QStringLiteral("%1 results; %2").arg(results().size()).arg(QString::fromUtf8(gateway.stderr_text()))));

    // Each write is answered once: written, or taken over by a later one to its tag.
    std::map<int, QJsonObject> answered;
    for (const Message &m : results()) {
        const QJsonObject o = m.json();
        const int id = o.value(QLatin1String("id")).toInt(-1);
        QVERIFY2(answered.find(id) == answered.end(), m.payload.constData());
        answered[id] = o;
        QVERIFY2(o.value(QLatin1String("ok")).toBool() || error_of(m).contains(QLatin1String("later write")),
                 m.payload.constData());
    }
    QCOMPARE(answered.size(), size_t(tags_written * writes_each));
    for (int k = 0; k < tags_written; ++k) {
        // The last write to each tag is never taken over: it is written, and read back.
        QVERIFY2(answered[k * 1000 + writes_each - 1].value(QLatin1String("ok")).toBool(),
                 qPrintable(QString::number(k)));
        QVERIFY(sub.wait_for(QStringLiteral("plant/boiler/w%1").arg(k), [](const Message &m) {
            return m.payload.startsWith("{\"value\":" + QByteArray::number(writes_each - 1) + ",");
        }));
    }

    // In the trace: between two writes, the read back and at least one poll of the counter.
    int writes_sent = 0;
    int reads_since_write = -1;  // before the first write
    int polls_since_write = 0;
    for (const QByteArray &line : sim.stderr_text().split('\n')) {
        if (!line.contains(" rx <STX>"))
            continue;
        if (QString::fromLatin1(line).contains(write_frame)) {
            QVERIFY2(reads_since_write < 0 || (reads_since_write >= 2 && polls_since_write >= 1), line.constData());
            reads_since_write = 0;
            polls_since_write = 0;
            ++writes_sent;
        } else if (reads_since_write >= 0) {
            ++reads_since_write;
            if (line.contains(" rx <STX>02"))
                ++polls_since_write;
        }
    }
    QVERIFY(writes_sent >= tags_written);
    // Writes one after another, each sent when the one before is answered, go 100 ms apart at
    // the soonest: six take 500 ms at least, by the test's clock.
    QElapsedTimer one_by_one;
    one_by_one.start();
    for (int i = 0; i < 6; ++i) {
        const QByteArray id = "\"apart-" + QByteArray::number(i) + "\"";
        QVERIFY(publish(broker, QStringLiteral("plant/boiler/w0/set"), "{\"value\": 1, \"id\": " + id + "}"));
        QVERIFY(sub.wait_for(QStringLiteral("plant/boiler/w0/set/result"),
                             [&](const Message &m) { return m.payload.endsWith(",\"id\":" + id + "}"); }));
    }
    QVERIFY2(one_by_one.elapsed() >= 500, qPrintable(QString::number(one_by_one.elapsed())));
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim.stop());
}

void GatewayWritesTest::a_link_keeps_64_writes_waiting_at_most()
{
    // 70 writable tags; every reply takes 2 s, so the link takes one write in 2 s while the 70
    // writes come: more than 64 would wait, and the ones past 64 are refused. The writes still
    // waiting when the gateway stops are answered so.
    constexpr int tag_count = 70;
    const quint16 sim_port = free_loopback_port();
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    PlantOptions options;
    options.timeout_ms = 4000;
    options.tags = sim_config_tags(tag_count);
    QByteArray config = plant_config(sim_port, broker.url(), options);
    config.replace("groups:\n", "groups:\n  slow: 60000\n");
    const auto tag_map = text_file(config);
    SimProcess sim;
    QVERIFY2(sim.start({"--tcp", QStringLiteral("127.0.0.1:%1").arg(sim_port), "--tags", tag_map->fileName(), "--fault",
                        "delay:2000"}),
             sim.error_text());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#")));
    GatewayProcess gateway;
    QVERIFY(gateway.start(config));
    QVERIFY(wait_until([&] { return broker.saw_subscribe("gw-test"); }));
    QVERIFY(sub.wait_for(QStringLiteral("plant/$gateway/gw-test/status"),
                         [](const Message &m) { return m.payload == "online"; }));
    QVERIFY(
        sub.wait_for(QStringLiteral("plant/boiler/w0"), [](const Message &m) { return m.payload.contains("good"); }));
    for (int k = 0; k < tag_count; ++k)
        QVERIFY(publish(broker, QStringLiteral("plant/boiler/w%1/set").arg(k),
                        "{\"value\": 1, \"id\": " + QByteArray::number(k) + "}"));
    const auto answered = [&](const QString &word) {
        int count = 0;
        for (const Message &m : sub.messages())
            if (m.topic.endsWith(QLatin1String("/set/result")) && error_of(m).contains(word))
                ++count;
        return count;
    };
    QVERIFY2(wait_until([&] { return answered(QStringLiteral("writes to other tags wait")) >= 1; }),
             gateway.stderr_text().constData());
    QCOMPARE(gateway.stop(), 0);
    // Each write answered once: refused, stopped, or written.
    QSet<int> ids;
    int results = 0;
    for (const Message &m : sub.messages()) {
        if (!m.topic.endsWith(QLatin1String("/set/result")))
            continue;
        ++results;
        ids.insert(m.json().value(QLatin1String("id")).toInt(-1));
        QVERIFY2(m.json().value(QLatin1String("ok")).toBool() || error_of(m).contains(QLatin1String("wait on the link"))
                     || error_of(m).contains(QLatin1String("gateway stopped")),
                 m.payload.constData());
    }
    QCOMPARE(results, tag_count);
    QCOMPARE(ids.size(), tag_count);
    QVERIFY(answered(QStringLiteral("gateway stopped")) >= 1);
    QVERIFY(sim.stop());
}

void GatewayWritesTest::a_value_not_read_in_time_turns_stale()
{
    // Four stations on one link, each reply 200 ms late: a station is read once in some 800 ms,
    // later than its 20 ms period allows (2 periods and the 500 ms time-out: 540 ms).
    const quint16 sim_port = free_loopback_port();
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    PlantOptions options;
    options.period_ms = 20;
    options.timeout_ms = 500;
    options.tags = "          - {name: count, address: R114, type: uint16}\n";
    for (int s = 2; s <= 4; ++s)
        options.extra_stations += "      - station: " + QByteArray::number(s) + "\n        name: s"
                                  + QByteArray::number(s) + "\n        tags:\n"
                                  + "          - {name: count, address: R114, type: uint16}\n";
    const QByteArray config = plant_config(sim_port, broker.url(), options);
    const auto tag_map = text_file(config);
    SimProcess sim;
    QVERIFY2(sim.start({"--tcp", QStringLiteral("127.0.0.1:%1").arg(sim_port), "--tags", tag_map->fileName(), "--fault",
                        "delay:200"}),
             sim.error_text());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#")));
    GatewayProcess gateway;
    QVERIFY(gateway.start(config));
    // Good, then stale for being late (0x30030002, the link up), then good again when read.
    const QString topic = QStringLiteral("plant/boiler/count");
    const auto quality_is = [](const Message &m, const char *q, int status) {
        const QJsonObject o = m.json();
        return o.value(QLatin1String("quality")).toString() == QLatin1String(q)
               && o.value(QLatin1String("status")).toInt(-1) == status;
    };
    QVERIFY2(wait_until([&] {
                 const std::vector<Message> values = sub.on(topic);
                 bool good = false, late = false;
                 for (const Message &m : values) {
                     if (quality_is(m, "good", 0) && late)
                         return true;
                     good = good || quality_is(m, "good", 0);
                     late = late || (good && quality_is(m, "stale", 805502978));
                 }
                 return false;
             }),
             gateway.stderr_text().constData());
    QCOMPARE(gateway.stop(), 0);
    QVERIFY(sim.stop());
}

void GatewayWritesTest::results_echo_the_id_and_quote_little_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("id");     // the result's "id" as JSON text; empty: none
    QTest::addColumn<QString>("error");     // a word of the error
    QTest::newRow("id of text, written") << QByteArray("{\"value\": 3, \"id\": \"hmi-42\"}") << true << QByteArray("\"hmi-42\"") << "";
    QTest::newRow("id of a number, refused") << QByteArray("{\"value\": -1, \"id\": 77}") << false << QByteArray("77") << "outside";
    QTest::newRow("no id") << QByteArray("{\"value\": 4}") << true << QByteArray() << "";
    QTest::newRow("id of neither") << QByteArray("{\"value\": 4, \"id\": [1]}") << false << QByteArray() << "string or a number";
    QTest::newRow("1 MB of text, unread") << QByteArray(1 << 20, '7') << false << QByteArray() << "1048576 bytes";
    QTest::newRow("4000 characters of text, cut") << QByteArray(4000, 'x') << false << QByteArray() << "characters)";
    QTest::newRow("control characters, escaped") << QByteArray("\x01\x02 no\x7f") << false << QByteArray() << "not a number";
    QTest::newRow("empty: no value") << QByteArray() << false << QByteArray() << "empty";
    // clang-format on
}

void GatewayWritesTest::results_echo_the_id_and_quote_little()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, ok);
    QFETCH(QByteArray, id);
    QFETCH(QString, error);
    static RunningPlant plant;
    QVERIFY2(plant.running(), plant.why.constData());
    Broker &broker = plant.broker;
    Subscriber *sub = plant.sub.get();
    GatewayProcess &gateway = plant.gateway;
    const size_t before = sub->on(count_result).size();
    QVERIFY(publish(broker, count_set, payload));
    QVERIFY2(wait_until([&] { return sub->on(count_result).size() > before; }), gateway.stderr_text().constData());
    const Message result = sub->on(count_result).back();
    QVERIFY2(result.payload.size() < 600, qPrintable(QStringLiteral("%1 bytes").arg(result.payload.size())));
    QVERIFY2(!result.json().isEmpty(), result.payload.constData());
    QCOMPARE(result.json().value(QLatin1String("ok")).toBool(), ok);
    const int at = result.payload.indexOf(",\"id\":");
    QCOMPARE(at < 0 ? QByteArray() : result.payload.mid(at + 6).chopped(1), id);
    QVERIFY2(error_of(result).contains(error), result.payload.constData());
    // Each of these is refused before anything goes to the PLC, and says so.
    if (!ok)
        QVERIFY2(error_of(result).endsWith(QLatin1String(": nothing was sent")), result.payload.constData());
}

void GatewayWritesTest::a_rounded_write_says_what_it_stored_data()
{
    // clang-format off
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("stored");  // the result's "stored" as JSON text; empty: none
    // level is int16 with scale 0.1 and offset -5: 21.37 is raw 263.7, written as 264, that is 21.4.
    QTest::newRow("rounded to the tag's step") << "level" << QByteArray("21.37") << QByteArray("21.4");
    QTest::newRow("a value the tag holds") << "level" << QByteArray("21.4") << QByteArray();
    QTest::newRow("an integer") << "count" << QByteArray("{\"value\": 9}") << QByteArray();
    // clang-format on
}

// As krelt's --verify does: a write that cannot store the value asked for says what it stored.
void GatewayWritesTest::a_rounded_write_says_what_it_stored()
{
    QFETCH(QString, tag);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, stored);
    static RunningPlant plant;
    QVERIFY2(plant.running(), plant.why.constData());
    Broker &broker = plant.broker;
    Subscriber *sub = plant.sub.get();
    GatewayProcess &gateway = plant.gateway;
    const QString result_topic = QStringLiteral("plant/boiler/%1/set/result").arg(tag);
    const size_t before = sub->on(result_topic).size();
    QVERIFY(publish(broker, QStringLiteral("plant/boiler/%1/set").arg(tag), payload));
    QVERIFY2(wait_until([&] { return sub->on(result_topic).size() > before; }), gateway.stderr_text().constData());
    const Message result = sub->on(result_topic).back();
    QVERIFY2(result.json().value(QLatin1String("ok")).toBool(), result.payload.constData());
    const int at = result.payload.indexOf(",\"stored\":");
    QCOMPARE(at < 0 ? QByteArray() : result.payload.mid(at + 10).chopped(1), stored);
}

void GatewayWritesTest::only_the_gateway_that_owns_a_tag_answers()
{
    const auto load = text_file(boiler_registers());
    SimProcess sim_a, sim_b;
    QVERIFY2(sim_a.start({"--stations", "1", "--load", load->fileName(), "--trace"}), sim_a.error_text());
    QVERIFY2(sim_b.start({"--stations", "2", "--trace"}), sim_b.error_text());
    Broker broker;
    QVERIFY2(broker.start(), broker.error());
    Subscriber sub(broker);
    QVERIFY(sub.start(QStringLiteral("plant/#")));
    // One prefix; gateway a has the boiler, gateway b the pump, each under a client id of its own.
    PlantOptions a, b;
    a.client_id = QStringLiteral("gw-a");
    b.client_id = QStringLiteral("gw-b");
    QByteArray config_b = plant_config(sim_b.port(), broker.url(), b);
    const int boiler_at = config_b.indexOf("      - station: 1\n");
    const int boiler_end = config_b.indexOf("mqtt:\n");
    config_b.replace(boiler_at, boiler_end - boiler_at,
                     "      - station: 2\n        name: pump\n        tags:\n"
                     "          - {name: speed, address: R100, type: uint16, access: read-write}\n");
    GatewayProcess gateway_a, gateway_b;
    QVERIFY(gateway_a.start(plant_config(sim_a.port(), broker.url(), a)));
    QVERIFY(gateway_b.start(config_b));
    QVERIFY(sub.wait_for(QStringLiteral("plant/$gateway/gw-a/status"),
                         [](const Message &m) { return m.payload == "online"; }));
    QVERIFY(sub.wait_for(QStringLiteral("plant/$gateway/gw-b/status"),
                         [](const Message &m) { return m.payload == "online"; }));
    QVERIFY(wait_until([&] { return broker.saw_subscribe("gw-a") && broker.saw_subscribe("gw-b"); }));
    // A write to a's tag, one to a tag of no one's, then one to b's: when b's result is in, b has
    // read the first two (each gateway takes its messages in order, and publishes in order).
    QVERIFY(publish(broker, count_set, "{\"value\": 9, \"id\": 1}"));
    QVERIFY(publish(broker, QStringLiteral("plant/nobody/nothing/set"), "{\"value\": 9, \"id\": 2}"));
    QVERIFY(publish(broker, QStringLiteral("plant/pump/speed/set"), "{\"value\": 5, \"id\": 3}"));
    QVERIFY2(sub.wait_for(QStringLiteral("plant/pump/speed/set/result"), [](const Message &) { return true; }),
             gateway_b.stderr_text().constData());
    QVERIFY(sub.wait_for(count_result, [](const Message &) { return true; }));
    QCOMPARE(sub.on(count_result).size(), size_t(1));
    QVERIFY(sub.on(count_result).front().json().value(QLatin1String("ok")).toBool());
    QVERIFY(sub.on(QStringLiteral("plant/nobody/nothing/set/result")).empty());
    // And each write reached its own PLC alone.
    QVERIFY(sim_a.stderr_text().contains("rx <STX>0147"));
    QVERIFY(sim_b.stderr_text().contains("rx <STX>0247"));
    QVERIFY(!sim_b.stderr_text().contains("rx <STX>0147"));
    QCOMPARE(gateway_a.stop(), 0);
    QCOMPARE(gateway_b.stop(), 0);
    QVERIFY(sim_a.stop());
    QVERIFY(sim_b.stop());
}

QTEST_GUILESS_MAIN(GatewayWritesTest)
#include "gateway_writes_test.moc"
