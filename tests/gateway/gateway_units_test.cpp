// SPDX-License-Identifier: Apache-2.0
// The gateway's parts without a broker: the payload texts, when a value goes out (deadband,
// republish, quality), what a /set payload gives a tag, the topics a /set names, and a failing
// station's back-off.
#include "tags/tag.h"
#include "tags/tag_map_reader.h"
#include "tools/gateway/home_assistant_config.h"
#include "tools/gateway/link_worker.h"
#include "tools/gateway/payloads.h"
#include "tools/gateway/publish_queue.h"
#include "tools/gateway/tag_publisher.h"
#include "tools/gateway/topics.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QTest>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace krelt;
using namespace krelt::gateway;

namespace {

// Builds the tag through make_tag, so a test's tag passes the same checks as any other made there.
// The name is "t" and the access read-write in each case; scale and length are set only when the
// caller gives them.
tags::Tag tag_of(const QString &address, const QString &type, const QString &unit = QString(),
                 std::optional<double> scale = std::nullopt, int length = 0)
{
    tags::TagDefinition definition;
    definition.name = QStringLiteral("t");
    definition.address = address;
    definition.type = type;
    definition.unit = unit;
    definition.scale = scale;
    definition.access = QStringLiteral("read-write");
    // 0 stands for "no length given" and leaves the definition's own default; the tests pass 4 for
    // a string tag.
    if (length)
        definition.length = length;
    tags::TagProblem problem;
    const std::optional<tags::Tag> tag = tags::make_tag(definition, tags::default_max_points, &problem);
    // QVERIFY works by returning from a void function, so it cannot be used in a helper that
    // returns a tag. qFatal ends the whole run and prints why make_tag refused.
    if (!tag)
        qFatal("bad tag in the test: %s", qPrintable(problem.reason));
    return *tag;
}

// The deadline handed to stop() in the tests that drain a queue and then check what was sent. Too
// short a time could cut the sending off on a slow machine and fail the checks after it.
constexpr int mqtt_wait_ms = 30000;

// Fixed and in UTC, so that the expected payloads can hold "2026-12-30T14:05:01.250Z" as a
// literal. A local time would make the text depend on the machine's time zone; the 250 ms show
// that milliseconds are printed.
const QDateTime test_time = QDateTime(QDate(2026, 12, 30), QTime(14, 5, 1, 250), Qt::UTC);

}  // namespace

// Qt Test finds the private slots by name and runs a test once for each row of the slot with the
// same name plus "_data". Renaming one of such a pair without the other parts the test from its
// rows.
class GatewayUnitsTest : public QObject
{
    Q_OBJECT

private slots:
    void value_payload_text_data();
    void value_payload_text();
    void result_payload_text_data();
    void result_payload_text();
    void when_a_value_goes_out_data();
    void when_a_value_goes_out();
    void set_payload_gives_the_tag_a_value_data();
    void set_payload_gives_the_tag_a_value();
    void set_topics_name_station_and_tag_data();
    void set_topics_name_station_and_tag();
    void a_failing_station_is_asked_less_often_up_to_a_bound_data();
    void a_failing_station_is_asked_less_often_up_to_a_bound();
    void the_publish_queue_keeps_each_threads_order_and_sends_all();
    void the_buffer_keeps_the_newest_within_its_bounds_data();
    void the_buffer_keeps_the_newest_within_its_bounds();
    void the_client_is_handed_a_window_at_a_time();
    void discovery_makes_each_tag_its_entities_data();
    void discovery_makes_each_tag_its_entities();
};

// The expected payloads are compared byte for byte, so the order of the keys and the missing
// spaces count too. An empty unit leaves the "unit" key out altogether.
void GatewayUnitsTest::value_payload_text_data()
{
    // clang-format off
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected");
    // The literal is split before the C because a \x escape takes in every hex digit that follows,
    // and C is one. \xC2\xB0 is the degree sign in UTF-8.
    QTest::newRow("float with a unit, good")
        << "float32" << QStringLiteral("°C") << QVariant(21.5) << int(Quality::Good) << 0
        << QByteArray("{\"value\":21.5,\"unit\":\"\xC2\xB0" "C\",\"time\":\"2026-12-30T14:05:01.250Z\",\"quality\":\"good\",\"status\":0,\"status_hex\":\"0x0000\"}");
    // 0x20010004 is 536936452 in decimal. The hex text has at least four digits, as 0x0000 in
    // other rows, and grows to eight here.
    QTest::newRow("bad, last good value kept, status in decimal and in hex")
        << "int16" << "" << QVariant(qint64(-3)) << int(Quality::Bad) << 0x20010004
        << QByteArray("{\"value\":-3,\"time\":\"2026-12-30T14:05:01.250Z\",\"quality\":\"bad\",\"status\":536936452,\"status_hex\":\"0x20010004\"}");
    // An invalid QVariant means that no value is known; the key stays in the payload with null, so
    // a reader finds "value" in each message.
    QTest::newRow("stale before any good value: null")
        << "uint16" << "" << QVariant() << int(Quality::Stale) << 7
        << QByteArray("{\"value\":null,\"time\":\"2026-12-30T14:05:01.250Z\",\"quality\":\"stale\",\"status\":7,\"status_hex\":\"0x0007\"}");
    // As krelt's JSON output has them (tag_json_value): texts.
    QTest::newRow("nan as krelt prints it") << "float32" << "" << QVariant(std::nan("")) << int(Quality::Good) << 0
                                            << QByteArray("{\"value\":\"nan\",\"time\":\"2026-12-30T14:05:01.250Z\",\"quality\":\"good\",\"status\":0,\"status_hex\":\"0x0000\"}");
    // -HUGE_VAL is minus infinity. JSON has no number for it, nor for nan, so both go out as
    // quoted texts.
    QTest::newRow("-inf as krelt prints it") << "float32" << "" << QVariant(-HUGE_VAL) << int(Quality::Good) << 0
                                             << QByteArray("{\"value\":\"-inf\",\"time\":\"2026-12-30T14:05:01.250Z\",\"quality\":\"good\",\"status\":0,\"status_hex\":\"0x0000\"}");
    // 0xFEDCBA9876543210, above the int64s: its digits, not a wrapped negative.
    QTest::newRow("uint64 above the int64s") << "uint64" << "" << QVariant(quint64(18364758544493064720ULL)) << int(Quality::Good) << 0
                                             << QByteArray("{\"value\":18364758544493064720,\"time\":\"2026-12-30T14:05:01.250Z\",\"quality\":\"good\",\"status\":0,\"status_hex\":\"0x0000\"}");
    QTest::newRow("bool") << "bool" << "" << QVariant(true) << int(Quality::Good) << 0
                          << QByteArray("{\"value\":true,\"time\":\"2026-12-30T14:05:01.250Z\",\"quality\":\"good\",\"status\":0,\"status_hex\":\"0x0000\"}");
    QTest::newRow("string with a quote and a backslash")
        << "string" << "" << QVariant(QStringLiteral("a\"b\\")) << int(Quality::Good) << 0
        << QByteArray("{\"value\":\"a\\\"b\\\\\",\"time\":\"2026-12-30T14:05:01.250Z\",\"quality\":\"good\",\"status\":0,\"status_hex\":\"0x0000\"}");
    // clang-format on
}

void GatewayUnitsTest::value_payload_text()
{
    QFETCH(QString, type);
    QFETCH(QString, unit);
    QFETCH(QVariant, value);
    QFETCH(int, quality);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);
    // The address has to suit the type, or make_tag refuses the definition and tag_of ends the
    // run. A row with a new type needs a look here too.
    const QString address = type == QLatin1String("float32") ? QStringLiteral("DRC200")
                            : type == QLatin1String("bool")  ? QStringLiteral("X3")
                                                             : QStringLiteral("R100");
    const tags::Tag tag = tag_of(address, type, unit, std::nullopt, type == QLatin1String("string") ? 4 : 0);
    // The table holds the quality as an int, which QFETCH takes without a registered metatype; it
    // is cast back here.
    QCOMPARE(value_payload(tag, value, test_time, Quality(quality), status), expected);
}

// The payload column is the write that is being answered: write_id takes the id out of it and
// result_payload puts it last in the answer. Without an id the key is absent, and "error" is there
// only for a failed write.
void GatewayUnitsTest::result_payload_text_data()
{
    // clang-format off
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("payload");  // the write's, for its "id"
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("ok") << true << "" << QByteArray("5") << QByteArray("{\"ok\":true}");
    QTest::newRow("error escaped") << false << "no \"such\" tag" << QByteArray("5")
                                   << QByteArray("{\"ok\":false,\"error\":\"no \\\"such\\\" tag\"}");
    QTest::newRow("id text echoed") << true << "" << QByteArray("{\"value\": 5, \"id\": \"op-7\"}")
                                    << QByteArray("{\"ok\":true,\"id\":\"op-7\"}");
    // 1234567890123 does not fit 32 bits. It has to come back as the same digits, without quotes,
    // so that the sender can match it as a number.
    QTest::newRow("id number echoed") << false << "x" << QByteArray("{\"id\": 1234567890123, \"value\": 5}")
                                      << QByteArray("{\"ok\":false,\"error\":\"x\",\"id\":1234567890123}");
    QTest::newRow("id with a control character escaped") << true << "" << QByteArray("{\"id\": \"a\\u0001b\"}")
                                                         << QByteArray("{\"ok\":true,\"id\":\"a\\u0001b\"}");
    // The payload starts like an object but is broken off. That gives an answer without an id, and
    // no id error either.
    QTest::newRow("no id in plain text") << true << "" << QByteArray("{\"id\"") << QByteArray("{\"ok\":true}");
    // 300 characters kept, then "..." and the length.
    QTest::newRow("a long error cut") << false << QString(1000, QLatin1Char('e')) << QByteArray("5")
                                      << "{\"ok\":false,\"error\":\"" + QByteArray(300, 'e') + "... (1000 characters)\"}";
    // An id is cut shorter than an error: 128 characters are kept instead of 300. The number in
    // brackets is the full length before the cut.
    QTest::newRow("a long id cut") << true << "" << "{\"id\":\"" + QByteArray(1000, 'i') + "\"}"
                                   << "{\"ok\":true,\"id\":\"" + QByteArray(128, 'i') + "... (1000 characters)\"}";
    // clang-format on
}

void GatewayUnitsTest::result_payload_text()
{
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);
    QString id_error;
    QCOMPARE(result_payload(ok, error, write_id(payload, &id_error)), expected);
    // No row may report an id error: an id that is too long is cut and echoed, not refused.
    // write_id has filled this in during the comparison above, so the check has to come after it.
    QVERIFY2(id_error.isEmpty(), qPrintable(id_error));
}

void GatewayUnitsTest::when_a_value_goes_out_data()
{
    // clang-format off
    // Steps "MS=VALUE" (a good reading) or "MS=!STATUS" (a failed one); then "-" for a link
    // down, "late" for a value not read in time. Expected: one letter a step, p published or - not.
    QTest::addColumn<double>("deadband");
    QTest::addColumn<int>("republish_ms");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no deadband: any change") << 0.0 << 60000 << "0=5 10=5 20=6 30=6 40=5" << "p-p-p";
    // 10 goes out. 10.3 is 0.3 from it and is held; 10.6 is 0.6 from it and goes. 10.2 is 0.4 from
    // 10.6, held; 11.2 is 0.6 from 10.6, sent; 10.8 is 0.4 from 11.2, held. Counting from the last
    // reading instead would send 10.8 differently only by luck, but would also let a slow drift
    // pass unseen.
    QTest::newRow("deadband 0.5: moves over it count from the last published")
        << 0.5 << 60000 << "0=10 100=10.3 200=10.6 300=10.2 400=11.2 500=10.8" << "p-p-p-";
    // The time counts from the last message sent. 999 is 1 ms short and 1000 is exactly due; that
    // message restarts the count, so 1500 is held and 2000 is due again.
    QTest::newRow("republish when due, even unchanged") << 0.0 << 1000 << "0=1 500=1 999=1 1000=1 1500=1 2000=1"
                                                         << "p--p-p";
    // The second failure repeats the status and is held; the third has another status and goes
    // out. The 3 at 40 equals the last good value, yet it is sent because the quality changed
    // back.
    QTest::newRow("bad once per status, good again at once")
        << 0.0 << 60000 << "0=3 10=!536936452 20=!536936452 30=!536936451 40=3 50=3" << "pp-pp-";
    // The 3 read after the outage is unchanged but goes out at once, since the last message said
    // stale. The next outage is then reported anew.
    QTest::newRow("stale once per outage") << 0.0 << 60000 << "0=3 10=- 20=- 30=3 40=-" << "pp-pp";
    QTest::newRow("late: stale once, good again when read") << 0.0 << 60000 << "0=3 10=late 20=late 30=3 40=3 50=late"
                                                            << "pp-p-p";
    // At 20 the last message already says bad, so being late adds nothing. After the good reading
    // at 30 a late value is stale news again and is sent.
    QTest::newRow("late: a bad value stays bad") << 0.0 << 60000 << "0=3 10=!536936452 20=late 30=3 40=late" << "pp-pp";
    // clang-format on
}

// One publisher lives through all the steps of a row, because each decision depends on what it
// sent before. Time is passed in as a number, so no step has to wait.
void GatewayUnitsTest::when_a_value_goes_out()
{
    QFETCH(double, deadband);
    QFETCH(int, republish_ms);
    QFETCH(QString, steps);
    QFETCH(QString, expected);
    // The readings handed over below are already scaled: 10.3 goes in and "10.3" is expected in
    // the payload. The scale of 0.1 does not multiply them again.
    tags::Tag tag = tag_of(QStringLiteral("R100"), QStringLiteral("int16"), QString(), 0.1);
    tag.deadband = deadband;
    TagPublisher publisher(tag, QStringLiteral("p/s/t"), republish_ms);
    QString got;
    // What a bad message still has to carry. The rows with a failed reading begin with a good one,
    // so this is set by the time it is compared.
    QVariant last_good;
    for (const QString &step : steps.split(QLatin1Char(' '))) {
        const qint64 at = step.section(QLatin1Char('='), 0, 0).toLongLong();
        // Everything after the first '=' is taken, so the marks "-" and "!" stay in the text for
        // the choice below.
        const QString what = step.section(QLatin1Char('='), 1);
        std::optional<QByteArray> payload;
        // The whole text is compared, so a negative number such as "-3" would still fall through
        // to the last branch as a good reading.
        if (what == QLatin1String("-")) {
            // A link that is down gives status 805502977, which is 0x30030001, one below the
            // status of a late value. Readers can tell the two kinds of stale apart by it.
            payload = publisher.link_down(at, test_time);
            if (payload)
                QVERIFY2(payload->contains("\"quality\":\"stale\",\"status\":805502977"), payload->constData());
        } else if (what == QLatin1String("late")) {
            payload = publisher.late(at, test_time);
            if (payload)  // 0x30030002
                QVERIFY2(payload->contains("\"quality\":\"stale\",\"status\":805502978"), payload->constData());
        } else if (what.startsWith(QLatin1Char('!'))) {
            // A failed reading has no value and a status other than 0; the value in the message
            // must therefore come from what the publisher kept.
            payload = publisher.reading(tags::Reading{QVariant(), what.mid(1).toInt()}, at, test_time);
            if (payload) {
                QVERIFY2(payload->contains("\"quality\":\"bad\",\"status\":" + what.mid(1).toLatin1()),
                         payload->constData());
                // The last good value stays in the message.
                QVERIFY2(payload->startsWith("{\"value\":" + last_good.toString().toLatin1() + ","),
                         payload->constData());
            }
        } else {
            // Kept as a double and turned back into text for the comparison, so 3 gives "3" and
            // matches the number in the payload.
            last_good = what.toDouble();
            payload = publisher.reading(tags::Reading{QVariant(what.toDouble()), 0}, at, test_time);
            if (payload)
                QVERIFY2(payload->startsWith("{\"value\":" + what.toLatin1() + ","), payload->constData());
        }
        // A letter is added for a held value too, so the position of a wrong letter in the result
        // names the step that went wrong.
        got += payload ? QLatin1Char('p') : QLatin1Char('-');
    }
    QCOMPARE(got, expected);
}

// The type of the expected QVariant matters as well as its value: qint64 for whole numbers, double
// for a float tag, bool and QString for the others.
void GatewayUnitsTest::set_payload_gives_the_tag_a_value_data()
{
    // clang-format off
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QVariant>("expected");  // invalid: refused
    QTest::newRow("plain number") << "R100" << "int16" << QByteArray("-12") << QVariant(qint64(-12));
    // Plain text may be hex: 0x10 gives 16.
    QTest::newRow("plain hex") << "R100" << "uint16" << QByteArray("0x10") << QVariant(qint64(16));
    QTest::newRow("JSON integer") << "R100" << "uint16" << QByteArray("{\"value\": 7}") << QVariant(qint64(7));
    QTest::newRow("JSON fraction on a float") << "DRC200" << "float32" << QByteArray("{\"value\": 2.25}") << QVariant(2.25);
    QTest::newRow("plain true") << "Y5" << "bool" << QByteArray("true") << QVariant(true);
    QTest::newRow("JSON 0 on a bool") << "Y5" << "bool" << QByteArray("{\"value\": 0}") << QVariant(false);
    // 0 stands for false, but a number other than 0 is not simply taken as true: 2 is refused.
    QTest::newRow("JSON 2 on a bool") << "Y5" << "bool" << QByteArray("{\"value\": 2}") << QVariant();
    QTest::newRow("JSON bool on a number") << "R100" << "uint16" << QByteArray("{\"value\": true}") << QVariant();
    // A JSON value has to have the tag's own kind. The text "5" is not turned into a number, and
    // the row after this one refuses the number 5 for a string.
    QTest::newRow("JSON text on a number") << "R100" << "uint16" << QByteArray("{\"value\": \"5\"}") << QVariant();
    QTest::newRow("JSON number on a string") << "R300" << "string" << QByteArray("{\"value\": 5}") << QVariant();
    QTest::newRow("JSON text on a string") << "R300" << "string" << QByteArray("{\"value\": \"AB\"}") << QVariant(QStringLiteral("AB"));
    QTest::newRow("object without value") << "R100" << "uint16" << QByteArray("{\"v\": 1}") << QVariant();
    QTest::newRow("broken JSON") << "R100" << "uint16" << QByteArray("{\"value\": ") << QVariant();
    // Null is refused instead of being written as 0.
    QTest::newRow("JSON null") << "R100" << "uint16" << QByteArray("{\"value\": null}") << QVariant();
    QTest::newRow("a word for a number") << "R100" << "uint16" << QByteArray("hot") << QVariant();
    // clang-format on
}

void GatewayUnitsTest::set_payload_gives_the_tag_a_value()
{
    QFETCH(QString, address);
    QFETCH(QString, type);
    QFETCH(QByteArray, payload);
    QFETCH(QVariant, expected);
    const tags::Tag tag = tag_of(address, type, QString(), std::nullopt, type == QLatin1String("string") ? 4 : 0);
    QString error;
    const std::optional<QVariant> got = write_value(tag, payload, &error);
    // Checks both ways: a value where a refusal was expected fails, and so does the reverse. After
    // it, got and expected are either both there or both missing.
    QCOMPARE(got.has_value(), expected.isValid());
    if (!got) {
        // A refusal must give a reason.
        QVERIFY(!error.isEmpty());
        return;
    }
    QCOMPARE(got->toString(), expected.toString());
    // The texts alone would match for an int 7 and a qint64 7, or even for the text "7", so the
    // type is compared separately.
    QCOMPARE(got->userType(), expected.userType());
}

void GatewayUnitsTest::set_topics_name_station_and_tag_data()
{
    // clang-format off
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("target");  // "STATION/TAG", empty: no write
    QTest::newRow("a write") << "site/a/boiler/level/set" << "boiler/level";
    QTest::newRow("its result") << "site/a/boiler/level/set/result" << "";
    QTest::newRow("a value") << "site/a/boiler/level" << "";
    QTest::newRow("another prefix") << "site/b/boiler/level/set" << "";
    // "site/ab" begins with the characters of "site/a", so comparing the start of the text is not
    // enough: the prefix must end where a level ends.
    QTest::newRow("prefix only as a start of a level") << "site/ab/boiler/level/set" << "";
    QTest::newRow("too deep") << "site/a/x/boiler/level/set" << "";
    // clang-format on
}

void GatewayUnitsTest::set_topics_name_station_and_tag()
{
    QFETCH(QString, topic);
    QFETCH(QString, target);
    Topics topics{QStringLiteral("site/a"), QStringLiteral("gw")};
    // In MQTT each + stands for exactly one level. The filter thus takes in a station and a tag,
    // but not the deeper ".../set/result" on which the answers go, nor the status topic below.
    QCOMPARE(topics.set_filter(), QStringLiteral("site/a/+/+/set"));
    QCOMPARE(topics.status(), QStringLiteral("site/a/$gateway/gw/status"));
    const std::optional<Topics::SetTarget> got = topics.parse_set(topic);
    // A topic that names no write becomes an empty text here, as the table has it.
    QCOMPARE(got ? got->station + QLatin1Char('/') + got->tag : QString(), target);
}

// The interval doubles with each failure in a row: 200 ms becomes 400 after one and 200 * 8 = 1600
// after three.
void GatewayUnitsTest::a_failing_station_is_asked_less_often_up_to_a_bound_data()
{
    // clang-format off
    QTest::addColumn<int>("period_ms");
    QTest::addColumn<int>("fails");
    QTest::addColumn<int>("interval_ms");
    QTest::newRow("first failure: twice its period") << 200 << 1 << 400;
    QTest::newRow("third: eight times") << 200 << 3 << 1600;
    // Ten doublings would give 204800 ms; the bound makes it 5000.
    QTest::newRow("bounded at 5 s") << 200 << 10 << 5000;
    // The bound does not shorten a period that is already longer than 5 s: a failing station must
    // not be asked more often than a working one. Nor is such a period doubled.
    QTest::newRow("a long period is its own bound") << 10000 << 4 << 10000;
    QTest::newRow("no failure: its period") << 250 << 0 << 250;
    // clang-format on
}

void GatewayUnitsTest::a_failing_station_is_asked_less_often_up_to_a_bound()
{
    QFETCH(int, period_ms);
    QFETCH(int, fails);
    QFETCH(int, interval_ms);
    QCOMPARE(backoff_interval_ms(period_ms, fails), interval_ms);
}

// Order is promised within one thread only. Messages of different threads may be mixed in any way,
// and the check at the end allows for that.
void GatewayUnitsTest::the_publish_queue_keeps_each_threads_order_and_sends_all()
{
    // The first message is held until every thread has pushed all of its own, so that the
    // rest pile up behind it and go out as one batch.
    constexpr int threads = 4;
    constexpr int per_thread = 500;
    std::atomic<int> pushed{0};
    std::mutex lock;
    std::vector<QByteArray> sent;
    // The default limits have to hold all of the 2000 messages while the first one is being held;
    // a dropped one would fail the count.
    PublishQueue queue(QueueLimits{}, [&](const OutgoingMessage &m) {
        // Only the first message waits, as sent is no longer empty after it.
        while (sent.empty() && pushed.load() < threads * per_thread)
            std::this_thread::yield();
        std::lock_guard<std::mutex> locker(lock);
        sent.push_back(m.topic + ' ' + m.payload);
        return false;  // refused: it owes no settling
    });
    queue.set_open(true);
    std::vector<std::thread> pushers;
    for (int t = 0; t < threads; ++t) {
        pushers.emplace_back([&, t] {
            for (int k = 0; k < per_thread; ++k) {
                // The topic carries the thread's number and the payload its running count, so each
                // message tells where it belongs.
                queue.push(OutgoingMessage{QByteArray::number(t), QByteArray::number(k), true, 1});
                // Counted after push() has returned, so that 2000 means every message is in the
                // queue and the held one may go.
                ++pushed;
            }
        });
    }
    for (std::thread &pusher : pushers)
        pusher.join();
    // Called after the join, so no push can come later. What is still queued goes out before the
    // deadline, and the results are read after this.
    queue.stop(QDeadlineTimer(mqtt_wait_ms));
    QCOMPARE(int(sent.size()), threads * per_thread);
    // The count expected next from each thread. "2 0", "0 0", "2 1" passes; "2 1" ahead of "2 0"
    // fails, and so does a lost or doubled message.
    std::vector<int> next(threads, 0);
    for (const QByteArray &m : sent) {
        const int t = m.split(' ').at(0).toInt();
        QCOMPARE(m.split(' ').at(1).toInt(), next[size_t(t)]);
        ++next[size_t(t)];
    }
    // After stop(), a message is dropped and counted.
    queue.push(OutgoingMessage{"late", "1", false, 0});
    QCOMPARE(int(sent.size()), threads * per_thread);
    QCOMPARE(queue.counts().dropped, qint64(1));
}

void GatewayUnitsTest::the_buffer_keeps_the_newest_within_its_bounds_data()
{
    // Each message is 10 bytes: topic "t" and a payload of 9 digits.
    // clang-format off
    QTest::addColumn<qint64>("messages");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("pushed");
    QTest::addColumn<QList<int>>("kept");
    QTest::newRow("within both") << qint64(10) << qint64(1000) << 5 << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("past the count") << qint64(3) << qint64(1000) << 5 << QList<int>{2, 3, 4};
    // Three messages make 30 bytes and a fourth would make 40, over the 35 allowed, so the two
    // oldest go.
    QTest::newRow("past the bytes") << qint64(100) << qint64(35) << 5 << QList<int>{2, 3, 4};
    QTest::newRow("the bytes exactly") << qint64(100) << qint64(30) << 5 << QList<int>{2, 3, 4};
    // One message of 10 bytes is over the bound of 5 and is kept all the same: the newest is not
    // dropped for its size.
    QTest::newRow("the newest alone past the bytes") << qint64(100) << qint64(5) << 3 << QList<int>{2};
    // clang-format on
}

void GatewayUnitsTest::the_buffer_keeps_the_newest_within_its_bounds()
{
    QFETCH(qint64, messages);
    QFETCH(qint64, bytes);
    QFETCH(int, pushed);
    QFETCH(QList<int>, kept);
    std::mutex lock;
    QList<int> sent;
    // The third limit is the window of messages handed over and not yet settled; 1000 is far above
    // what is pushed, so it plays no part here.
    PublishQueue queue(QueueLimits{messages, bytes, 1000}, [&](const OutgoingMessage &m) {
        std::lock_guard<std::mutex> locker(lock);
        sent << m.payload.toInt();
        return false;
    });
    // Closed, as while the broker is away: nothing goes, the oldest are dropped.
    for (int k = 0; k < pushed; ++k)
        queue.push(OutgoingMessage{"t", QByteArray::number(100000000 + k), true, 1});
    // The bounds hold at each push, not first at sending, so the counts are already right while
    // the queue is closed. Past the count of 3, for example, 5 pushed leave 3 queued, 30 bytes and
    // 2 dropped.
    QCOMPARE(queue.counts().queued, qint64(kept.size()));
    QCOMPARE(queue.counts().bytes, qint64(kept.size()) * 10);
    QCOMPARE(queue.counts().dropped, qint64(pushed - kept.size()));
    QCOMPARE(sent.size(), 0);
    // Opened before stop(), so that the messages kept go out and their order can be compared.
    queue.set_open(true);
    queue.stop(QDeadlineTimer(mqtt_wait_ms));
    // The payloads were numbered from 100000000 to have nine digits each; the same offset is added
    // to the expected ones.
    for (int &k : kept)
        k += 100000000;
    QCOMPARE(sent, kept);
}

void GatewayUnitsTest::the_client_is_handed_a_window_at_a_time()
{
    std::atomic<int> sent{0};
    // 100 messages and 1 MiB leave room for all ten, so nothing is dropped; the window of 3 is the
    // limit under test.
    PublishQueue queue(QueueLimits{100, 1 << 20, 3}, [&](const OutgoingMessage &) {
        ++sent;
        return true;  // taken: settled later
    });
    for (int k = 0; k < 10; ++k)
        queue.push(OutgoingMessage{"t", QByteArray::number(k), false, 1});
    queue.set_open(true);
    // Messages are handed over from another thread, so the count is polled until it is reached.
    QTRY_COMPARE(sent.load(), 3);
    QCOMPARE(queue.counts().in_flight, qint64(3));
    // One settled message frees one place in the window, so just one more goes: 3 becomes 4.
    queue.settled();
    QTRY_COMPARE(sent.load(), 4);
    // After a new connection the client says it still holds one of the three: nothing new goes
    // until that one, sent again by the client, is settled; then the window fills.
    queue.resync(1);
    QCOMPARE(queue.counts().in_flight, qint64(1));
    // A polled comparison would pass at once, since the count is 4 already. The pause gives a
    // message sent by mistake time to show up.
    QTest::qWait(50);
    QCOMPARE(sent.load(), 4);
    queue.settled();
    // With nothing in flight any more, a full window of three follows the four sent so far.
    QTRY_COMPARE(sent.load(), 7);
    // Closed (the broker gone): the window waits, the rest stays queued.
    queue.set_open(false);
    // Settling all three empties the window. On an open queue that would send the last three
    // messages; here 10 - 7 = 3 stay queued.
    queue.settled();
    queue.settled();
    queue.settled();
    QCOMPARE(queue.counts().queued, qint64(3));
    QTest::qWait(50);
    QCOMPARE(sent.load(), 7);
    queue.set_open(true);
    QTRY_COMPARE(sent.load(), 10);
}

// The json column is the value of one key in the last entity's payload; null there means that the
// key is absent.
void GatewayUnitsTest::discovery_makes_each_tag_its_entities_data()
{
    // The entities' object ids, and one key of the last one as JSON, worked by hand.
    // clang-format off
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QString>("component");
    QTest::addColumn<QStringList>("objects");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("json");
    // With a count of 3 the last entity reads index 2. The tag is read-write, yet an array becomes
    // sensors, which take no writes.
    QTest::newRow("an array: one read-only entity a value") << QByteArray("{name: levels, address: R100, type: int16, count: 3, access: read-write}") << "sensor" << QStringList{"boiler_levels_0", "boiler_levels_1", "boiler_levels_2"} << "value_template" << QByteArray("\"{{ value_json.value[2] }}\"");
    QTest::newRow("an array takes no writes") << QByteArray("{name: levels, address: R100, type: int16, count: 3, access: read-write}") << "sensor" << QStringList{"boiler_levels_0", "boiler_levels_1", "boiler_levels_2"} << "command_topic" << QByteArray("null");
    QTest::newRow("an array of bools") << QByteArray("{name: lamps, address: Y0, type: bool, count: 2}") << "binary_sensor" << QStringList{"boiler_lamps_0", "boiler_lamps_1"} << "value_template" << QByteArray("\"{{ 'ON' if value_json.value[1] else 'OFF' }}\"");
    // Home Assistant's discovery topics do not allow a dot in an object id. The unique_id is free
    // text and keeps the tag's name as it is.
    QTest::newRow("a dot in the name: '_' in the object id") << QByteArray("{name: flow.in, address: R100, type: uint16}") << "sensor" << QStringList{"boiler_flow_in"} << "unique_id" << QByteArray("\"gw/boiler/flow.in\"");
    QTest::newRow("a float: steps of 0.001") << QByteArray("{name: t, address: DRC200, type: float32, access: read-write}") << "number" << QStringList{"boiler_t"} << "step" << QByteArray("0.001");
    QTest::newRow("a float sends what Home Assistant gives") << QByteArray("{name: t, address: DRC200, type: float32, access: read-write}") << "number" << QStringList{"boiler_t"} << "command_template" << QByteArray("null");
    QTest::newRow("a scale finer than Home Assistant's step") << QByteArray("{name: fine, address: R100, type: uint16, scale: 0.0001, access: read-write}") << "number" << QStringList{"boiler_fine"} << "step" << QByteArray("0.001");
    // The raw range 0 to 65535 times -1 runs from 0 down to -65535, so the two ends have to change
    // places. The next row checks the other end.
    QTest::newRow("a negative scale: min is -65535") << QByteArray("{name: neg, address: R100, type: uint16, scale: -1, access: read-write}") << "number" << QStringList{"boiler_neg"} << "min" << QByteArray("-65535");
    QTest::newRow("a negative scale: max is 0") << QByteArray("{name: neg, address: R100, type: uint16, scale: -1, access: read-write}") << "number" << QStringList{"boiler_neg"} << "max" << QByteArray("0");
    // A whole offset on an integer type keeps the values whole, so the template cuts off a
    // fraction part before the value is sent.
    QTest::newRow("whole numbers with an offset sent whole") << QByteArray("{name: o, address: R100, type: int16, offset: 100, access: read-write}") << "number" << QStringList{"boiler_o"} << "command_template" << QByteArray("\"{{ value | int }}\"");
    QTest::newRow("a string longer than a text takes") << QByteArray("{name: note, address: R300, type: string, length: 300, access: read-write}") << "text" << QStringList{"boiler_note"} << "max" << QByteArray("255");
    QTest::newRow("a unit on a bool is left out") << QByteArray("{name: b, address: X1, type: bool, unit: on}") << "binary_sensor" << QStringList{"boiler_b"} << "unit_of_measurement" << QByteArray("null");
    // clang-format on
}

void GatewayUnitsTest::discovery_makes_each_tag_its_entities()
{
    QFETCH(QByteArray, tag);
    QFETCH(QString, component);
    QFETCH(QStringList, objects);
    QFETCH(QString, key);
    QFETCH(QByteArray, json);
    // The row's tag is set into a small map with one link and one station, so the entities are
    // made from a tag parsed as in a real map file.
    const tags::TagMapResult read = tags::parse_tag_map(
        "links:\n  - {name: line1, tcp: 127.0.0.1:5020, stations: [{station: 1, name: boiler, max_points: 255, "
        "tags: ["
            + tag + "]}]}\n",
        QStringLiteral("plant.yaml"));
    // Stops here with the parser's own errors if a row's tag is refused; the map is dereferenced
    // below.
    QVERIFY2(read.map, qPrintable(read.errors.join('\n')));
    Topics topics;
    topics.prefix = QStringLiteral("plant");
    topics.client_id = QStringLiteral("gw");
    const std::vector<DiscoveryConfig> configs = discovery_configs(*read.map, topics, HomeAssistantSettings(), 1);
    // The gateway's own status entity comes first, before those of the tags. The lists are
    // compared in order.
    QStringList expected{QStringLiteral("homeassistant/binary_sensor/gw/status/config")};
    for (const QString &object : objects)
        expected << QStringLiteral("homeassistant/%1/gw/%2/config").arg(component, object);
    QStringList got;
    for (const DiscoveryConfig &config : configs)
        got << config.topic;
    QCOMPARE(got, expected);
    // There is a last element to take: the comparison above has returned already if the list was
    // empty.
    const QJsonValue value = QJsonDocument::fromJson(configs.back().payload).object().value(key);
    // QJsonDocument writes an object or an array, not a bare value, so the value is wrapped in an
    // array on both sides. A missing key is undefined, which an array stores as null.
    QCOMPARE(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact), '[' + json + ']');
}

// Runs with a QCoreApplication, so no display is needed. The .moc file is included below because
// the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(GatewayUnitsTest)
#include "gateway_units_test.moc"
