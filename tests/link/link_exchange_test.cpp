// SPDX-License-Identifier: Apache-2.0
// The link exchange on its own, over a link scripted wait by wait: which
// bytes answer which request when replies come late, how refusals end the
// poll, and when the exchange waits for replies still owed. No driver and no
// real I/O; the codec frames and judges as the driver's exchanges do.
#include "framework/status.h"
#include "link/link_exchange.h"
#include "link/owed_replies.h"
#include "protocol/reply_decoder.h"
#include "protocol/request_composer.h"
#include "tests/link/support/clocked_link.h"
#include "tests/link/support/fake_link.h"
#include "tests/support_common/frames.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

using krelt::test::framed;
using krelt::test::plc_frame;
using namespace krelt;
using Arrivals = QList<FakeLink::Arrival>;

namespace {

// One register read at station 1: R100 holds 1111, R200 holds 2222.
struct Register
{
    int addr;
    QByteArray frame;
    QByteArray reply;
    QByteArray data;
};
const Register r100{100, plc_frame("014601R00100"), plc_frame("014600457"), QByteArray::fromHex("5704")};
const Register r200{200, plc_frame("014601R00200"), plc_frame("0146008AE"), QByteArray::fromHex("AE08")};
const QByteArray refusal = plc_frame("01464");  // the PLC's error code 4, no data

struct Rig
{
    explicit Rig(int reply_timeout_ms) : reply_timeout_ms(reply_timeout_ms) {}

    // One single-area read of `reg`, as the driver's exchange makes it.
    int read(const Register &reg, QByteArray &data)
    {
        data.clear();
        const AreaRequest request{OpRead, QStringLiteral("R"), reg.addr, 2, 16, 1, 1, {}};
        const ComposedRequest composed = compose_request(request).value();
        const LinkExchange::Attempt attempt{0, reply_timeout_ms, 1, CommandReadWords};
        last = exchange.transfer(composed.frame, composed.expected_reply_length, attempt,
                                 [&](const QByteArray &reply) { return decode_reply(request, composed, reply, data); });
        return last.status;
    }
    // A read that must answer with `reg`'s own data.
    bool read_ok(const Register &reg)
    {
        QByteArray data;
        return read(reg, data) == StatusOk && data == reg.data;
    }
    // Calls made since `mark` that are waits of more than the poll's own.
    QStringList long_waits(int mark) const
    {
        static const QRegularExpression wait(QStringLiteral("^waitForReadyRead\\((\\d+)\\)$"));
        QStringList found;
        for (const QString &call : link.calls.mid(mark)) {
            const auto m = wait.match(call);
            if (m.hasMatch() && m.captured(1).toInt() > 10)
                found << call;
        }
        return found;
    }

    int reply_timeout_ms;
    FakeLink link;
    LinkExchange exchange{link, QStringLiteral("rig")};
    LinkExchange::Outcome last;  // of the last read
};

}  // namespace

class LinkExchangeTest : public QObject
{
    Q_OBJECT

private slots:
    void books_data()
    {
        // clang-format off
        QTest::addColumn<QList<int>>("owed");       // expected lengths, oldest first
        QTest::addColumn<QByteArray>("taken");      // bytes credited, in arrival order
        QTest::addColumn<int>("settled");
        QTest::addColumn<int>("left");

        const QByteArray reply = r100.reply;  // 13 bytes
        QTest::newRow("one whole reply") << QList<int>{13} << reply << 1 << 0;
        QTest::newRow("half a reply") << QList<int>{13} << reply.left(6) << 0 << 1;
        QTest::newRow("a refusal ends its reply") << QList<int>{25} << refusal << 1 << 0;
        QTest::newRow("end character too early is data") << QList<int>{13} << QByteArray("\x02\x30\x03") << 0 << 1;
        QTest::newRow("two replies in one chunk") << QList<int>{13, 13} << reply + r200.reply << 2 << 0;
        QTest::newRow("more than is owed") << QList<int>{13} << reply + "garbage" << 1 << 0;
        QTest::newRow("nothing owed") << QList<int>{} << reply << 0 << 0;
        // No reply holds a start character but its first: one that comes in the middle of a
        // reply means that reply was cut short, and the next one begins there.
        QTest::newRow("a reply cut short, then another") << QList<int>{13, 13} << reply.left(6) + r200.reply << 1 << 0;
        // clang-format on
    }
    void books()
    {
        QFETCH(QList<int>, owed);
        QFETCH(QByteArray, taken);
        QFETCH(int, settled);
        QFETCH(int, left);
        OwedReplies books;
        for (int expected : owed)
            books.owe(expected, 0);
        QCOMPARE(books.credit(taken.constData(), taken.size()), settled);
        QCOMPARE(books.count(), left);
    }

    void books_know_an_earlier_replys_tail()
    {
        OwedReplies books;
        books.owe(13, 0);
        books.owe(13, 0);
        QCOMPARE(books.tail_length(r100.reply.constData(), 13), 0);  // untouched: an answer may start here
        books.credit(r100.reply.constData(), 5);
        const QByteArray rest = r100.reply.mid(5) + r100.reply;
        QCOMPARE(books.tail_length(rest.constData(), rest.size()), 8);
        const QByteArray cut = r100.reply.mid(5, 3) + r100.reply;  // the tail cut short by a new frame
        QCOMPARE(books.tail_length(cut.constData(), cut.size()), 3);
    }

    // A reply owed is waited for twice the reply timeout from when the PLC
    // could begin on it: its frame out, and the reply before it done. Past
    // that it is no longer waited for, but known for as long again.
    void books_wait_from_when_the_plc_can_begin()
    {
        OwedReplies books;
        books.owe(13, 1000, 1);
        books.owe(13, 1100, 1);  // a retry, sent while the first reply is late
        QCOMPARE(books.wait_deadline_ms(100), qint64(1300));
        // The first reply comes 150 ms after its frame: the PLC begins on the
        // retry's frame only then, and has shown it may take 150 ms.
        QCOMPARE(books.credit(r100.reply.constData(), r100.reply.size(), 1150, 100), 1);
        QCOMPARE(books.wait_deadline_ms(100), qint64(1150 + 200));
        books.lapse(1349, 100);
        QCOMPARE(books.count(), 1);
        books.lapse(1350, 100);
        QCOMPARE(books.count(), 0);
        QVERIFY(!books.empty());  // remembered: it may still come
        QVERIFY(books.oldest_lapsed());
        books.lapse(1150 + 400, 100);
        QVERIFY(books.empty());
    }

    void books_window_follows_the_plcs_lateness_data()
    {
        // clang-format off
        QTest::addColumn<QList<int>>("took");  // how long replies took, in order, each from its frame
        QTest::addColumn<int>("window");       // at a reply timeout of 100 ms

        QTest::newRow("nothing seen yet") << QList<int>{} << 200;
        QTest::newRow("replies in time") << QList<int>{40, 90} << 200;
        QTest::newRow("late but under the floor") << QList<int>{150} << 200;
        QTest::newRow("a quarter more than the slowest") << QList<int>{120, 280, 200} << 350;
        QTest::newRow("at most four timeouts") << QList<int>{900} << 400;
        QTest::newRow("late now and then: it stays") << (QList<int>{300} + QVector<int>(4, 30).toList()) << 327;
        QTest::newRow("back to fast: it shrinks") << (QList<int>{380} + QVector<int>(64, 30).toList()) << 200;
        // clang-format on
    }
    void books_window_follows_the_plcs_lateness()
    {
        QFETCH(QList<int>, took);
        QFETCH(int, window);
        OwedReplies books;
        qint64 now = 0;
        for (int ms : took) {
            books.owe(13, now);
            now += ms;
            books.credit(r100.reply.constData(), r100.reply.size(), now, 100);
        }
        QCOMPARE(books.window_ms(100), qint64(window));
    }

    void books_know_which_reply_a_late_one_answers_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("answers");
        QTest::newRow("its reply") << r100.reply << true;
        QTest::newRow("another register of the same station") << r200.reply << true;
        QTest::newRow("a refusal") << refusal << true;
        QTest::newRow("another station") << plc_frame("024600457") << false;
        QTest::newRow("another command") << plc_frame("014700") << false;
        QTest::newRow("a longer reply") << plc_frame("01460004570457") << false;
        // clang-format on
    }
    void books_know_which_reply_a_late_one_answers()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, answers);
        OwedReplies books;
        books.owe(r100.reply.size(), 0, 1, 1, CommandReadWords);
        QCOMPARE(books.fitting(reply.constData(), reply.size()).size(), answers ? 1 : 0);
    }

    // The reply to a timed-out request arrives while the next one is about
    // to be sent: it is dropped, and the next request answers with its own data.
    void late_reply_is_not_the_next_answer()
    {
        Rig rig(30);  // a silent pass costs 6: five passes, five timed waits
        rig.link.on_frame = [](const QByteArray &frame) {
            return frame == r100.frame ? Arrivals{{8, r100.reply, false}} : Arrivals{{1, r200.reply, false}};
        };
        QByteArray data;
        QCOMPARE(rig.read(r100, data), int(StatusReplyTimeout));
        QCOMPARE(rig.exchange.replies_owed(), 1);
        QVERIFY(rig.read_ok(r200));
        QCOMPARE(rig.exchange.replies_owed(), 0);
        QCOMPARE(rig.link.written, (QList<QByteArray>{r100.frame, r200.frame}));
    }

    // Two time-outs in a row, both replies late: the third request waits for
    // both and answers with its own data.
    void two_late_replies_in_a_row()
    {
        Rig rig(30);
        int sent = 0;
        rig.link.on_frame = [&](const QByteArray &frame) {
            ++sent;
            if (sent == 1)
                return Arrivals{{12, r100.reply, false}};
            if (sent == 2)
                return Arrivals{{14, r200.reply, false}};
            return Arrivals{{1, frame == r100.frame ? r100.reply : r200.reply, false}};
        };
        QByteArray data;
        QCOMPARE(rig.read(r100, data), int(StatusReplyTimeout));
        // The second request waits for the first reply, then gives up on its own.
        QCOMPARE(rig.read(r200, data), int(StatusReplyTimeout));
        QVERIFY(rig.read_ok(r100));
        QCOMPARE(rig.exchange.replies_owed(), 0);
    }

    // A retry may take its own earlier attempt's late reply (the same frame,
    // the same data); the retry's own reply is then owed to the next request.
    void retry_takes_its_earlier_reply()
    {
        Rig rig(30);
        rig.link.on_frame = [](const QByteArray &frame) {
            return frame == r100.frame ? Arrivals{{7, r100.reply, false}} : Arrivals{{1, r200.reply, false}};
        };
        {
            LinkExchange::Request request(rig.exchange, 2);
            QByteArray data;
            QCOMPARE(rig.read(r100, data), int(StatusReplyTimeout));
            QCOMPARE(rig.read(r100, data), 0);
            QCOMPARE(data, r100.data);
        }
        QCOMPARE(rig.exchange.replies_owed(), 1);
        QVERIFY(rig.read_ok(r200));
        QCOMPARE(rig.link.written, (QList<QByteArray>{r100.frame, r100.frame, r200.frame}));
    }

    // Half of a reply came before the time-out; its tail comes during the
    // retry, before the retry's own reply: the tail starts no answer.
    void tail_of_an_earlier_reply_is_dropped()
    {
        Rig rig(30);
        int sent = 0;
        rig.link.on_frame = [&](const QByteArray &) {
            ++sent;
            return sent == 1 ? Arrivals{{1, r100.reply.left(6), false}, {7, r100.reply.mid(6), false}}
                             : Arrivals{{2, r100.reply, false}};
        };
        LinkExchange::Request request(rig.exchange, 2);
        QByteArray data;
        QCOMPARE(rig.read(r100, data), int(StatusReplyTimeout));
        QCOMPARE(rig.read(r100, data), 0);
        QCOMPARE(data, r100.data);
    }

    // A late reply followed by garbage: both are dropped before the next frame.
    void late_reply_then_garbage()
    {
        Rig rig(30);
        rig.link.on_frame = [](const QByteArray &frame) {
            return frame == r100.frame ? Arrivals{{8, r100.reply + "\x01noise\xff", false}}
                                       : Arrivals{{1, r200.reply, false}};
        };
        QByteArray data;
        QCOMPARE(rig.read(r100, data), int(StatusReplyTimeout));
        QVERIFY(rig.read_ok(r200));
    }

    // Noise that comes while a reply is waited out settles nothing: the wait
    // goes on for the late reply itself, which is then not the next answer.
    // Noise in an attempt starts no answer either.
    void noise_is_no_reply()
    {
        Rig rig(30);
        int sent = 0;
        rig.link.on_frame = [&](const QByteArray &) {
            ++sent;
            if (sent == 1)  // the attempt ends after wait 6; noise, then the late reply
                return Arrivals{{8, QByteArray("\x01noise\x03noise\xff"), false}, {10, r100.reply, false}};
            if (sent == 2)
                return Arrivals{{1, QByteArray("\x01noise\x03noise\xff"), false}, {2, r200.reply, false}};
            return Arrivals{{1, r100.reply, false}};
        };
        QByteArray data;
        QCOMPARE(rig.read(r100, data), int(StatusReplyTimeout));
        QVERIFY(rig.read_ok(r200));
        QVERIFY(rig.read_ok(r100));
        QCOMPARE(rig.exchange.replies_owed(), 0);
    }

    // The late reply of a retry's earlier attempt and the retry's own reply
    // come back to back: the answer is the first, the second is the reply
    // still owed, and neither is the answer's extra bytes.
    void retry_replies_back_to_back()
    {
        Rig rig(30);
        int sent = 0;
        rig.link.on_frame = [&](const QByteArray &) {
            ++sent;
            return sent == 1 ? Arrivals{} : Arrivals{{1, r100.reply + r100.reply, false}};
        };
        LinkExchange::Request request(rig.exchange, 2);
        const ComposedRequest composed =
            compose_request(AreaRequest{OpRead, QStringLiteral("R"), r100.addr, 2, 16, 1, 1, {}}).value();
        const QByteArray &frame = composed.frame;
        const int expected = composed.expected_reply_length;
        const LinkExchange::Attempt attempt{0, rig.reply_timeout_ms, 1, CommandReadWords};
        QByteArray judged;
        const auto keep = [&](const QByteArray &reply) {
            judged = reply;
            return 0;
        };
        QCOMPARE(rig.exchange.transfer(frame, expected, attempt, keep).status, int(StatusReplyTimeout));
        QCOMPARE(rig.exchange.transfer(frame, expected, attempt, keep).status, 0);
        QCOMPARE(judged, r100.reply);
        QCOMPARE(rig.exchange.replies_owed(), 0);
    }

    // A reply is taken up to its end character: noise after it, with
    // nothing more owed, is dropped and goes not to the decoder.
    void noise_after_the_reply_is_no_part_of_it()
    {
        Rig rig(300);
        rig.link.on_frame = [](const QByteArray &) { return Arrivals{{1, r100.reply + "xyz", false}}; };
        const ComposedRequest composed =
            compose_request(AreaRequest{OpRead, QStringLiteral("R"), r100.addr, 2, 16, 1, 1, {}}).value();
        const QByteArray &frame = composed.frame;
        const int expected = composed.expected_reply_length;
        const LinkExchange::Attempt attempt{0, rig.reply_timeout_ms, 1, CommandReadWords};
        QByteArray judged;
        QCOMPARE(rig.exchange
                     .transfer(frame, expected, attempt,
                               [&](const QByteArray &reply) {
                                   judged = reply;
                                   return 0;
                               })
                     .status,
                 0);
        QCOMPARE(judged, r100.reply);
    }

    // The PLC's refusal is shorter than the reply a read expects: it ends
    // the poll at once and is judged, not timed out.
    void refusal_ends_the_poll()
    {
        Rig rig(3000);
        rig.link.on_frame = [](const QByteArray &) { return Arrivals{{2, refusal, false}}; };
        QByteArray data;
        QTest::ignoreMessage(QtDebugMsg, "compose_any_reg 733");
        QCOMPARE(rig.read(r100, data), int(StatusReplyRefused));
        QVERIFY(!rig.last.timed_out);
        QCOMPARE(rig.link.timed_wait_count(), 2);  // the 10 ms wait after the write, one 3 ms wait
        QCOMPARE(rig.exchange.replies_owed(), 0);
    }

    // What an attempt tells its owner: the stages it reaches, as it reaches
    // them, and at the end what it did. The owner keeps its link state and
    // its time-out flag from these.
    void outcome_data()
    {
        // clang-format off
        QTest::addColumn<int>("entry_state");   // the owner's link state as the attempt begins
        QTest::addColumn<QByteArray>("reply");  // what comes: after the write, or already held
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("state_after");
        QTest::addColumn<bool>("timed_out");
        QTest::addColumn<int>("bytes_taken");
        QTest::addColumn<QList<int>>("stages");
        QTest::addColumn<int>("frames_written");

        const QList<int> sent{int(AttemptStage::Sending), int(AttemptStage::FrameOut), int(AttemptStage::Polling)};
        const QList<int> collected{int(AttemptStage::Polling)};
        const int timeout = StatusReplyTimeout;
        QTest::newRow("whole reply") << 0 << r100.reply << 0 << false << 0 << false << 13 << sent << 1;
        QTest::newRow("half a reply") << 0 << r100.reply.left(6) << timeout << false << 0 << true << 6 << sent << 1;
        QTest::newRow("no reply") << 0 << QByteArray() << timeout << false << 0 << true << 0 << sent << 1;
        QTest::newRow("refusal") << 0 << refusal << int(StatusReplyRefused) << false << 0 << false << 9 << sent << 1;
        QTest::newRow("awaiting, the reply held") << 2 << r100.reply << 0 << false << 0 << false << 13 << collected << 0;
        QTest::newRow("awaiting, nothing held") << 2 << QByteArray() << timeout << false << 0 << true << 0 << collected
                                                << 0;
        QTest::newRow("sending: refused") << 1 << r100.reply << int(StatusLinkBusy) << true << 1 << false << 0
                                          << QList<int>{} << 0;
        // clang-format on
    }
    void outcome()
    {
        QFETCH(int, entry_state);
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(bool, busy);
        QFETCH(int, state_after);
        QFETCH(bool, timed_out);
        QFETCH(int, bytes_taken);
        QFETCH(QList<int>, stages);
        QFETCH(int, frames_written);

        Rig rig(30);
        if (entry_state == LinkAwaitingReply)
            rig.link.unpulled = reply;  // the reply to a frame sent before
        else if (!reply.isEmpty())
            rig.link.on_frame = [&](const QByteArray &) { return Arrivals{{1, reply, false}}; };
        const AreaRequest request{OpRead, QStringLiteral("R"), r100.addr, 2, 16, 1, 1, {}};
        const ComposedRequest composed = compose_request(request).value();
        LinkExchange::Attempt attempt{0, rig.reply_timeout_ms, 1, CommandReadWords, entry_state};
        QList<int> told;
        attempt.on_stage = [&](AttemptStage stage) { told << int(stage); };
        if (status == StatusReplyRefused)
            QTest::ignoreMessage(QtDebugMsg, "compose_any_reg 733");
        if (busy)
            QTest::ignoreMessage(QtDebugMsg, "enter default case \n");
        QByteArray data;
        const LinkExchange::Outcome got =
            rig.exchange.transfer(composed.frame, composed.expected_reply_length, attempt,
                                  [&](const QByteArray &held) { return decode_reply(request, composed, held, data); });
        QCOMPARE(got.status, status);
        QCOMPARE(got.link_busy, busy);
        QCOMPARE(got.link_state, state_after);
        QCOMPARE(told, stages);
        QCOMPARE(rig.link.written.size(), frames_written);
        if (busy)
            return;  // nothing else is said of a refused attempt
        QCOMPARE(got.timed_out, timed_out);
        QCOMPARE(got.bytes_taken, bytes_taken);
        QCOMPARE(got.owed_wait_ms, qint64(0));
        QCOMPARE(got.late_replies_dropped, 0);
        QCOMPARE(data, status == StatusOk ? r100.data : QByteArray());
    }

    // An attempt that waits out a late reply to an earlier request says how
    // long it waited and how many late replies it dropped on the way.
    void outcome_counts_the_replies_waited_out()
    {
        ClockedLink link;  // its clock starts at 1000 ms
        LinkExchange exchange{link, QStringLiteral("rig")};
        link.attach(exchange);
        // R100's reply comes 150 ms after its frame, R200's 5 ms after.
        link.on_frame = [](const QByteArray &frame, qint64 now) {
            return QList<ClockedLink::Arrival>{
                {now + (frame == r100.frame ? 150 : 5), frame == r100.frame ? r100.reply : r200.reply}};
        };
        const auto read = [&](const Register &reg) {
            const AreaRequest request{OpRead, QStringLiteral("R"), reg.addr, 2, 16, 1, 1, {}};
            const ComposedRequest composed = compose_request(request).value();
            const LinkExchange::Attempt attempt{0, 100, 1, CommandReadWords};
            return exchange.transfer(composed.frame, composed.expected_reply_length, attempt,
                                     [&](const QByteArray &reply) {
                                         QByteArray data;
                                         return decode_reply(request, composed, reply, data);
                                     });
        };
        const LinkExchange::Outcome first = read(r100);  // its frame went out at 1000 ms
        QCOMPARE(first.status, int(StatusReplyTimeout));
        QVERIFY(first.timed_out);
        QCOMPARE(first.owed_wait_ms, qint64(0));
        QVERIFY2(link.now_ms <= 1120, qPrintable(QString::number(link.now_ms)));
        link.now_ms = 1120;  // the next request comes 30 ms before R100's reply
        const LinkExchange::Outcome second = read(r200);
        QCOMPARE(second.status, 0);
        QVERIFY(!second.timed_out);
        QCOMPARE(second.owed_wait_ms, qint64(30));
        QCOMPARE(second.late_replies_dropped, 1);
        QCOMPARE(second.bytes_taken, r200.reply.size());
    }

    // A healthy link never waits for anything but its own replies.
    void healthy_link_never_waits()
    {
        Rig rig(300);
        rig.link.on_frame = [](const QByteArray &frame) {
            return Arrivals{{1, frame == r100.frame ? r100.reply : r200.reply, false}};
        };
        for (int i = 0; i < 4; ++i)
            QVERIFY(rig.read_ok(i % 2 ? r200 : r100));
        QCOMPARE(rig.long_waits(0), QStringList());
        QCOMPARE(rig.exchange.replies_owed(), 0);
    }

    // A request that comes after the window of a reply still owed waits
    // nothing. The reply that never came is still known: the next answer of
    // the same station and command is taken for it, once, and the request
    // after that is answered again.
    void request_after_the_window_waits_nothing()
    {
        Rig rig(20);
        rig.link.on_frame = [](const QByteArray &frame) {
            return frame == r100.frame ? Arrivals{} : Arrivals{{1, r200.reply, false}};
        };
        // The books' clock moves a millisecond each time it is read, not with the machine's pace.
        qint64 clock_ms = 1000;
        rig.exchange.set_clock([&] { return clock_ms++; });
        QByteArray data;
        QCOMPARE(rig.read(r100, data), int(StatusReplyTimeout));
        clock_ms += 50;  // past twice the timeout, within the time the reply is remembered
        const int mark = rig.link.calls.size();
        // Its reply could be the one that never came: not taken, and not a time-out either.
        QCOMPARE(rig.read(r200, data), int(StatusReplyRefused));
        QCOMPARE(rig.long_waits(mark), QStringList());
        QVERIFY(rig.read_ok(r200));
        QVERIFY(rig.read_ok(r200));
    }

    // A reply that never comes is waited for no longer than its window,
    // however much other input keeps arriving.
    void wait_is_bounded_by_the_window()
    {
        // A read of 100 registers is owed a reply of 409 bytes; one byte of
        // babble at every wait, never a frame's start or end, settles nothing.
        Rig rig(60);
        const ComposedRequest big =
            compose_request(AreaRequest{OpRead, QStringLiteral("R"), 100, 200, 16, 100, 1, {}}).value();
        const QByteArray &big_frame = big.frame;
        const int expected = big.expected_reply_length;
        rig.link.on_frame = [&](const QByteArray &frame) {
            if (frame != big_frame)
                return Arrivals{{1, r200.reply, false}};
            Arrivals babble;
            for (int wait = 1; wait < 100000; ++wait)
                babble << FakeLink::Arrival{wait, QByteArray(1, 'x'), false};
            return babble;
        };
        const LinkExchange::Attempt attempt{0, rig.reply_timeout_ms, 1, CommandReadWords};
        QCOMPARE(rig.exchange.transfer(big_frame, expected, attempt, [](const QByteArray &) { return 0; }).status,
                 int(StatusReplyTimeout));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(rig.read_ok(r200));  // the babble before its start character is noise
        QVERIFY2(clock.elapsed() < 60 + 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(rig.link.written.size(), 2);
    }

    // The rest of a poll pass waits for input rather than sleeping blind: a
    // reply completed in the middle of the pass ends the exchange there,
    // with no further wait in that pass or after it.
    void reply_completed_mid_pass_ends_the_exchange()
    {
        Rig rig(300);
        QStringList input_waits;
        rig.exchange.set_input_wait([&](int ms) {
            input_waits << QStringLiteral("input_wait(%1)").arg(ms);
            rig.link.calls << input_waits.last();
            return !rig.link.unpulled.isEmpty();
        });
        // The reply's first half comes in the pass's 3 ms wait, the rest just after it.
        rig.link.on_frame = [](const QByteArray &) {
            return Arrivals{{2, r100.reply.left(6), false}, {2, r100.reply.mid(6), true}};
        };
        QVERIFY(rig.read_ok(r100));
        QCOMPARE(rig.link.count(QStringLiteral("waitForReadyRead(3)")), 1);
        QCOMPARE(input_waits, QStringList{QStringLiteral("input_wait(3)")});
        const QStringList after = rig.link.calls.mid(rig.link.calls.indexOf(input_waits.first()) + 1);
        for (const QString &call : after)
            QVERIFY2(!call.startsWith(QStringLiteral("waitForReadyRead("))
                         || call == QStringLiteral("waitForReadyRead(0)"),
                     qPrintable(after.join(' ')));
    }

    // A pass in which nothing comes waits its whole time, once, and costs
    // the budget as a sleep would.
    void silent_pass_waits_its_time_once()
    {
        Rig rig(30);
        int input_waits = 0;
        rig.exchange.set_input_wait([&](int) {
            ++input_waits;
            return false;
        });
        rig.link.on_frame = [](const QByteArray &) { return Arrivals{}; };
        QByteArray data;
        QCOMPARE(rig.read(r100, data), int(StatusReplyTimeout));
        QCOMPARE(rig.link.count(QStringLiteral("waitForReadyRead(3)")), 5);  // as with blind sleeps
        QCOMPARE(input_waits, 5);
    }

    // A connection that closes owes nothing: the next request does not wait.
    void closed_link_owes_nothing()
    {
        Rig rig(30000);
        rig.reply_timeout_ms = 30;
        rig.link.on_frame = [](const QByteArray &) { return Arrivals{}; };
        QByteArray data;
        QCOMPARE(rig.read(r100, data), int(StatusReplyTimeout));
        QCOMPARE(rig.exchange.replies_owed(), 1);
        rig.link.close();
        QCOMPARE(rig.exchange.replies_owed(), 0);
    }
};

QTEST_GUILESS_MAIN(LinkExchangeTest)
#include "link_exchange_test.moc"
