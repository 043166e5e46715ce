// SPDX-License-Identifier: Apache-2.0
// No answer carries another request's data, on a link scripted in time: a
// PLC that answers one frame at a time, late by a given share of the reply
// timeout, with retries; noise on the line, with and without start
// characters, before, after and between replies; replies whose start
// character was damaged or lost; and what the link reports when it sees that
// an answer may have been shifted. The host alternates reads of registers
// that hold different values, so a shifted answer is recognisable.
#include "framework/status.h"
#include "link/link_exchange.h"
#include "link/link_log.h"
#include "protocol/mixed_codec.h"
#include "protocol/reply_decoder.h"
#include "protocol/request_composer.h"
#include "tests/link/support/clocked_link.h"
#include "tests/support_common/frames.h"

#include <QtTest>

using krelt::test::plc_frame;
using namespace krelt;
using Arrivals = QList<ClockedLink::Arrival>;

namespace {

constexpr int timeout = 100;

// R100 holds 1111 (0x0457) and R200 2222 (0x08AE) at station 1; the host
// gets them low byte first.
const QByteArray r100_data = QByteArray::fromHex("5704");
const QByteArray r200_data = QByteArray::fromHex("ae08");

enum class Kind { Words, Mixed };

// What the PLC answers to a frame: the register it names, by its address
// in hex (0064 or 00C8), in the reply of the frame's command; the registers
// after it, when the frame asks for more, hold 1111, 2222, ... (hex text).
QByteArray plc_reply(const QByteArray &frame)
{
    const bool mixed = frame.mid(3, 2) == "15";
    const bool r200 = frame.contains("00200") || frame.contains("00C8");
    const int count = frame.mid(mixed ? 7 : 5, 2).toInt(nullptr, 16);
    QByteArray values = r200 ? "08AE" : "0457";
    for (int k = 1; k < count; ++k)
        values += QByteArray(4, char('0' + k));
    return plc_frame((mixed ? "0115" : "0146") + QByteArray("0") + values);
}

// A PLC that takes one frame at a time: it begins on a frame once the frame
// is in and its reply to the one before is out, and answers `delay_of(k)`
// ms later (k counts frames from 0). `after_reply(k)` follows reply k at once.
struct SerialPlc
{
    std::function<int(int)> delay_of = [](int) { return 1; };
    std::function<QByteArray(int, const QByteArray &)> after_reply = [](int, const QByteArray &) {
        return QByteArray();
    };
    std::function<QByteArray(int, QByteArray)> reply_of = [](int, QByteArray reply) { return reply; };
    qint64 busy_until = 0;
    int frames = 0;

    Arrivals answer(const QByteArray &frame, qint64 now)
    {
        const int k = frames++;
        const qint64 done = std::max(now, busy_until) + delay_of(k);
        busy_until = done;
        const QByteArray reply = plc_reply(frame);
        Arrivals out{{done, reply_of(k, reply)}};
        const QByteArray extra = after_reply(k, reply);
        if (!extra.isEmpty())
            out << ClockedLink::Arrival{done + 1, extra};
        return out;
    }
};

struct Answer
{
    int status = 0;
    QByteArray data;
    qint64 took_ms = 0;
};

struct Rig
{
    explicit Rig(int retries) : retries(retries)
    {
        link.attach(exchange);
        link.on_frame = [this](const QByteArray &frame, qint64 now) { return plc.answer(frame, now); };
    }

    // One request with its attempts, as the driver's request slots make it.
    Answer ask(Kind kind, int addr, int count = 1)
    {
        const qint64 began = link.now_ms;
        LinkExchange::Request request(exchange, retries + 1);
        Answer answer;
        for (int attempt = 0; attempt <= retries; ++attempt) {
            answer.data.clear();
            answer.status =
                kind == Kind::Words ? read_words(addr, answer.data, count) : read_mixed(addr, answer.data, count);
            if (answer.status == StatusOk)
                break;
        }
        if (answer.status != StatusOk)
            answer.data.clear();
        answer.took_ms = link.now_ms - began;
        return answer;
    }

    int read_words(int addr, QByteArray &data, int count = 1)
    {
        const AreaRequest request{OpRead, QStringLiteral("R"), addr, 2 * count, 16, count, 1, {}};
        const ComposedRequest composed = compose_request(request).value();
        const LinkExchange::Attempt attempt{0, timeout, 1, CommandReadWords};
        const auto decode = [&](const QByteArray &reply) { return decode_reply(request, composed, reply, data); };
        return exchange.transfer(composed.frame, composed.expected_reply_length, attempt, decode).status;
    }

    int read_mixed(int addr, QByteArray &data, int count = 1)
    {
        DataElementGroup group;
        group.type = QStringLiteral("R");
        group.addr = addr;
        group.count = count;
        const QList<DataElementGroup> groups{group};
        const ComposedMixedRead composed = compose_mixed_read(1, groups).value();
        const LinkExchange::Attempt attempt{0, timeout, 1, CommandMixedRead};
        const auto decode = [&](const QByteArray &reply) { return decode_mixed_reply(composed, reply, data); };
        return exchange.transfer(composed.frame, composed.expected_reply_length, attempt, decode).status;
    }

    int retries;
    SerialPlc plc;
    ClockedLink link;
    LinkExchange exchange{link, QStringLiteral("rig")};
};

// Outcomes of `requests` alternating reads of R100 and R200: 'o' its own
// data, 'W' status 0 with the other register's data, 'x' a failure.
// The host pauses `pause_ms` after each answer.
QString alternate(Rig &rig, Kind kind, int requests, QStringList *log = nullptr, int pause_ms = 0)
{
    QString out;
    for (int i = 0; i < requests; ++i, rig.link.now_ms += pause_ms) {
        const bool r100 = i % 2 == 0;
        const Answer a = rig.ask(kind, r100 ? 100 : 200);
        if (log)
            *log << QStringLiteral("%1: %2 %3").arg(i).arg(a.status, 8, 16).arg(QString::fromLatin1(a.data.toHex()));
        if (a.status != StatusOk)
            out += QLatin1Char('x');
        else
            out += QLatin1Char(a.data == (r100 ? r100_data : r200_data) ? 'o' : 'W');
    }
    return out;
}

// A quiet message handler for the tests that count warnings themselves.
struct Warnings
{
    Warnings()
    {
        seen().clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                seen() << text;
        });
    }
    ~Warnings() { qInstallMessageHandler(previous); }
    static QStringList &seen()
    {
        static QStringList list;
        return list;
    }
    QtMessageHandler previous;
};

}  // namespace

Q_DECLARE_METATYPE(Kind)

class AnswerTruthTest : public QObject
{
    Q_OBJECT

private slots:
    // A slow PLC, every reply late by `late` hundredths of the timeout (or
    // every other one), with retries: below twice the timeout no answer is
    // another request's, and with a retry every request is answered.
    void slow_plc_data()
    {
        // clang-format off
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("late");    // percent of the timeout
        QTest::addColumn<bool>("every");  // every reply late, or every other one
        QTest::addColumn<int>("retries");
        QTest::addColumn<bool>("all_ok");

        for (const auto &[kind, name] : {std::pair{Kind::Words, "words"}, std::pair{Kind::Mixed, "mixed"}}) {
            for (int late : {50, 120, 150, 190}) {
                for (int retries : {0, 1, 2}) {
                    for (bool every : {true, false}) {
                        // In time, every request is answered; late, a retry takes its first attempt's reply.
                        const bool all_ok = late < 100 || retries > 0;
                        QTest::newRow(qPrintable(QStringLiteral("%1 %2%% %3 retries %4")
                                                     .arg(QLatin1String(name))
                                                     .arg(late)
                                                     .arg(every ? QStringLiteral("every") : QStringLiteral("alternate"))
                                                     .arg(retries)))
                            << kind << late << every << retries << all_ok;
                    }
                }
            }
        }
        // clang-format on
    }
    void slow_plc()
    {
        QFETCH(Kind, kind);
        QFETCH(int, late);
        QFETCH(bool, every);
        QFETCH(int, retries);
        QFETCH(bool, all_ok);

        Rig rig(retries);
        rig.plc.delay_of = [&](int k) { return every || k % 2 == 0 ? timeout * late / 100 : 2; };
        QStringList log;
        const QString outcomes = alternate(rig, kind, 16, &log);
        QVERIFY2(!outcomes.contains(QLatin1Char('W')), qPrintable(outcomes + QLatin1Char('\n') + log.join('\n')));
        if (all_ok && every)
            QCOMPARE(outcomes, QString(16, QLatin1Char('o')));
        else if (late < 100)
            QCOMPARE(outcomes, QString(16, QLatin1Char('o')));
    }

    // Later than twice the timeout, the driver can no longer wait for every
    // reply; what it has seen of the PLC still keeps every late reply from
    // being taken for another request's answer twice in a row.
    void slower_than_the_window_data()
    {
        // clang-format off
        QTest::addColumn<int>("late");
        QTest::addColumn<int>("retries");
        for (int late : {220, 300, 450})
            for (int retries : {0, 1})
                QTest::newRow(qPrintable(QStringLiteral("%1%% retries %2").arg(late).arg(retries))) << late << retries;
        // clang-format on
    }
    void slower_than_the_window()
    {
        QFETCH(int, late);
        QFETCH(int, retries);
        Warnings quiet;
        Rig rig(retries);
        rig.plc.delay_of = [&](int) { return timeout * late / 100; };
        QStringList log;
        const QString outcomes = alternate(rig, Kind::Words, 16, &log);
        QVERIFY2(!outcomes.contains(QStringLiteral("WW")), qPrintable(outcomes + QLatin1Char('\n') + log.join('\n')));
    }

    // Every reply between 2.2 and 3 timeouts late, by a delay that varies:
    // each reply comes while the next request's frame is out, where it may
    // be that request's answer as well. Taken as the earlier request's, it
    // must keep the next reply owed long enough to come, late as it is:
    // never an answer with another request's data.
    void every_reply_late_past_twice_data()
    {
        // clang-format off
        QTest::addColumn<QList<int>>("delays");  // ms, frame by frame, repeated
        QTest::addColumn<int>("retries");
        QTest::newRow("251, 290 ms") << QList<int>{251, 290} << 0;
        QTest::newRow("222 to 299 ms") << QList<int>{251, 290, 230, 270, 299, 222} << 0;
        QTest::newRow("222 to 299 ms, retries 1") << QList<int>{251, 290, 230, 270, 299, 222} << 1;
        // clang-format on
    }
    void every_reply_late_past_twice()
    {
        QFETCH(QList<int>, delays);
        QFETCH(int, retries);
        Warnings quiet;
        Rig rig(retries);
        rig.plc.delay_of = [&](int k) { return delays[k % delays.size()]; };
        QStringList log;
        const QString outcomes = alternate(rig, Kind::Words, 40, &log);
        QVERIFY2(!outcomes.contains(QLatin1Char('W')), qPrintable(outcomes + QLatin1Char('\n') + log.join('\n')));
    }

    // Random bytes after a reply, with or without a start character in
    // them, arrive during the next request; bytes before a reply, or between
    // a retry's two replies. Never another request's data, and the request
    // after the noise is answered with its own.
    void noise_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("noise");
        QTest::addColumn<QString>("where");  // after, before or between replies
        QTest::addColumn<int>("retries");

        const QByteArray plain("k9#qz7&p");
        const QByteArray with_start = QByteArray("k9#") + char(0x02) + "qz7&p01x0" + char(0x03) + "zz";
        const QByteArray start_only = QByteArray("k9") + char(0x02) + "0146x";
        for (int retries : {0, 2}) {
            const QString r = QStringLiteral(" retries %1").arg(retries);
            QTest::newRow(qPrintable(QStringLiteral("plain after") + r)) << plain << QStringLiteral("after") << retries;
            QTest::newRow(qPrintable(QStringLiteral("start after") + r)) << with_start << QStringLiteral("after") << retries;
            QTest::newRow(qPrintable(QStringLiteral("half frame after") + r)) << start_only << QStringLiteral("after") << retries;
            QTest::newRow(qPrintable(QStringLiteral("plain before") + r)) << plain << QStringLiteral("before") << retries;
            QTest::newRow(qPrintable(QStringLiteral("start before") + r)) << with_start << QStringLiteral("before") << retries;
            QTest::newRow(qPrintable(QStringLiteral("start between") + r)) << with_start << QStringLiteral("between") << retries;
        }
        // clang-format on
    }
    void noise()
    {
        QFETCH(QByteArray, noise);
        QFETCH(QString, where);
        QFETCH(int, retries);

        Warnings quiet;
        Rig rig(retries);
        if (where == QLatin1String("after")) {
            rig.plc.after_reply = [&](int k, const QByteArray &) { return k % 3 == 0 ? noise : QByteArray(); };
        } else if (where == QLatin1String("before")) {
            rig.plc.reply_of = [&](int k, QByteArray reply) { return k % 3 == 0 ? noise + reply : reply; };
        } else {
            // The first attempt's reply comes late, then noise, then the retry's reply.
            rig.plc.delay_of = [](int k) { return k % 4 == 0 ? timeout * 3 / 2 : 2; };
            rig.plc.after_reply = [&](int k, const QByteArray &) { return k % 4 == 0 ? noise : QByteArray(); };
        }
        QStringList log;
        const QString outcomes = alternate(rig, Kind::Words, 24, &log);
        const QString where_log = outcomes + QLatin1Char('\n') + log.join('\n');
        QVERIFY2(!outcomes.contains(QLatin1Char('W')), qPrintable(where_log));
        // Noise costs at most the answer it falls into: the one after it is good.
        QVERIFY2(!outcomes.contains(QStringLiteral("xx")) || retries == 0 || where == QLatin1String("between"),
                 qPrintable(where_log));
        QVERIFY2(outcomes.endsWith(QLatin1Char('o')) || outcomes.endsWith(QStringLiteral("ox")), qPrintable(where_log));
    }

    // A reply of the length the request expects, whose start character was
    // damaged or lost, is no answer: the decoder says so at once, instead of
    // the whole budget passing, and the next request is answered.
    void reply_without_its_start_data()
    {
        // clang-format off
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("lost");  // lost, or damaged into another byte
        QTest::addColumn<int>("status");
        QTest::newRow("words, damaged") << Kind::Words << false << int(StatusReplyRefused);
        QTest::newRow("words, lost") << Kind::Words << true << int(StatusReplyRefused);
        QTest::newRow("mixed, damaged") << Kind::Mixed << false << int(StatusMixedReplyMismatch);
        QTest::newRow("mixed, lost") << Kind::Mixed << true << int(StatusMixedReplyMismatch);
        // clang-format on
    }
    void reply_without_its_start()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, lost);
        QFETCH(int, status);

        Rig rig(0);
        rig.plc.reply_of = [&](int k, QByteArray reply) {
            if (k == 0)
                lost ? reply.remove(0, 1) : (reply[0] = 'X', reply);
            return reply;
        };
        const Answer first = rig.ask(kind, 100);
        QCOMPARE(QString::number(first.status, 16), QString::number(status, 16));
        QVERIFY2(first.took_ms < timeout / 2, qPrintable(QString::number(first.took_ms)));
        const Answer next = rig.ask(kind, 200);
        QCOMPARE(next.status, int(StatusOk));
        QCOMPARE(next.data, r200_data);
    }

    // What the link shows of a shift is said once, in krelt.ascii, with the
    // lateness seen and a timeout that would cover it, and counted each time.
    void shift_evidence_is_reported()
    {
        Warnings warnings;
        Rig rig(0);
        // The first two replies sent twice: each second copy is a whole reply that nobody is
        // owed, there before the host asks again.
        rig.plc.after_reply = [](int k, const QByteArray &reply) { return k < 2 ? reply : QByteArray(); };
        QCOMPARE(alternate(rig, Kind::Words, 4, nullptr, 5), QStringLiteral("oooo"));
        QCOMPARE(rig.exchange.shifts_suspected(), 2);
        QCOMPARE(warnings.seen().size(), 1);
        QVERIFY2(warnings.seen().first().contains(QLatin1String("a whole reply came when none was owed")),
                 qPrintable(warnings.seen().first()));
        // It came within the timeout of the last frame: no reply_timeout_ms would have helped, and the
        // warning does not pretend one would.
        QVERIFY2(warnings.seen().first().contains(QLatin1String("A longer reply_timeout_ms would not")),
                 qPrintable(warnings.seen().first()));
        QVERIFY2(!warnings.seen().first().contains(QLatin1String("would cover it")),
                 qPrintable(warnings.seen().first()));
    }

    // A reply later than its window but still known is dropped as late: no
    // answer took it, so no shift is counted; the warning says how late it
    // was and which timeout would have let it come in its own attempt.
    void late_reply_past_its_window_is_reported()
    {
        Warnings warnings;
        Rig rig(0);
        rig.plc.delay_of = [](int k) { return k == 0 ? timeout * 3 : 2; };
        const QString outcomes = alternate(rig, Kind::Words, 4);
        QVERIFY2(!outcomes.contains(QLatin1Char('W')), qPrintable(outcomes));
        QCOMPARE(rig.exchange.shifts_suspected(), 0);
        QCOMPARE(rig.exchange.late_replies(), 1);
        QCOMPARE(warnings.seen().size(), 1);
        // The first reply came some 300 ms after its frame: a timeout of 330 would have covered it.
        QVERIFY2(warnings.seen().first().contains(QLatin1String("later than the driver waits for one")),
                 qPrintable(warnings.seen().first()));
        QVERIFY2(warnings.seen().first().contains(QLatin1String("reply_timeout_ms of 3")),
                 qPrintable(warnings.seen().first()));
    }

    // A late reply to a longer read is seen whole, up to its end character:
    // never cut to the length of the shorter read after it and taken for
    // that one's answer (a mixed read took the sum from the end of all it
    // collected, and answered with the other area's registers).
    void longer_late_reply_is_seen_whole_data()
    {
        // clang-format off
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("late");  // percent of the timeout
        for (const auto &[kind, name] : {std::pair{Kind::Words, "words"}, std::pair{Kind::Mixed, "mixed"}})
            for (int late : {210, 250, 350})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2%%").arg(QLatin1String(name)).arg(late))) << kind << late;
        // clang-format on
    }
    void longer_late_reply_is_seen_whole()
    {
        QFETCH(Kind, kind);
        QFETCH(int, late);
        Warnings quiet;
        Rig rig(0);
        rig.plc.delay_of = [&](int k) { return k == 0 ? timeout * late / 100 : 2; };
        QString outcomes;
        const Answer longer = rig.ask(kind, 100, 4);
        outcomes += QLatin1Char(longer.status == StatusOk ? 'o' : 'x');
        for (int i = 0; i < 6; ++i) {
            const Answer a = rig.ask(kind, 200);
            outcomes += QLatin1Char(a.status != StatusOk ? 'x' : a.data == r200_data ? 'o' : 'W');
        }
        QVERIFY2(!outcomes.contains(QLatin1Char('W')), qPrintable(outcomes));
        QVERIFY2(outcomes.endsWith(QStringLiteral("oooo")), qPrintable(outcomes));
    }

    // A frame that fails the head checks (another station's, noise with a
    // start and an end character) while a late reply is still known makes
    // the driver forget nothing, and does not end the attempt: the late
    // reply is still dropped, and the request's own answer, right behind
    // it, is taken.
    void junk_before_a_late_reply_forgets_nothing_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("junk");
        QTest::newRow("another station's reply") << plc_frame("024600457");
        QTest::newRow("noise framed by a start and an end") << QByteArray("\x02" "k9#qz7&p01x0\x03");
        QTest::newRow("another command's reply") << plc_frame("014700");
        // clang-format on
    }
    void junk_before_a_late_reply_forgets_nothing()
    {
        QFETCH(QByteArray, junk);
        Warnings quiet;
        Rig rig(0);
        rig.plc.delay_of = [](int k) { return k == 0 ? timeout * 5 / 2 : 2; };
        int frames = 0;
        rig.link.on_frame = [&](const QByteArray &frame, qint64 now) {
            Arrivals out = rig.plc.answer(frame, now);
            if (frames++ == 1)  // the second request: junk before the late reply
                out << ClockedLink::Arrival{now + 5, junk};
            return out;
        };
        QStringList log;
        const QString outcomes = alternate(rig, Kind::Words, 8, &log);
        QVERIFY2(!outcomes.contains(QLatin1Char('W')), qPrintable(outcomes + QLatin1Char('\n') + log.join('\n')));
        QCOMPARE(outcomes, QStringLiteral("xooooooo"));
    }

    // One lost reply, with any retry count: the retry's reply settles one
    // of the two owed, the other is waited out once, and the link is back to
    // its own speed within three requests; the window is not widened by
    // the driver's own guess.
    void lost_reply_heals_data()
    {
        // clang-format off
        QTest::addColumn<int>("retries");
        QTest::addColumn<QList<int>>("lost");  // the frames (counted from 0) whose replies are lost
        QTest::addColumn<int>("healed_from");  // the request from which on every request is at its own speed
        for (int retries : {0, 1, 2, 3})
            QTest::newRow(qPrintable(QStringLiteral("retries %1").arg(retries))) << retries << QList<int>{1} << 4;
        // A request's last attempt answered at once: which of its frames that reply answers is
        // not known, and the guess must not make the PLC look late. Twice, so that a guess made
        // once cannot be taken for a PLC shown late the second time.
        QTest::newRow("retries 2, two lost") << 2 << QList<int>{1, 2} << 4;
        QTest::newRow("retries 2, two lost, twice") << 2 << QList<int>{1, 2, 5, 6} << 7;
        QTest::newRow("retries 3, three lost, twice") << 3 << QList<int>{1, 2, 3, 6, 7, 8} << 7;
        // clang-format on
    }
    void lost_reply_heals()
    {
        QFETCH(int, retries);
        QFETCH(QList<int>, lost);
        QFETCH(int, healed_from);
        Warnings quiet;
        Rig rig(retries);
        rig.plc.reply_of = [lost](int k, QByteArray reply) { return lost.contains(k) ? QByteArray() : reply; };
        QString outcomes;
        QStringList took;
        for (int i = 0; i < 16; ++i) {
            const bool r100 = i % 2 == 0;
            const Answer a = rig.ask(Kind::Words, r100 ? 100 : 200);
            outcomes += QLatin1Char(a.status != StatusOk ? 'x' : a.data == (r100 ? r100_data : r200_data) ? 'o' : 'W');
            took << QString::number(a.took_ms);
            if (i >= healed_from)
                QVERIFY2(a.took_ms < 20, qPrintable(outcomes + QLatin1Char(' ') + took.join(' ')));
        }
        QVERIFY2(!outcomes.contains(QLatin1Char('W')), qPrintable(outcomes));
        QCOMPARE(rig.exchange.replies_owed(), 0);
        QCOMPARE(rig.exchange.shifts_suspected(), 0);
    }

    // A poll of the same registers after a silent request: it waits out the
    // reply still owed, as every request does, then either reply answers
    // those registers, so the answer is taken; nothing is lost to the silent
    // request's echo, and the link is back to its speed within three requests.
    void repeated_poll_after_silence()
    {
        Warnings warnings;
        Rig rig(0);
        rig.plc.reply_of = [](int k, QByteArray reply) { return k == 0 ? QByteArray() : reply; };
        QString outcomes;
        for (int i = 0; i < 6; ++i) {
            const Answer a = rig.ask(Kind::Words, 100);
            outcomes += QLatin1Char(a.status != StatusOk ? 'x' : a.data == r100_data ? 'o' : 'W');
            // The second and third wait out the reply that may still come (of the silent request,
            // then of the second's, one of which never comes); from the fourth on, nothing.
            if (i > 2)
                QVERIFY2(a.took_ms < 20, qPrintable(QString::number(a.took_ms)));
        }
        QCOMPARE(outcomes, QStringLiteral("xooooo"));
        QCOMPARE(rig.exchange.shifts_suspected(), 0);
        QCOMPARE(warnings.seen(), QStringList());
    }

    // After a silent request, a read of other registers of the same head and
    // length: its reply could be the silent one's, so it is not taken, and
    // the answer says so (the decoder's refusal, not a time-out); never a
    // wrong answer, and the link is healthy again after it.
    void other_read_after_silence_is_not_taken_data()
    {
        // clang-format off
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("retries");
        QTest::addColumn<int>("status");  // of the request after the silent one
        QTest::newRow("words") << Kind::Words << 0 << int(StatusReplyRefused);
        QTest::newRow("mixed") << Kind::Mixed << 0 << int(StatusMixedReplyMismatch);
        // clang-format on
    }
    void other_read_after_silence_is_not_taken()
    {
        QFETCH(Kind, kind);
        QFETCH(int, retries);
        QFETCH(int, status);
        Warnings quiet;
        Rig rig(retries);
        rig.plc.reply_of = [](int k, QByteArray reply) { return k == 0 ? QByteArray() : reply; };
        QCOMPARE(rig.ask(kind, 100).status, int(StatusReplyTimeout));
        const Answer next = rig.ask(kind, 200);
        QCOMPARE(QString::number(next.status, 16), QString::number(status, 16));
        QStringList log;
        const QString rest = alternate(rig, kind, 6, &log);
        QVERIFY2(rest.endsWith(QStringLiteral("oooo")), qPrintable(rest + QLatin1Char('\n') + log.join('\n')));
    }

    // A PLC (or a converter) that sends some replies twice, right after the
    // first: the copy comes with the next request's own reply and gives
    // away that one of the two is not that request's, so neither is taken;
    // the link drains itself back to health.
    void duplicated_replies_never_twice_wrong_data()
    {
        // clang-format off
        QTest::addColumn<int>("every");  // one reply in `every` is sent twice
        QTest::addColumn<int>("gap");    // ms between the reply and its copy
        // A serial line: the copy takes the line for 2 ms, and the next reply comes after it.
        QTest::addColumn<bool>("holds_line");
        QTest::addColumn<int>("min_ok");  // of 40 answers; the request after a copy may fail
        QTest::newRow("every 5th, 1 ms") << 5 << 1 << false << 30;
        QTest::newRow("every 3rd, 3 ms") << 3 << 3 << false << 30;
        QTest::newRow("every 2nd, 30 ms") << 2 << 30 << false << 30;
        QTest::newRow("every 5th, 3 ms, on the line") << 5 << 3 << true << 30;
        QTest::newRow("every 3rd, 1 ms, on the line") << 3 << 1 << true << 25;
        // clang-format on
    }
    void duplicated_replies_never_twice_wrong()
    {
        QFETCH(int, every);
        QFETCH(int, gap);
        QFETCH(bool, holds_line);
        QFETCH(int, min_ok);
        Warnings quiet;
        Rig rig(0);
        int frames = 0;
        rig.link.on_frame = [&](const QByteArray &frame, qint64 now) {
            Arrivals out = rig.plc.answer(frame, now);
            if (frames++ % every == 0) {
                const qint64 copy_at = out.first().at_ms + gap;
                out << ClockedLink::Arrival{copy_at, out.first().bytes};
                if (holds_line)
                    rig.plc.busy_until = std::max(rig.plc.busy_until, copy_at + 2);
            }
            return out;
        };
        QStringList log;
        const QString outcomes = alternate(rig, Kind::Words, 40, &log);
        QVERIFY2(!outcomes.contains(QLatin1Char('W')), qPrintable(outcomes + QLatin1Char('\n') + log.join('\n')));
        QVERIFY2(outcomes.count(QLatin1Char('o')) >= min_ok, qPrintable(outcomes));
    }

    // R100 and R300 hold the same value, so every answer has the bytes of the
    // one before, to another frame: each is listened after for a copy, for as
    // long as the first, not for longer each time.
    void equal_answers_cost_the_same_each_time()
    {
        Rig rig(0);
        for (int i = 0; i < 12; ++i) {
            const Answer a = rig.ask(Kind::Words, i % 2 ? 300 : 100);
            QCOMPARE(a.status, int(StatusOk));
            QCOMPARE(a.data, QByteArray::fromHex("5704"));
            QVERIFY2(a.took_ms < 20, qPrintable(QStringLiteral("request %1 took %2 ms").arg(i).arg(a.took_ms)));
        }
    }

    // A healthy link waits for nothing: no reply is ever owed between requests.
    void healthy_link_owes_nothing()
    {
        Rig rig(1);
        for (int i = 0; i < 6; ++i) {
            const Answer a = rig.ask(Kind::Words, i % 2 ? 200 : 100);
            QCOMPARE(a.status, int(StatusOk));
            QVERIFY2(a.took_ms < 20, qPrintable(QString::number(a.took_ms)));
            QCOMPARE(rig.exchange.replies_owed(), 0);
        }
        QCOMPARE(rig.exchange.late_replies(), 0);
    }
};

QTEST_GUILESS_MAIN(AnswerTruthTest)
#include "answer_truth_test.moc"
