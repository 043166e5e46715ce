// SPDX-License-Identifier: Apache-2.0
// The reply budget of an exchange, counted on a link whose far end is a script
// of waits, so every case is exact and nothing is timed.
#include "framework/status.h"
#include "protocol/mixed_codec.h"
#include "protocol/request_composer.h"
#include "tests/link/support/driver_fixture.h"
#include "tests/link/support/fake_link.h"
#include "tests/support_common/frames.h"

#include <QtTest>

using krelt::test::framed;
using krelt::test::plc_frame;
using Arrivals = QList<FakeLink::Arrival>;
Q_DECLARE_METATYPE(Arrivals)

namespace {

// Read of R100..R103 at station 1: a 16-byte frame, a 25-byte reply.
const QByteArray r100_frame = framed("014604R0010074");
const QByteArray r100_reply = framed("01460000100020003FFFF5B");
const QByteArray r100_data = QByteArray::fromHex("010002000300FFFF");

// Splits bytes into chunks of `size` arriving at consecutive waits from `first_wait` on.
Arrivals trickle(const QByteArray &bytes, int size, int first_wait)
{
    Arrivals arrivals;
    for (int i = 0, wait = first_wait; i < bytes.size(); i += size, ++wait)
        arrivals << FakeLink::Arrival{wait, bytes.mid(i, size), false};
    return arrivals;
}

struct FakeDriver
{
    explicit FakeDriver(int reply_timeout_ms)
    {
        driver.reset(new KreltAscii(QStringLiteral("t"), nullptr, &unused_socket));
        driver->link = &link;
        driver->reply_timeout_ms = reply_timeout_ms;
    }
    int read_r100(QByteArray &ba) { return driver->exchange_request(r100, krelt::compose_request(r100), ba); }

    const krelt::AreaRequest r100{krelt::OpRead, QStringLiteral("R"), 100, 8, 16, 4, 1, {}};

    DrvEthernet unused_socket;
    FakeLink link;
    std::unique_ptr<KreltAscii> driver;
};

}  // namespace

class PollBudgetTest : public QObject
{
    Q_OBJECT

private slots:
    void budget_data()
    {
        // clang-format off
        QTest::addColumn<int>("reply_timeout_ms");
        QTest::addColumn<Arrivals>("arrivals");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("short_waits");  // calls of waitForReadyRead(3)

        // A reply complete by the end of the 10 ms wait after the write ends the
        // exchange with no 3 ms wait at all.
        QTest::newRow("complete after the write") << 30 << Arrivals{{1, r100_reply, false}} << 0 << 0;
        QTest::newRow("complete at the write") << 30 << Arrivals{{0, r100_reply, false}} << 0 << 0;
        QTest::newRow("complete with extra bytes") << 30 << Arrivals{{1, r100_reply + "XYZ", false}} << 0 << 0;
        // A reply of its whole length whose end character is damaged is whole
        // all the same: refused at once, no pass waited.
        QTest::newRow("whole, end damaged") << 30 << Arrivals{{1, r100_reply.left(24) + 'X', false}} << int(krelt::StatusReplyRefused) << 0;
        // Silent: every pass costs 6.
        QTest::newRow("silent, 30 ms") << 30 << Arrivals{} << int(krelt::StatusReplyTimeout) << 5;
        QTest::newRow("silent, 31 ms") << 31 << Arrivals{} << int(krelt::StatusReplyTimeout) << 6;
        QTest::newRow("silent, 0 ms: no pass") << 0 << Arrivals{} << int(krelt::StatusReplyTimeout) << 0;
        QTest::newRow("silent, -5 ms: no pass") << -5 << Arrivals{} << int(krelt::StatusReplyTimeout) << 0;
        QTest::newRow("half a reply, then silence")
            << 30 << Arrivals{{1, r100_reply.left(12), false}} << int(krelt::StatusReplyTimeout) << 5;
        // Data arriving in every pass costs 3 a pass: 9 passes fit 27 but not 24.
        QTest::newRow("trickle within 27 ms") << 27 << trickle(r100_reply, 3, 2) << 0 << 9;
        QTest::newRow("trickle within 26 ms") << 26 << trickle(r100_reply, 3, 2) << 0 << 9;
        QTest::newRow("trickle within 24 ms")
            << 24 << trickle(r100_reply, 3, 2) << int(krelt::StatusReplyTimeout) << 8;
        // The reply completes during the last pass, after the budget reached 0:
        // it is collected and decoded.
        QTest::newRow("complete during the last sleep") << 6 << Arrivals{{2, r100_reply, true}} << 0 << 1;
        QTest::newRow("no pass, reply by the 10 ms wait") << 0 << Arrivals{{1, r100_reply, false}} << 0 << 0;
        // clang-format on
    }
    void budget()
    {
        QFETCH(int, reply_timeout_ms);
        QFETCH(Arrivals, arrivals);
        QFETCH(int, status);
        QFETCH(int, short_waits);

        FakeDriver fake(reply_timeout_ms);
        fake.link.on_frame = [&](const QByteArray &) { return arrivals; };
        QByteArray ba;
        QCOMPARE(fake.read_r100(ba), status);
        QCOMPARE(fake.link.written, QList<QByteArray>{r100_frame});
        QCOMPARE(fake.link.count(QStringLiteral("waitForReadyRead(3)")), short_waits);
        QCOMPARE(fake.link.count(QStringLiteral("waitForBytesWritten(100)")), 1);
        QCOMPARE(fake.link.count(QStringLiteral("waitForReadyRead(10)")), 1);
        QCOMPARE(fake.driver->link_state, 0);
        QCOMPARE(fake.driver->timed_out, status == krelt::StatusReplyTimeout);
        if (status == 0)
            QCOMPARE(ba, r100_data);
    }

    void mixed_read_keeps_the_same_budget()
    {
        // Groups ("R", 100, 1): frame 02 01 15 01 01>0064, reply of 13 bytes.
        const QList<DataElementGroup> groups{group(QStringLiteral("R"), 100, 1)};
        const QByteArray reply = plc_frame("011501234");
        FakeDriver fake(30);
        fake.link.on_frame = [&](const QByteArray &) { return trickle(reply, 2, 1); };
        QByteArray data;
        QCOMPARE(fake.driver->exchange_mixed_read(1, krelt::compose_mixed_read(1, groups), data), 0);
        QCOMPARE(data, QByteArray::fromHex("3412"));
        QCOMPARE(fake.link.count(QStringLiteral("waitForReadyRead(3)")), 6);

        FakeDriver silent(30);
        data.clear();
        QCOMPARE(silent.driver->exchange_mixed_read(1, krelt::compose_mixed_read(1, groups), data),
                 int(krelt::StatusReplyTimeout));
        QCOMPARE(silent.link.count(QStringLiteral("waitForReadyRead(3)")), 5);
        QVERIFY(data.isEmpty());
    }

    void stale_input_not_yet_taken_in_is_dropped()
    {
        // The bytes lie in the kernel, not in the device: bytesAvailable() alone
        // would not see them, and they would reach the decoder before the reply.
        FakeDriver fake(300);
        fake.link.unpulled = framed("0146000015B");
        fake.link.on_frame = [](const QByteArray &) { return Arrivals{{1, r100_reply, false}}; };
        QByteArray ba;
        QCOMPARE(fake.read_r100(ba), 0);
        QCOMPARE(ba, r100_data);
        QVERIFY(fake.link.calls.indexOf(QStringLiteral("waitForReadyRead(0)"))
                < fake.link.calls.indexOf(QStringLiteral("write")));
    }

    void busy_link_is_not_touched()
    {
        FakeDriver fake(30);
        fake.driver->send_delay_ms = 1;
        fake.driver->link_state = 1;
        fake.driver->timed_out = true;
        QByteArray ba("keep");
        QTest::ignoreMessage(QtDebugMsg, "enter default case \n");
        QCOMPARE(fake.read_r100(ba), int(krelt::StatusLinkBusy));
        QTest::ignoreMessage(QtDebugMsg, "enter default case \n");
        QByteArray data("keep");
        QCOMPARE(
            fake.driver->exchange_mixed_read(1, krelt::compose_mixed_read(1, {group(QStringLiteral("R"), 1, 1)}), data),
            int(krelt::StatusLinkBusy));
        QVERIFY2(fake.link.calls.isEmpty(), qPrintable(fake.link.calls.join(' ')));
        QCOMPARE(ba, QByteArray("keep"));
        QCOMPARE(fake.driver->link_state, 1);
        QCOMPARE(fake.driver->timed_out, true);
        QCOMPARE(data, QByteArray("keep"));
    }

    void awaiting_reply_collects_without_writing()
    {
        // Entered while awaiting a reply: nothing is written, and with nothing
        // more to wait for, the bytes the link holds are judged at once against
        // the request's own item list.
        FakeDriver fake(300);
        fake.driver->link_state = 2;
        fake.link.unpulled = r100_reply;
        QByteArray ba;
        QCOMPARE(fake.read_r100(ba), 0);
        QCOMPARE(ba, r100_data);
        QVERIFY(fake.link.written.isEmpty());
        QCOMPARE(fake.link.count(QStringLiteral("waitForReadyRead(3)")), 0);
        QCOMPARE(fake.driver->link_state, 0);
    }

    void request_the_codec_refuses_touches_nothing()
    {
        FakeDriver fake(30);
        fake.driver->send_delay_ms = 5;
        QByteArray ba;
        const krelt::AreaRequest no_item{krelt::OpRead, QStringLiteral("R"), 100, 0, 16, 0, 1, {}};
        QCOMPARE(fake.driver->exchange_request(no_item, krelt::compose_request(no_item), ba),
                 int(krelt::StatusRequestNotFramed));
        QByteArray data;
        QCOMPARE(fake.driver->exchange_mixed_read(1, krelt::compose_mixed_read(1, {group(QStringLiteral("R"), 1, -1)}),
                                                  data),
                 int(krelt::StatusRequestNotFramed));
        QVERIFY2(fake.link.calls.isEmpty(), qPrintable(fake.link.calls.join(' ')));
        QCOMPARE(fake.driver->link_state, 0);
    }
};

QTEST_GUILESS_MAIN(PollBudgetTest)
#include "poll_budget_test.moc"
