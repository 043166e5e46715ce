// SPDX-License-Identifier: Apache-2.0
// krelt-gateway against a real broker and a real krelt-sim: every tag's value arrives typed and
// scaled, a value changed in the simulator arrives, retained values wait for a late subscriber,
// and writes through /set are checked before anything reaches the PLC.
#include "tests/gateway/mqtt_fixtures.h"
#include "tests/gateway/plant_config.h"
#include "tests/support_common/sim_process.h"

#include <QJsonValue>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <memory>

using namespace krelt::test;

namespace {

// A write frame in the simulator's trace: station 01, command 42, 45 or 47.
const QRegularExpression write_frame(QStringLiteral("rx <STX>01(42|45|47)"));

// Sets registers of the simulator's station 1 with krelt, a client of its own.
bool set_in_sim(const SimProcess &sim, const QStringList &write_args)
{
    QProcess krelt;
    krelt.start(QStringLiteral(KRELT_CLI_PATH),
                QStringList{QStringLiteral("--tcp"), QStringLiteral("%1:%2").arg(sim.host()).arg(sim.port()),
                            QStringLiteral("write")}
                    + write_args);
    // waitForFinished() is false when the program cannot be started or runs past mqtt_wait_ms, so
    // the exit code is looked at only once the process has ended. The caller gets one bool for all
    // of these failures.
    return krelt.waitForFinished(mqtt_wait_ms) && krelt.exitCode() == 0;
}

}  // namespace

// One simulator, broker, subscriber and gateway serve the whole class: initTestCase() starts them
// and cleanupTestCase() stops them. Qt Test runs the slots in the order they are declared, and the
// order matters here. The table of initial values is checked first, the change test then puts back
// what it changed, and the /set rows come last because they leave new values in several tags.
class GatewayValuesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void every_type_arrives_with_the_simulators_value_data();
    void every_type_arrives_with_the_simulators_value();
    void a_value_changed_in_the_simulator_arrives();
    void retained_values_wait_for_a_late_subscriber();
    void writes_through_set_data();
    void writes_through_set();

private:
    QString topic(const QString &tag) const { return QStringLiteral("plant/boiler/") + tag; }

    // Declared first, so destroyed last: the temporary file is removed only after the simulator
    // object that was given its name is gone.
    std::unique_ptr<QTemporaryFile> load_;
    SimProcess sim_;
    Broker broker_;
    // A pointer because it is built on a broker that has already started, and is dropped before
    // that broker stops.
    std::unique_ptr<Subscriber> sub_;
    GatewayProcess gateway_;
};

void GatewayValuesTest::initTestCase()
{
    load_ = std::make_unique<QTemporaryFile>();
    QVERIFY(load_->open());
    load_->write(boiler_registers());
    // The simulator opens the file by name from another process, so bytes still in this object's
    // buffer would be missing from what it loads.
    load_->flush();
    // With --trace the frames appear in the simulator's stderr, which writes_through_set()
    // searches for write frames.
    QVERIFY2(sim_.start({"--stations", "1", "--load", load_->fileName(), "--trace"}), sim_.error_text());
    QVERIFY2(broker_.start(), broker_.error());
    sub_ = std::make_unique<Subscriber>(broker_);
    // Subscribed before the gateway starts, so that its first publications are seen too. The
    // filter also covers the /set/result topics.
    QVERIFY(sub_->start(QStringLiteral("plant/#")));
    QVERIFY(gateway_.start(plant_config(sim_.port(), broker_.url())));
    // The first message for "total" ends this wait, whatever its quality; the value rows wait for
    // "good" themselves.
    QVERIFY2(sub_->wait_for_any(topic(QStringLiteral("total"))), gateway_.stderr_text().constData());
}

void GatewayValuesTest::cleanupTestCase()
{
    // The gateway goes first, while its broker and simulator are still up, and has to exit with 0.
    QCOMPARE(gateway_.stop(), 0);
    sub_.reset();
    QVERIFY(broker_.stop());
    QVERIFY(sim_.stop());
}

void GatewayValuesTest::every_type_arrives_with_the_simulators_value_data()
{
    // clang-format off
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QByteArray>("value");  // the JSON text of "value", from plant_config.h's table
    QTest::addColumn<QString>("unit");
    QTest::newRow("float32 on DRC") << "temperature" << QByteArray("21.5") << QStringLiteral("°C");
    // The register holds 0xFF38, which is -200 as an int16, and -200 * 0.1 - 5 = -25. Read as
    // unsigned it would be 65336 and give a large positive level.
    QTest::newRow("int16 scaled, negative") << "level" << QByteArray("-25") << "%";
    // 65538 is 0x00010002, so the two words differ: taken in the wrong order they would give
    // 0x00020001, which is 131073.
    QTest::newRow("uint32 high-first") << "runtime" << QByteArray("65538") << "";
    // -2 is 0xFFFFFFFE, stored as FFFE and then FFFF. With the words swapped it would read as
    // -65537.
    QTest::newRow("int32 low-first, negative") << "offset" << QByteArray("-2") << "";
    QTest::newRow("uint16 top of range") << "count" << QByteArray("65535") << "";
    QTest::newRow("bool on X, set") << "running" << QByteArray("true") << "";
    QTest::newRow("bool on Y, clear") << "burner_on" << QByteArray("false") << "";
    QTest::newRow("bit 3 of a register") << "alarm" << QByteArray("true") << "";
    QTest::newRow("string, NULs end it") << "recipe" << QByteArray("\"ABCDE\"") << "";
    // The register's hex digits are the decimal digits: 0x1234 is 1234, where a plain binary read
    // would give 4660.
    QTest::newRow("bcd16") << "setpoint" << QByteArray("1234") << "";
    QTest::newRow("bcd32 low-first") << "total" << QByteArray("12345678") << "";
    // clang-format on
}

void GatewayValuesTest::every_type_arrives_with_the_simulators_value()
{
    QFETCH(QString, tag);
    QFETCH(QByteArray, value);
    QFETCH(QString, unit);
    // Messages of any other quality are passed over, so an early one does not fail the row. An
    // empty optional means that no good value came in time.
    const std::optional<Message> m = sub_->wait_for(topic(tag), [](const Message &m) {
        return m.json().value(QLatin1String("quality")).toString() == QLatin1String("good");
    });
    QVERIFY2(m, gateway_.stderr_text().constData());
    const QJsonObject o = m->json();
    // The value's JSON text as the payload has it: a number is not a string, a bool not a number.
    const QByteArray expected_value = "{\"value\":" + value + ",";
    // Comparing the raw text requires "value" to be the first key. The comma closes the number, so
    // that 21.5 does not also accept 21.57.
    QVERIFY2(m->payload.startsWith(expected_value), m->payload.constData());
    // The default of -1 makes a missing status fail instead of passing as 0.
    QCOMPARE(o.value(QLatin1String("status")).toInt(-1), 0);
    QCOMPARE(o.value(QLatin1String("unit")).toString(), unit);
    // A missing key also reads as an empty string, so the comparison above cannot tell the two
    // apart. This one requires a tag without a unit to have no "unit" key at all.
    QCOMPARE(o.contains(QLatin1String("unit")), !unit.isEmpty());
    const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    QVERIFY2(iso.match(o.value(QLatin1String("time")).toString()).hasMatch(), m->payload.constData());
}

void GatewayValuesTest::a_value_changed_in_the_simulator_arrives()
{
    // 0x0007 in R114; 0x0032 (50) in R100: 50 * 0.1 - 5 = 0.
    QVERIFY(set_in_sim(sim_, {"R114", "7"}));
    QVERIFY(set_in_sim(sim_, {"R100", "50"}));
    QVERIFY(sub_->wait_for(topic(QStringLiteral("count")),
                           [](const Message &m) { return m.payload.startsWith("{\"value\":7,"); }));
    QVERIFY(sub_->wait_for(topic(QStringLiteral("level")),
                           [](const Message &m) { return m.payload.startsWith("{\"value\":0,"); }));
    // Puts back the values that the first table expects: 65535 for count, and 0xFF38 for level,
    // which is -25 once scaled.
    QVERIFY(set_in_sim(sim_, {"R114", "65535"}));
    QVERIFY(set_in_sim(sim_, {"R100", "0xFF38"}));
    QVERIFY(sub_->wait_for(topic(QStringLiteral("count")),
                           [](const Message &m) { return m.payload.startsWith("{\"value\":65535,"); }));
}

void GatewayValuesTest::retained_values_wait_for_a_late_subscriber()
{
    Subscriber late(broker_);
    // The + stands for exactly one level, so this brings the tags' values but not
    // plant/boiler/count/set/result.
    QVERIFY(late.start(QStringLiteral("plant/boiler/+")));
    for (const char *tag : {"temperature", "level", "runtime", "offset", "count", "running", "burner_on", "alarm",
                            "recipe", "setpoint", "total"}) {
        // The broker sets the retained flag on what it had stored when the subscription was made.
        // A fresh poll result that arrives live does not have it, and so cannot pass for a stored
        // value.
        const std::optional<Message> m =
            late.wait_for(topic(QLatin1String(tag)), [](const Message &m) { return m.retained; });
        QVERIFY2(m, tag);
        QCOMPARE(m->json().value(QLatin1String("quality")).toString(), QStringLiteral("good"));
    }
    // The gateway's status is retained too.
    Subscriber status(broker_);
    QVERIFY(status.start(QStringLiteral("plant/$gateway/gw-test/status")));
    const std::optional<Message> online = status.wait_for_any(QStringLiteral("plant/$gateway/gw-test/status"));
    QVERIFY(online);
    QVERIFY(online->retained);
    QCOMPARE(online->payload, QByteArray("online"));
}

void GatewayValuesTest::writes_through_set_data()
{
    // clang-format off
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("error");      // a word of the result's error; empty: ok
    QTest::addColumn<QByteArray>("frame");   // the write frame's data in the trace; empty: none sent
    QTest::addColumn<QByteArray>("read_back");  // the value topic's value afterwards
    // (30.5 + 5) / 0.1 = 355 = 0x0163
    QTest::newRow("scaled, plain text") << "level" << QByteArray("30.5") << "" << QByteArray("0163") << QByteArray("30.5");
    QTest::newRow("bool, JSON object") << "burner_on" << QByteArray("{\"value\": true}") << "" << QByteArray("Y0005")
                                       << QByteArray("true");
    QTest::newRow("bcd16, JSON number") << "setpoint" << QByteArray("{\"value\": 4321}") << "" << QByteArray("4321")
                                        << QByteArray("4321");
    // A is 0x41 and B is 0x42. The tag held ABCDE before, so reading back just AB also shows that
    // nothing of the longer text is left visible.
    QTest::newRow("string") << "recipe" << QByteArray("{\"value\": \"AB\"}") << "" << QByteArray("4142") << QByteArray("\"AB\"");
    // Four BCD digits end at 9999, so 10000 is the first value that does not fit.
    QTest::newRow("out of range, bcd16") << "setpoint" << QByteArray("10000") << "outside" << QByteArray() << QByteArray();
    QTest::newRow("out of range, uint16") << "count" << QByteArray("-1") << "outside" << QByteArray() << QByteArray();
    QTest::newRow("wrong type, text for a number") << "level" << QByteArray("hot") << "hot" << QByteArray() << QByteArray();
    QTest::newRow("wrong type, JSON text for a bool") << "burner_on" << QByteArray("{\"value\": \"yes\"}") << "text"
                                                      << QByteArray() << QByteArray();
    QTest::newRow("wrong type, number for a string") << "recipe" << QByteArray("{\"value\": 5}") << "text" << QByteArray()
                                                     << QByteArray();
    QTest::newRow("read-only") << "alarm" << QByteArray("1") << "read-only" << QByteArray() << QByteArray();
    // clang-format on
}

void GatewayValuesTest::writes_through_set()
{
    QFETCH(QString, tag);
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, read_back);
    const QString result_topic = topic(tag) + QStringLiteral("/set/result");
    // Several rows write to the same tag, so these counts and the trace length are taken before
    // publishing. Without them, a result, value or frame left by an earlier row could satisfy this
    // one.
    const size_t results_before = sub_->on(result_topic).size();
    const size_t values_before = sub_->on(topic(tag)).size();
    const int trace_before = sim_.stderr_text().size();

    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"),
              {"-h", "127.0.0.1", "-p", QString::number(broker_.port()), "-q", "1", "-t",
               topic(tag) + QStringLiteral("/set"), "-m", QString::fromUtf8(payload)});
    // At QoS 1 mosquitto_pub ends after the broker has acknowledged the message. That says nothing
    // yet about the gateway, whose answer is waited for next.
    QVERIFY(pub.waitForFinished(mqtt_wait_ms));
    QCOMPARE(pub.exitCode(), 0);
    QVERIFY2(wait_until([&] { return sub_->on(result_topic).size() > results_before; }),
             gateway_.stderr_text().constData());
    const QJsonObject result = sub_->on(result_topic).back().json();
    QCOMPARE(result.value(QLatin1String("ok")).toBool(), error.isEmpty());
    if (!error.isEmpty()) {
        QVERIFY2(result.value(QLatin1String("error")).toString().contains(error),
                 qPrintable(result.value(QLatin1String("error")).toString()));
        // Said once, whichever check refused it.
        QVERIFY2(result.value(QLatin1String("error")).toString().count(QLatin1String("nothing was sent")) == 1,
                 qPrintable(result.value(QLatin1String("error")).toString()));
        // Two more poll frames go by: the write, had one been sent, would have gone ahead of them.
        const auto reads_since = [&] { return sim_.stderr_text().mid(trace_before).count("rx <STX>01"); };
        // A write frame to station 01 would count towards the two as well, but then the search
        // below finds it and the row still fails.
        QVERIFY(wait_until([&] { return reads_since() >= 2; }));
        const QString trace = QString::fromLatin1(sim_.stderr_text().mid(trace_before));
        QVERIFY2(!trace.contains(write_frame), qPrintable(trace));
        return;
    }
    // Taken once, without waiting: an ok result is expected only after the write frame has gone
    // out and been traced.
    const QString trace = QString::fromLatin1(sim_.stderr_text().mid(trace_before));
    const QRegularExpressionMatch sent = write_frame.match(trace);
    QVERIFY2(sent.hasMatch(), qPrintable(trace));
    // Cuts the search down to the line of the write frame. The same digits could otherwise be
    // found in a later frame, such as the reply that reads the value back.
    const int line_end = trace.indexOf(QLatin1Char('\n'), sent.capturedStart());
    QVERIFY2(trace.mid(sent.capturedStart(), line_end - sent.capturedStart()).contains(QString::fromLatin1(frame)),
             qPrintable(trace));
    // The value topic follows with the value read back.
    QVERIFY(wait_until([&] {
        const std::vector<Message> values = sub_->on(topic(tag));
        // Both conditions are needed: the newest value must match, and it must have come after the
        // write. For burner_on, a "true" from before the write would prove nothing.
        return values.size() > values_before && values.back().payload.startsWith("{\"value\":" + read_back + ",");
    }));
}

// Runs on a QCoreApplication, so no display is needed. The .moc included below carries the
// meta-object code for a Q_OBJECT class defined in a .cpp file, and the test does not link without
// it.
QTEST_GUILESS_MAIN(GatewayValuesTest)
#include "gateway_values_test.moc"
