// SPDX-License-Identifier: Apache-2.0
// The driver object from inside: its link choice and settings, its members,
// its lock around every answer, its timer slot and its end.
#include "driver/krelt_ascii.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Brace order matters to the callers: {7, 250, 2} means a send delay of 7 ms, a reply timeout of
// 250 ms and 2 retries.
struct Settings
{
    int send_delay_ms;
    int reply_timeout_ms;
    int retry_count;
};

// Taking the DrvBase part lets one helper fill both a DrvSerial and a DrvEthernet.
void set_link_settings(DrvBase &link, const Settings &s)
{
    link.send_delay_ms = s.send_delay_ms;
    link.reply_timeout_ms = s.reply_timeout_ms;
    link.retry_count = s.retry_count;
}

// A Qt message handler is a plain function without a context pointer, so what it collects has to
// live at file scope. A test clears the list before installing the handler.
QStringList captured_messages;

void capture_message(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Other message types are dropped and not passed on, so a warning raised while this handler is
    // installed does not show in the test output.
    if (type == QtDebugMsg)
        captured_messages.append(text);
}

}  // namespace

// Drives a KreltAscii directly through its request signals and reads its members. Without a link
// the driver answers from offline_memory during the emit itself, which is why most checks follow
// the emit with no wait; only the timer and the re-entrant requests need the event loop.
class DriverObjectTest : public QObject
{
    Q_OBJECT

private slots:
    void link_choice_and_settings_data();
    void link_choice_and_settings();
    void fresh_driver_state();
    void members_in_declared_order();
    void mutex_held_while_answering();
    void receive_timeout_sets_timed_out();
    void destruction_leaves_links_to_the_host();
    void request_from_inside_an_answer_is_queued_data();
    void request_from_inside_an_answer_is_queued();
    void reentry_warned_once_per_driver();
};

void DriverObjectTest::link_choice_and_settings_data()
{
    // clang-format off
    QTest::addColumn<bool>("with_serial");
    QTest::addColumn<bool>("with_ethernet");
    QTest::newRow("no link") << false << false;
    QTest::newRow("serial") << true << false;
    QTest::newRow("tcp") << false << true;
    // This row pins the precedence: given both links, the driver has to take the serial one.
    QTest::newRow("both") << true << true;
    // clang-format on
}

void DriverObjectTest::link_choice_and_settings()
{
    QFETCH(bool, with_serial);
    QFETCH(bool, with_ethernet);
    // The two sets differ in each field, so a value taken from the wrong link shows up. The -1
    // checks that a negative retry count is copied unchanged.
    const Settings serial_settings{7, 250, 2};
    const Settings ethernet_settings{3, 120, -1};

    DrvSerial serial;
    DrvEthernet ethernet;
    set_link_settings(serial, serial_settings);
    set_link_settings(ethernet, ethernet_settings);
    DrvSerial *serial_given = with_serial ? &serial : nullptr;
    DrvEthernet *ethernet_given = with_ethernet ? &ethernet : nullptr;

    KreltAscii driver("plc line", serial_given, ethernet_given);

    // Later changes by the host do not reach the driver: the settings were copied once.
    set_link_settings(serial, {100, 100, 100});
    set_link_settings(ethernet, {200, 200, 200});

    // Serial goes before ethernet, and a driver without a link falls back to 0, 10, 0. The "both"
    // row therefore expects 7, 250, 2 and the "tcp" row 3, 120, -1.
    const Settings expected = with_serial ? serial_settings : with_ethernet ? ethernet_settings : Settings{0, 10, 0};
    QCOMPARE(driver.send_delay_ms, expected.send_delay_ms);
    QCOMPARE(driver.reply_timeout_ms, expected.reply_timeout_ms);
    QCOMPARE(driver.retry_count, expected.retry_count);
    QCOMPARE(driver.offline, !with_serial && !with_ethernet);
    QCOMPARE(driver.serial_link, serial_given);
    QCOMPARE(driver.ethernet_link, ethernet_given);
    // The casts give both branches one pointer type, since DrvSerial * and DrvEthernet * have no
    // common type for the conditional operator.
    QIODevice *expected_link = with_serial     ? static_cast<QIODevice *>(&serial)
                               : with_ethernet ? static_cast<QIODevice *>(&ethernet)
                                               : nullptr;
    QCOMPARE(driver.link, expected_link);
    // The links stay without a parent: a QObject parent deletes its children, and these two live
    // on the test's stack.
    QVERIFY(serial.parent() == nullptr && ethernet.parent() == nullptr);
    QCOMPARE(driver.link_state, 0);
}

void DriverObjectTest::fresh_driver_state()
{
    KreltAscii driver("fresh", nullptr, nullptr);
    QCOMPARE(driver.driver_name, QStringLiteral("fresh"));
    QVERIFY(driver.listed_units == nullptr);
    QCOMPARE(driver.current_unit, QString(""));
    // QString compares a null string equal to an empty one, so the comparison above cannot tell
    // them apart and this check is needed.
    QVERIFY(!driver.current_unit.isNull());
    QCOMPARE(driver.link_state, 0);
    QVERIFY(!driver.timed_out);
    QVERIFY(driver.offline_memory.isEmpty());
    QCOMPARE(driver.receive_timer.parent(), static_cast<QObject *>(&driver));
    QVERIFY(!driver.receive_timer.isActive());
    QCOMPARE(driver.receive_timer.interval(), 0);
    QVERIFY(driver.parent() == nullptr);
    // As a child, the timer follows the driver when the driver is moved to another thread.
    QVERIFY(driver.children().contains(&driver.receive_timer));

    // A mixed read is not served from the memory: no station image appears.
    const QList<DataElementGroup> groups{{"R", 0, 1}};
    emit driver.SigGetValuesByteArrayMix("u", "l", 1, groups);
    QVERIFY(driver.offline_memory.isEmpty());
}

void DriverObjectTest::members_in_declared_order()
{
    // Hosts and tools built against the declaration rely on this order.
    KreltAscii driver("order", nullptr, nullptr);
    // Only the relative order is checked, so a new member between two of these passes. Note that
    // retry_count comes before reply_timeout_ms here, unlike in Settings.
    const QVector<const void *> members{
        &driver.driver_name,   &driver.driver_mutex, &driver.link_state,       &driver.receive_timer,
        &driver.send_delay_ms, &driver.retry_count,  &driver.reply_timeout_ms, &driver.serial_link,
        &driver.ethernet_link, &driver.link,         &driver.timed_out,        &driver.offline,
        &driver.offline_memory};
    for (int i = 1; i < members.size(); ++i)
        QVERIFY2(static_cast<const char *>(members[i - 1]) < static_cast<const char *>(members[i]),
                 qPrintable(QStringLiteral("member %1 is not after member %2").arg(i).arg(i - 1)));
    // current_unit is compared on its own and has to lie ahead of driver_name, the first entry of
    // the list above.
    QVERIFY(static_cast<const void *>(&driver.current_unit) < static_cast<const void *>(&driver.driver_name));
}

void DriverObjectTest::mutex_held_while_answering()
{
    KreltAscii driver("lock", nullptr, nullptr);
    QVector<bool> locked_at_answer;
    QObject::connect(&driver, &KreltAscii::SigResponse, [&] {
        // The handler runs in the emitting thread, and tryLock on a non-recursive mutex fails at
        // once even for the thread that holds it. A failure here therefore means the driver
        // answers with its lock held.
        const bool free = driver.driver_mutex.tryLock();
        // A lock won by the probe must be given back, or the driver's next request would find its
        // mutex taken.
        if (free)
            driver.driver_mutex.unlock();
        locked_at_answer.append(!free);
    });

    emit driver.SigSetValuesByteArray("u", "l", 1, "R", 0, QByteArray(2, '\1'), 2, 16, 1);
    emit driver.SigGetValuesByteArray("u", "l", 1, "R", 0, 2, 16, 1);
    emit driver.SigGetValuesByteArray("u", "l", 1, "DD", 0, 2, 16, 1);
    emit driver.SigGetValuesByteArrayMix("u", "l", 1, QList<DataElementGroup>());
    // Checks the number of answers as well as the lock: a request left unanswered, such as the
    // mixed read with no groups, would make the list shorter than four.
    QCOMPARE(locked_at_answer, QVector<bool>(4, true));

    // And released afterwards: the next request is served.
    QVERIFY(driver.driver_mutex.tryLock());
    driver.driver_mutex.unlock();
}

void DriverObjectTest::receive_timeout_sets_timed_out()
{
    KreltAscii driver("timer", nullptr, nullptr);
    captured_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture_message);

    // Single shot keeps this to one timeout; a repeating 1 ms timer could log further messages and
    // upset the count of two below.
    driver.receive_timer.setSingleShot(true);
    driver.receive_timer.start(1);  // the driver never starts it; the connection is what is tested
    QTRY_VERIFY_WITH_TIMEOUT(driver.timed_out, 30000);
    // Cleared so that the direct call below has to set the flag again by itself.
    driver.timed_out = false;
    // The slot is looked up by its name at run time, so renaming it breaks this line without a
    // compile error. Driver and test share a thread, so the call has finished when it returns.
    QVERIFY(QMetaObject::invokeMethod(&driver, "slot_receive_timeout"));
    QVERIFY(driver.timed_out);

    qInstallMessageHandler(previous);
    // One debug message each, as the debug stream writes it: the text and its blank.
    QCOMPARE(captured_messages, QStringList({"timeout ", "timeout "}));
}

void DriverObjectTest::destruction_leaves_links_to_the_host()
{
    DrvSerial serial;
    DrvEthernet ethernet;
    set_link_settings(ethernet, {1, 2, 3});
    QStringList units{"{Boiler}"};
    {
        std::unique_ptr<DrvInterface> online(new KreltAscii("online", &serial, &ethernet));
        // The driver is handed a pointer to a list on the test's stack; the check after the block
        // shows that the list outlives the driver unchanged.
        online->listed_units = &units;
        std::unique_ptr<DrvInterface> offline(new KreltAscii("offline", nullptr, nullptr));
        // Writes to stations 0 to 3 fill the offline memory, so that the destructor runs with
        // contents to release.
        for (int station = 0; station < 4; ++station)
            emit static_cast<KreltAscii *>(offline.get())
                ->SigSetValuesByteArray("u", "l", station, "F", 0, QByteArray(2, '\1'), 2, 16, 1);
        QVERIFY(!static_cast<KreltAscii *>(offline.get())->offline_memory.isEmpty());
    }  // both destroyed through DrvInterface pointers
    QVERIFY(serial.parent() == nullptr);
    QVERIFY(ethernet.parent() == nullptr);
    QCOMPARE(ethernet.state(), QAbstractSocket::UnconnectedState);
    // The 3 is the retry count of {1, 2, 3} set above, read back to show that the link's settings
    // survived the driver.
    QCOMPARE(static_cast<DrvBase &>(ethernet).retry_count, 3);
    QCOMPARE(units, QStringList{"{Boiler}"});
    serial.setObjectName("still usable");
    QCOMPARE(serial.objectName(), QStringLiteral("still usable"));
}


void DriverObjectTest::request_from_inside_an_answer_is_queued_data()
{
    // clang-format off
    QTest::addColumn<QString>("first");  // the request whose answer handler sends the next
    // Each row opens with a different kind of request; the follow-up sent from the handler is a
    // read in all three.
    QTest::newRow("write") << "write";
    QTest::newRow("read") << "read";
    QTest::newRow("mixed") << "mixed";
    // clang-format on
}

// A host whose answer handler is connected directly and sends the next
// request from there re-enters the driver while its mutex is held: that
// request is served after the answer returns, not deadlocked.
void DriverObjectTest::request_from_inside_an_answer_is_queued()
{
    QFETCH(QString, first);
    KreltAscii driver("reentry", nullptr, nullptr);
    struct Answer
    {
        QString unit;
        QByteArray ba;
        int status;
    };
    QList<Answer> answers;
    bool handler_returned = false;
    QObject::connect(
        &driver, &KreltAscii::SigResponse, &driver,
        [&](QString unit, QString, QByteArray ba, int status) {
            answers << Answer{unit, ba, status};
            // Only the first answer sends a follow-up; otherwise each answer would cause another
            // request without end.
            if (answers.size() == 1) {
                emit driver.SigGetValuesByteArray("second", "link", 1, "R", 10, 2, 16, 1);
                // A failing QCOMPARE leaves only this lambda, not the test. handler_returned then
                // stays false, and the check after the emit reports it.
                QCOMPARE(answers.size(), 1);  // not answered inside this handler
                handler_returned = true;
            }
        },
        Qt::DirectConnection);

    // Besides hiding the expected warning, this makes the test fail if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("re-entered the driver from inside its answer"));
    const QByteArray value = QByteArray::fromHex("3412");
    if (first == "write")
        emit driver.SigSetValuesByteArray("first", "link", 1, "R", 10, value, 2, 16, 1);
    else if (first == "read")
        emit driver.SigGetValuesByteArray("first", "link", 1, "R", 10, 2, 16, 1);
    else
        emit driver.SigGetValuesByteArrayMix("first", "link", 1, {});
    QVERIFY(handler_returned);
    // The queued request is still waiting when the emit returns; the next line runs the event loop
    // that delivers it.
    QCOMPARE(answers.size(), 1);
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers[1].unit, QStringLiteral("second"));
    QCOMPARE(answers[1].status, 0);
    // After the write row the follow-up reads back the bytes 34 12 just stored. In the other rows
    // nothing was written, so it reads two zero bytes.
    QCOMPARE(answers[1].ba, first == "write" ? value : QByteArray(2, '\0'));
    // Gives a wrongly repeated answer time to arrive before the count is checked again.
    QTest::qWait(20);
    QCOMPARE(answers.size(), 2);  // one request, one answer
    QVERIFY(driver.driver_mutex.tryLock());
    driver.driver_mutex.unlock();
}

namespace {

QStringList reentry_lines;

// Selects by text, not by type, because both the warning and the closing debug line are wanted;
// the prefix records which of the two it was.
void capture_reentry_line(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (text.contains(QLatin1String("re-entered")))
        reentry_lines << QStringLiteral("%1 %2").arg(type == QtWarningMsg ? "warning" : "debug", text);
}

}  // namespace

// 300 requests, each after the first sent from inside the answer of the one before: one warning
// for the driver, and its count in the driver's debug output when it goes.
void DriverObjectTest::reentry_warned_once_per_driver()
{
    // Enables the driver's debug categories so that the closing count can reach the handler.
    QLoggingCategory::setFilterRules(QStringLiteral("krelt.ascii*=true"));
    reentry_lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture_reentry_line);
    int answers = 0;
    {
        KreltAscii driver("reentry", nullptr, nullptr);
        QObject::connect(
            &driver, &KreltAscii::SigResponse, &driver,
            [&](QString, QString, QByteArray, int) {
                // Answers 1 to 299 each send one more request and answer 300 sends none, which
                // makes 299 re-entries.
                if (++answers < 300)
                    emit driver.SigGetValuesByteArray("u", "link", 1, "R", 10, 2, 16, 1);
            },
            Qt::DirectConnection);
        emit driver.SigGetValuesByteArray("u", "link", 1, "R", 10, 2, 16, 1);
        // Only the first answer comes during the emit above; the other 299 requests are served as
        // the event loop runs here.
        QTRY_COMPARE_WITH_TIMEOUT(answers, 300, 60000);
    }
    // Restored only after the block has destroyed the driver, since the count is written at its
    // end.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    // One warning and one closing count, however many requests re-entered.
    QCOMPARE(reentry_lines.size(), 2);
    QVERIFY2(reentry_lines[0].startsWith("warning reentry: a request for u re-entered the driver"),
             qPrintable(reentry_lines[0]));
    QCOMPARE(reentry_lines[1],
             QStringLiteral("debug driver reentry: 299 requests re-entered it from inside its answer and were queued"));
}

// The timer and the queued requests need an event loop but no display, so a QCoreApplication is
// enough.
QTEST_GUILESS_MAIN(DriverObjectTest)
#include "driver_object_test.moc"
