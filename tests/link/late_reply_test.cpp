// SPDX-License-Identifier: Apache-2.0
// Late replies and refusals through the plug-in as a host loads it, against krelt-sim over TCP
// and over a socat pty.
//
// A reply that comes after its request timed out is still owed: the next request must not take
// it for its own answer. The simulator's delay faults make replies late; the host alternates
// reads of registers holding different values, so an answer carrying another request's data is
// recognisable. A refusal (the PLC's short error reply) ends the exchange at once.
#include "tests/link/support/log_capture.h"
#include "tests/link/support/sim_session.h"
#include "tests/support_common/plugin_library.h"

#include <QRegularExpression>
#include <QThread>
#include <QtTest>

using krelt::test::HostAnswer;
using krelt::test::HostRead;
using krelt::test::LogCapture;
using krelt::test::SessionSettings;
using krelt::test::SimSession;

namespace {

// The longest wait for replies still owed that the driver's trace tells of: on a loaded machine a
// late reply may come a few ms after the host's next request, and is then waited for that long,
// never for a window.
int longest_wait_ms(const QStringList &lines)
{
    static const QRegularExpression waited(QStringLiteral("waited (\\d+) ms"));
    int longest = 0;
    for (const QString &line : lines) {
        for (auto it = waited.globalMatch(line); it.hasNext();)
            longest = qMax(longest, it.next().captured(1).toInt());
    }
    return longest;
}

// R100 = 1111 and R200 = 2222, as the host receives them (low byte first).
const QByteArray r100_bytes = QByteArray::fromHex("5704");
const QByteArray r200_bytes = QByteArray::fromHex("ae08");

struct Ask
{
    HostRead read;
    QByteArray data;
};

// Neighbours in this list read different values, by each kind of read the driver has.
QList<Ask> rotation()
{
    return {
        {HostRead::words(QStringLiteral("R"), 100), r100_bytes},
        {HostRead::words(QStringLiteral("R"), 200), r200_bytes},
        {HostRead::mixed(QStringLiteral("R"), 100), r100_bytes},
        {HostRead::mixed(QStringLiteral("R"), 200), r200_bytes},
    };
}

// One character per read frame the simulator received (commands 46 and 15): 'D' when its
// faults were applied to the reply, '.' when it answered as it is.
QString fault_pattern(const QByteArray &trace)
{
    QString out;
    bool last_counted = false;
    for (const QByteArray &line : trace.split('\n')) {
        if (line.contains(" rx ")) {
            last_counted = line.contains(" rx <STX>0146") || line.contains(" rx <STX>0115");
            if (last_counted)
                out += QLatin1Char('.');
        } else if (line.contains(" fault ") && last_counted) {
            out[out.size() - 1] = QLatin1Char('D');
        }
    }
    return out;
}

// One attempt as the driver's own trace tells it: the first of its request or a retry, and how
// long it took by the driver's clock.
struct AttemptSeen
{
    bool first = true;
    int elapsed_ms = 0;
};

QList<AttemptSeen> attempts_seen(const QStringList &lines)
{
    static const QRegularExpression shape(QStringLiteral(" attempt (\\d+) of \\d+: .* after (\\d+) ms"));
    QList<AttemptSeen> out;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = shape.match(line);
        if (m.hasMatch())
            out << AttemptSeen{m.captured(1) == QLatin1String("1"), m.captured(2).toInt()};
    }
    return out;
}

// What a sound driver answers to each request ('o' status 0, 'x' a failure), as a regular
// expression, when the faults fell as `pattern` (fault_pattern) on the frames of `attempts`, one
// frame each. A reply `late_ms` late misses its own attempt when that attempt, by the driver's own
// clock, ended before it; one that lasted that long may have taken it (then either outcome is
// sound). A request succeeds when one of its attempts has a reply at once (a retry first takes
// the late reply of the attempt before it: the same data).
QString foretold_outcomes(const QString &pattern, const QList<AttemptSeen> &attempts, int late_ms)
{
    QString out;
    for (int frame = 0; frame < attempts.size() && frame < pattern.size();) {
        bool ok = false, maybe = false;
        do {
            ok = ok || pattern[frame] == QLatin1Char('.');
            maybe = maybe || attempts[frame].elapsed_ms >= late_ms;
            ++frame;
        } while (frame < attempts.size() && !attempts[frame].first);
        out += ok ? QStringLiteral("o") : maybe ? QStringLiteral("[ox]") : QStringLiteral("x");
    }
    return QLatin1Char('^') + out + QLatin1Char('$');
}

// The same for replies held until the next frame comes in (the simulator's "hold"): a struck
// frame's reply comes right after the next frame, whatever the speed of the machine. A request of
// one frame is answered when its frame was not struck (a late reply before its own is recognised
// as late); a retry takes its first attempt's reply, which answers the same registers.
QString foretold_held_outcomes(const QString &pattern, const QList<AttemptSeen> &attempts)
{
    QString out;
    for (int frame = 0; frame < attempts.size() && frame < pattern.size();) {
        const bool unstruck = pattern[frame] == QLatin1Char('.');
        int frames = 0;
        do {
            ++frame;
            ++frames;
        } while (frame < attempts.size() && !attempts[frame].first);
        out += frames > 1 || unstruck ? QLatin1Char('o') : QLatin1Char('x');
    }
    return QLatin1Char('^') + out + QLatin1Char('$');
}

// The shortest delay of the faults' "delay:MS" or "delay:MIN-MAX"; 0 when there is none.
int late_ms_of(const QStringList &faults)
{
    static const QRegularExpression delay(QStringLiteral("^delay:(\\d+)"));
    for (const QString &fault : faults) {
        const QRegularExpressionMatch m = delay.match(fault);
        if (m.hasMatch())
            return m.captured(1).toInt();
    }
    return 0;
}

int frames_received(const QByteArray &trace)
{
    return int(trace.count(" rx <STX>"));
}

// One late-reply case: the simulator's faults, the driver's settings and what the host does.
struct LateCase
{
    QStringList faults;
    int timeout = 100;
    int retries = 0;
    int requests = 8;
    int pause_ms = 0;                        // the host's pause after each answer
    bool may_wait = true;                    // a request may wait up to one timeout for a reply still owed
    int ok_within_ms = 0;                    // what a request's own successful attempts may take
    QString premise = QStringLiteral("D.");  // how the faults must fall: a pattern of fault_pattern
    bool foretold = true;                    // every outcome follows from the faults (foretold_outcomes)
    int min_ok = 1;                          // answers with status 0, at least
    // The seed on a serial line, where the driver's probe takes the first draw (a probe's reply
    // held by the faults would be waited for by the first request); empty: the same.
    QString pty_seed;
};

QString status_hex(int status)
{
    return QStringLiteral("0x%1").arg(uint(status), 8, 16, QLatin1Char('0'));
}

}  // namespace

Q_DECLARE_METATYPE(krelt::test::HostRead)
Q_DECLARE_METATYPE(LateCase)
Q_DECLARE_METATYPE(QList<Ask>)

class LateReplyTest : public QObject
{
    Q_OBJECT

    krelt::test::SimPlant plant;

    static void add_links(const char *name, const LateCase &c)
    {
        for (const char *link : {"tcp", "pty"}) {
            LateCase mine = c;
            const int seed = mine.faults.indexOf(QStringLiteral("--seed"));
            if (QLatin1String(link) == QLatin1String("pty") && !mine.pty_seed.isEmpty() && seed >= 0)
                mine.faults[seed + 1] = mine.pty_seed;
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(link, name))) << QString::fromLatin1(link) << mine;
        }
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(plant.prepare("1 R100 1111\n1 R200 2222\n", &error), qPrintable(error));
    }

    void late_replies_data()
    {
        // clang-format off
        QTest::addColumn<QString>("link");
        QTest::addColumn<LateCase>("c");

        // Half the replies (chosen by the seed) `fault`ed.
        const auto late = [](const char *fault, const char *seed) {
            LateCase c;
            c.faults = QStringList{QStringLiteral("--fault"), QString::fromLatin1(fault),
                                   QStringLiteral("--fault-rate"), QStringLiteral("0.5"), QStringLiteral("--seed"),
                                   QString::fromLatin1(seed)};
            return c;
        };
        // Replies 150 ms late for a 100 ms timeout: late, and within the window of one timeout.
        LateCase c = late("delay:150", "11");
        add_links("late within its window", c);

        // The retry takes the late reply of its own first attempt (same data), held by the
        // simulator until the retry's frame comes in; the retry's own reply is then owed.
        c = late("hold", "39");
        c.pty_seed = QStringLiteral("3");
        c.retries = 1;
        c.premise = QStringLiteral("D");
        add_links("late reply taken by the retry", c);

        c = late("hold", "7");
        c.pty_seed = QStringLiteral("5");
        c.premise = QStringLiteral("DD.");
        add_links("two late replies in a row", c);

        // Noise after the late replies: the next request may lose its own reply in it.
        c = late("delay:150", "11");
        c.faults << QStringLiteral("--fault") << QStringLiteral("garbage:26");
        c.foretold = false;
        add_links("late reply then garbage", c);

        // The host comes back after the window (an attempt's whole budget and a pause of more than
        // it): nothing to wait for, and the late reply, held until the next frame, is recognised.
        // Only the first late reply: one that came that late widens the window for the next.
        c = late("hold", "11");
        c.pty_seed = QStringLiteral("3");
        c.timeout = 300;
        c.requests = 2;
        c.pause_ms = 400;
        c.may_wait = false;
        c.premise = QStringLiteral("^D.");
        add_links("next request after the window", c);

        c = LateCase();
        c.timeout = 400;
        c.may_wait = false;
        c.premise = QStringLiteral("^\\.+$");
        c.min_ok = c.requests;
        add_links("healthy link", c);

        // Every reply late and retries: each retry takes its first attempt's reply, and the
        // retry's own reply, which the PLC sends only after that one, is waited out by the next
        // request. Half the answers carried another request's data before.
        const auto every = [](const char *fault, int retries) {
            LateCase c;
            c.faults = QStringList{QStringLiteral("--fault"), QString::fromLatin1(fault)};
            c.retries = retries;
            c.requests = 6;
            c.premise = QStringLiteral("^D+$");
            c.foretold = false;
            c.ok_within_ms = 2 * c.timeout;
            c.min_ok = c.requests;  // every request answered, by its retry
            return c;
        };
        add_links("every reply 1.5x late, one retry", every("delay:150", 1));
        add_links("every reply 1.9x late, two retries", every("delay:190", 2));
        c = every("delay:110-190", 1);
        c.faults << QStringLiteral("--seed") << QStringLiteral("5");
        add_links("replies 1.1x to 1.9x late, one retry", c);

        // Random bytes after a third of the replies, some with start characters in them: they
        // cost answers, never another request's data.
        for (int retries : {0, 2}) {
            c = LateCase();
            c.faults = QStringList{QStringLiteral("--fault"), QStringLiteral("garbage:40"), QStringLiteral("--fault-rate"),
                                   QStringLiteral("0.3"), QStringLiteral("--seed"), QStringLiteral("7")};
            c.retries = retries;
            c.requests = 24;
            c.premise = QStringLiteral(".");
            c.foretold = false;
            c.may_wait = true;
            c.min_ok = c.requests / 2;
            add_links(qPrintable(QStringLiteral("garbage after replies, retries %1").arg(retries)), c);
        }

        // Every reply late, then trickling in a byte every 60 ms (a babbling line): a reply still
        // owed is waited for no longer than its window, however busy the line is.
        c = LateCase();
        c.faults = QStringList{QStringLiteral("--fault"), QStringLiteral("delay:150"), QStringLiteral("--fault"),
                               QStringLiteral("split:13:60")};
        c.requests = 4;
        c.premise = QStringLiteral("^D+$");
        c.min_ok = 0;
        add_links("babbling line", c);
        // clang-format on
    }
    void late_replies()
    {
        QFETCH(QString, link);
        QFETCH(LateCase, c);

        SimSession s;
        QVERIFY2(s.open(SessionSettings{link, plant.sim_args(c.faults), c.timeout, c.retries}, plant.create_drvlib),
                 qPrintable(s.error()));
        // A generous slack for a loaded machine.
        const int slack = 400;
        LogCapture driver_log(true);
        const QList<Ask> asks = rotation();
        QStringList log;  // every answer, for the failure messages
        QString outcomes;
        for (int i = 0; i < c.requests; ++i) {
            const Ask &ask = asks[i % asks.size()];
            const qsizetype lines_before = driver_log.lines("krelt.ascii").size();
            const HostAnswer a = s.host.ask(ask.read);
            log << QStringLiteral("%1 %2: %3 %4 in %5 ms")
                       .arg(i)
                       .arg(ask.read.name(), status_hex(a.status), QString::fromLatin1(a.ba.toHex()))
                       .arg(a.elapsed_ms);
            const QByteArray where = log.join(QStringLiteral("; ")).toLatin1();
            QVERIFY2(a.answers == 1, where);
            outcomes += QLatin1Char(a.status == 0 ? 'o' : 'x');
            if (a.status == 0)
                QVERIFY2(a.ba == ask.data, "an answer with another request's data: " + where);
            // Where nothing may be waited for, the driver's own trace says whether it waited; a
            // wall clock would also count a loaded machine's slow passes. On a serial line the
            // first request waits for the reply to the driver's probe, which the faults may hold.
            const int own = a.status == 0 ? c.ok_within_ms : (c.retries + 1) * c.timeout;
            const int bound = c.timeout + own + slack;
            if (c.may_wait)
                QVERIFY2(a.elapsed_ms <= bound,
                         QByteArray::number(a.elapsed_ms) + " ms > " + QByteArray::number(bound) + " ms: " + where);
            else if (i > 0 || link == QLatin1String("tcp"))
                QVERIFY2(longest_wait_ms(driver_log.lines("krelt.ascii").mid(lines_before)) == 0,
                         "a wait for replies still owed: " + where + "\n"
                             + driver_log.lines("krelt.ascii").join(QLatin1Char('\n')).toLatin1());
            if (c.pause_ms > 0)
                QThread::msleep(ulong(c.pause_ms));
        }
        const QString pattern = fault_pattern(s.sim.stderr_text());
        QVERIFY2(pattern.contains(QRegularExpression(c.premise)),
                 qPrintable(QStringLiteral("the simulator's faults fell as %1, not as this case needs (%2): "
                                           "choose another seed")
                                .arg(pattern, c.premise)));
        const QByteArray answers = log.join(QStringLiteral("; ")).toLatin1();
        // What each attempt's frame met is the simulator's to say, how long the attempt lasted the
        // driver's: together they foretell every outcome, however fast this machine is.
        const QList<AttemptSeen> attempts = attempts_seen(driver_log.lines("krelt.ascii"));
        const QString foretold = c.faults.contains(QStringLiteral("hold"))
                                     ? foretold_held_outcomes(pattern, attempts)
                                     : foretold_outcomes(pattern, attempts, late_ms_of(c.faults));
        if (c.foretold)
            QVERIFY2(outcomes.contains(QRegularExpression(foretold)), "faults " + pattern.toLatin1() + " foretell "
                                                                          + foretold.toLatin1() + ", answered "
                                                                          + outcomes.toLatin1() + ": " + answers);
        QVERIFY2(outcomes.count(QLatin1Char('o')) >= c.min_ok, answers);
    }

    // Past twice the timeout, through the plug-in: a late reply to a longer
    // read before shorter ones (of the same command and of the other),
    // junk around late replies, replies sent twice, silent requests with a
    // repeated poll, and lost replies with retries. No answer with status 0
    // ever carries another request's data; a poll of the same registers
    // after a silent request is answered.
    void past_twice_the_timeout_data()
    {
        // clang-format off
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("retries");
        QTest::addColumn<QList<Ask>>("asks");
        QTest::addColumn<bool>("answered_when_not_struck");  // every request whose frame was not struck is answered
        QTest::addColumn<bool>("twice");  // replies sent twice: the copy may be taken once, never twice in a row

        const auto faults = [](std::initializer_list<const char *> names, const char *rate, const char *seed) {
            QStringList out;
            for (const char *name : names)
                out << QStringLiteral("--fault") << QString::fromLatin1(name);
            return out << QStringLiteral("--fault-rate") << QString::fromLatin1(rate) << QStringLiteral("--seed")
                       << QString::fromLatin1(seed);
        };
        const QByteArray r100_x4 = r100_bytes + QByteArray(6, '\0');
        const QList<Ask> longer_then_shorter{{HostRead::words(QStringLiteral("R"), 100, 4), r100_x4},
                                             {HostRead::words(QStringLiteral("R"), 200), r200_bytes}};
        const QList<Ask> mixed_longer_then_shorter{{HostRead::mixed(QStringLiteral("R"), 100, 4), r100_x4},
                                                   {HostRead::mixed(QStringLiteral("R"), 200), r200_bytes}};
        const QList<Ask> mixed_then_single{{HostRead::mixed(QStringLiteral("R"), 100, 4), r100_x4},
                                           {HostRead::words(QStringLiteral("R"), 200), r200_bytes}};
        const QList<Ask> one_poll{{HostRead::words(QStringLiteral("R"), 100), r100_bytes}};
        // Replies that take some 2 ms each on the line at 115200 baud, of one head and length.
        const QList<Ask> four_and_four{{HostRead::words(QStringLiteral("R"), 100, 4), r100_x4},
                                       {HostRead::words(QStringLiteral("R"), 200, 4), r200_bytes + QByteArray(6, '\0')}};
        for (const char *link : {"tcp", "pty"}) {
            const auto row = [&](const char *name) {
                return &(QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(link), QLatin1String(name))))
                         << QString::fromLatin1(link));
            };
            *row("late longer reply, shorter reads") << faults({"delay:250"}, "0.3", "3") << 0 << longer_then_shorter << false << false;
            *row("late longer mixed reply, shorter mixed reads") << faults({"delay:210"}, "0.3", "3") << 0 << mixed_longer_then_shorter << false << false;
            *row("late longer mixed reply, single reads") << faults({"delay:350"}, "0.3", "3") << 1 << mixed_then_single << false << false;
            *row("junk after late replies") << faults({"delay:250", "garbage:40"}, "0.3", "5") << 0 << longer_then_shorter << false << false;
            *row("replies sent twice") << faults({"duplicate:3"}, "0.1", "5") << 0 << four_and_four << false << true;
            *row("silent requests, one poll") << faults({"silence"}, "0.3", "7") << 0 << one_poll << true << false;
            *row("silent requests, retries 2") << faults({"silence"}, "0.2", "7") << 2 << rotation() << false << false;
            *row("foreign replies, retries 1") << faults({"bad-station"}, "0.2", "7") << 1 << rotation() << false << false;
        }
        // clang-format on
    }
    void past_twice_the_timeout()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, faults);
        QFETCH(int, retries);
        QFETCH(QList<Ask>, asks);
        QFETCH(bool, answered_when_not_struck);
        QFETCH(bool, twice);

        SimSession s;
        QVERIFY2(s.open(SessionSettings{link, plant.sim_args(faults), 100, retries}, plant.create_drvlib),
                 qPrintable(s.error()));
        QStringList log;
        QString outcomes;
        for (int i = 0; i < 40; ++i) {
            const Ask &ask = asks[i % asks.size()];
            const HostAnswer a = s.host.ask(ask.read);
            log << QStringLiteral("%1 %2: %3 %4")
                       .arg(i)
                       .arg(ask.read.name(), status_hex(a.status), QString::fromLatin1(a.ba.toHex()));
            QVERIFY2(a.answers == 1, qPrintable(log.join(QStringLiteral("; "))));
            outcomes += QLatin1Char(a.status != 0 ? 'x' : a.ba == ask.data ? 'o' : 'W');
        }
        const QByteArray where = (outcomes + QStringLiteral(": ") + log.join(QStringLiteral("; "))).toLatin1();
        QVERIFY2(!outcomes.contains(twice ? QStringLiteral("WW") : QStringLiteral("W")),
                 "an answer with another request's data: " + where);
        QVERIFY2(outcomes.contains(QLatin1Char('o')), where);
        if (answered_when_not_struck) {
            // One frame per request with no retries: the request is answered whenever its frame was.
            const QString pattern = fault_pattern(s.sim.stderr_text());
            QString foretold;
            for (const QChar c : pattern.left(outcomes.size()))
                foretold += QLatin1Char(c == QLatin1Char('.') ? 'o' : 'x');
            QVERIFY2(pattern.contains(QLatin1Char('D')), "no request was struck: choose another seed");
            QVERIFY2(outcomes == foretold, "faults " + pattern.toLatin1() + ": " + where);
        }
    }

    void refusals_data()
    {
        // clang-format off
        QTest::addColumn<QString>("link");
        QTest::addColumn<HostRead>("read");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("then_ok");  // a good read right after is answered at once

        const QStringList none;
        const QStringList error_7{QStringLiteral("--fault"), QStringLiteral("error:7")};
        const QStringList error_9{QStringLiteral("--fault"), QStringLiteral("error:9")};
        const struct
        {
            const char *name;
            HostRead read;
            QStringList faults;
            int status;
            bool then_ok;
        } rows[] = {
            // Out of range: the PLC's 9-byte refusal with error code 4.
            {"registers out of range", HostRead::words(QStringLiteral("R"), 65535, 2), none, 0x20010004, true},
            {"bits out of range", HostRead::bits(QStringLiteral("X"), 9999, 2), none, 0x20010004, true},
            {"mixed read out of range", HostRead::mixed(QStringLiteral("R"), 65535, 2), none, 0x200A0004, true},
            {"mixed read refused with code 9", HostRead::mixed(QStringLiteral("R"), 65535, 2), error_9, 0x200A0009,
             false},
            // A reply in full length carrying an error code.
            {"full-length refusal", HostRead::words(QStringLiteral("R"), 100), error_7, 0x20010004, false},
            {"full-length mixed refusal", HostRead::mixed(QStringLiteral("R"), 100), error_7, 0x200A0007, false},
        };
        for (const char *link : {"tcp", "pty"}) {
            for (const auto &row : rows) {
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(link, row.name)))
                    << QString::fromLatin1(link) << row.read << row.faults << row.status << row.then_ok;
            }
        }
        // clang-format on
    }
    void refusals()
    {
        QFETCH(QString, link);
        QFETCH(HostRead, read);
        QFETCH(QStringList, faults);
        QFETCH(int, status);
        QFETCH(bool, then_ok);

        constexpr int timeout = 2000;
        SimSession s;
        QVERIFY2(s.open(SessionSettings{link, plant.sim_args(faults), timeout, 2}, plant.create_drvlib),
                 qPrintable(s.error()));
        const int frames_before = frames_received(s.sim.stderr_text());
        const HostAnswer refused = s.host.ask(read);
        QCOMPARE(refused.answers, 1);
        QCOMPARE(status_hex(refused.status), status_hex(status));
        QVERIFY(refused.ba.isEmpty());
        // Three refusals, each ending its attempt at once: far less than one reply timeout.
        QVERIFY2(refused.elapsed_ms < timeout / 2, qPrintable(QString::number(refused.elapsed_ms) + " ms"));
        QCOMPARE(frames_received(s.sim.stderr_text()) - frames_before, 3);
        if (!then_ok)
            return;
        // The refusal was the reply: nothing is owed, the next request neither waits nor errs.
        const HostAnswer good = s.host.ask(HostRead::words(QStringLiteral("R"), 100));
        QCOMPARE(status_hex(good.status), status_hex(0));
        QCOMPARE(good.ba.toHex(), r100_bytes.toHex());
        QVERIFY2(good.elapsed_ms < timeout / 2, qPrintable(QString::number(good.elapsed_ms) + " ms"));
    }
};

QTEST_GUILESS_MAIN(LateReplyTest)
#include "late_reply_test.moc"
