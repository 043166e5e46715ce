// SPDX-License-Identifier: Apache-2.0
// The driver's wire trace, through the plug-in as a host loads it, against krelt-sim over TCP and
// over a socat pty. Two Qt logging categories, off unless a host's filter rules turn them on:
// "krelt.ascii" says how each attempt ended, "krelt.ascii.frames" shows the bytes sent, received
// and dropped. The plug-in logs through the same Qt as this program, so a message handler here
// sees its lines, and the simulator's own trace (--trace) is the reference for the bytes.
#include "tests/link/support/log_capture.h"
#include "tests/link/support/sim_session.h"
#include "tests/support_common/plugin_library.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtTest>

using krelt::test::HostAnswer;
using krelt::test::HostRead;
using krelt::test::LogCapture;
using krelt::test::Logged;
using krelt::test::SessionSettings;
using krelt::test::SimSession;

namespace {

const char driver_name[] = "line-7";

// One line of "krelt.ascii": the attempt's words after "<driver name> " up to " after <t> ms"
// (a regular expression), and the late replies it reports dropped (-1: the suffix may be there).
struct AttemptLine
{
    QString outcome;
    int dropped = 0;
};
using AttemptLines = QList<AttemptLine>;

// What the simulator's --trace says it received ("rx") or sent ("tx"), frame by frame, as text.
QStringList sim_frames(const QByteArray &trace, const char *what)
{
    QStringList out;
    const QByteArray marker = QByteArray(" ") + what + ' ';
    for (const QByteArray &line : trace.split('\n')) {
        const int at = line.indexOf(marker);
        if (at < 0)
            continue;
        QByteArray bytes = line.mid(at + marker.size());
        const int note = bytes.indexOf("  (");
        if (note >= 0)
            bytes.truncate(note);
        if (!bytes.isEmpty())
            out << QString::fromLatin1(bytes);
    }
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(krelt::test::HostRead)
Q_DECLARE_METATYPE(AttemptLines)

class WireTraceTest : public QObject
{
    Q_OBJECT

    krelt::test::SimPlant plant;

    bool open(SimSession &s, const QString &link, const QStringList &faults, int timeout, int retries)
    {
        SessionSettings settings{link, plant.sim_args(faults), timeout, retries};
        settings.driver_name = QString::fromLatin1(driver_name);
        return s.open(settings, plant.create_drvlib);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(plant.prepare("1 R100 1111\n1 R200 2222\n1 X3 1\n", &error), qPrintable(error));
    }

    void attempt_and_frame_lines_data()
    {
        // clang-format off
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("retries");
        QTest::addColumn<QList<HostRead>>("reads");
        QTest::addColumn<AttemptLines>("expected");
        // Which bytes in: "reply" (what came in for the last frame is the PLC's last reply), "dropped"
        // (the first frame's reply, dropped by the second request) or "none".
        QTest::addColumn<QString>("bytes_in");

        const auto words = [](int addr, int count = 1) { return HostRead::words(QStringLiteral("R"), addr, count); };
        const auto mixed = [](int addr, int count = 1) { return HostRead::mixed(QStringLiteral("R"), addr, count); };
        const auto attempt = [](int station, int command, int i, int of, const QString &outcome, int dropped = 0) {
            return AttemptLine{QStringLiteral("station %1 command %2 attempt %3 of %4: %5")
                                   .arg(station).arg(command).arg(i).arg(of).arg(outcome),
                               dropped};
        };
        const QString ok = QStringLiteral("ok");
        const QString no_reply = QStringLiteral("status 0x400A0002 \\(no complete reply, %1 of 13 bytes\\)");
        const QString refused = QStringLiteral("status 0x20010004 \\(PLC error code 4\\)");
        const QString mixed_refused = QStringLiteral("status 0x200A0004 \\(PLC error code 4\\)");
        const auto fault = [](const char *f) { return QStringList{QStringLiteral("--fault"), QString::fromLatin1(f)}; };
        const QString reply = QStringLiteral("reply");

        for (const char *name : {"tcp", "pty"}) {
            const QString link = QString::fromLatin1(name);
            const auto row = [&](const char *what, const QStringList &faults, int timeout, int retries) -> QTestData & {
                return QTest::newRow(qPrintable(link + QLatin1Char(' ') + what))
                       << link << faults << timeout << retries;
            };
            row("good read", {}, 2000, 0) << QList<HostRead>{words(100)} << AttemptLines{attempt(1, 46, 1, 1, ok)}
                                          << reply;
            row("good bit read", {}, 2000, 0) << QList<HostRead>{HostRead::bits(QStringLiteral("X"), 3)}
                                              << AttemptLines{attempt(1, 44, 1, 1, ok)} << reply;
            row("good mixed read", {}, 2000, 0) << QList<HostRead>{mixed(100)}
                                                << AttemptLines{attempt(1, 15, 1, 1, ok)} << reply;
            // Station 2 is not served: its frames get no reply.
            row("time-out and retry", {}, 100, 1)
                << QList<HostRead>{words(100).at_station(2)}
                << AttemptLines{attempt(2, 46, 1, 2, no_reply.arg(0)), attempt(2, 46, 2, 2, no_reply.arg(0))}
                << QStringLiteral("none");
            row("short reply", fault("truncate:9"), 100, 0)
                << QList<HostRead>{words(100)} << AttemptLines{attempt(1, 46, 1, 1, no_reply.arg(9))} << reply;
            row("refusal", {}, 2000, 0) << QList<HostRead>{words(65535, 2)}
                                        << AttemptLines{attempt(1, 46, 1, 1, refused)} << reply;
            row("mixed refusal", {}, 2000, 0) << QList<HostRead>{mixed(65535, 2)}
                                              << AttemptLines{attempt(1, 15, 1, 1, mixed_refused)} << reply;
            // Both requests' replies held until the next frame comes in (the seeds spare the
            // probe of a serial line): the second request, of another length, drops the first's
            // reply as late, and the driver warns of it.
            const QStringList held{QStringLiteral("--fault"), QStringLiteral("hold"), QStringLiteral("--fault-rate"),
                                   QStringLiteral("0.5"), QStringLiteral("--seed"),
                                   link == QLatin1String("tcp") ? QStringLiteral("1") : QStringLiteral("5")};
            row("late reply dropped", held, 100, 0)
                << QList<HostRead>{words(100), words(200, 2)}
                << AttemptLines{attempt(1, 46, 1, 1, no_reply.arg(0)),
                                attempt(1, 46, 1, 1, QStringLiteral("status 0x400A0002 \\(no complete reply, 0 of 17 bytes\\)"), 1)}
                << QStringLiteral("dropped");
        }
        // clang-format on
    }
    void attempt_and_frame_lines()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, faults);
        QFETCH(int, timeout);
        QFETCH(int, retries);
        QFETCH(QList<HostRead>, reads);
        QFETCH(AttemptLines, expected);
        QFETCH(QString, bytes_in);

        SimSession s;
        QVERIFY2(open(s, link, faults, timeout, retries), qPrintable(s.error()));
        LogCapture log(true);
        for (const HostRead &read : reads)
            QCOMPARE(s.host.ask(read).answers, 1);

        // A reply dropped as late, past the time the driver waits for one, is the one warning allowed.
        const QRegularExpression late_warning(
            QStringLiteral(
                "^%1: a reply came \\d+ ms after its request, later than the driver waits for one, and was "
                "dropped as late \\(reply_timeout_ms is %2\\)\\. A reply_timeout_ms of \\d+ would cover it\\.$")
                .arg(QLatin1String(driver_name))
                .arg(timeout));
        const bool late_dropped = bytes_in == QLatin1String("dropped");
        int warnings = 0;
        for (const Logged &m : log.all()) {
            if (late_dropped && m.type == QtWarningMsg && late_warning.match(m.text).hasMatch() && ++warnings == 1)
                continue;
            QVERIFY2(m.type == QtDebugMsg, qPrintable(m.category + QLatin1String(": ") + m.text));
        }
        // The reply may come in the very millisecond its window ends, when the driver stops
        // waiting for it: then it was not later than the driver waits, and nothing is said.
        QVERIFY(warnings <= 1);

        // krelt.ascii: one line per attempt, in this shape.
        QStringList attempts, others;
        for (const QString &line : log.lines("krelt.ascii")) {
            if (late_dropped && late_warning.match(line).hasMatch())
                continue;
            (line.startsWith(QLatin1String(driver_name) + QLatin1String(" station ")) ? attempts : others) << line;
        }
        QVERIFY2(attempts.size() == expected.size(), qPrintable(attempts.join(QLatin1Char('\n'))));
        for (int i = 0; i < expected.size(); ++i) {
            int dropped = expected[i].dropped;
            if (dropped == 0 && i == 0 && link == QLatin1String("pty"))
                dropped = -1;  // the answer to the serial probe may count as a late reply
            const QString suffix = dropped < 0    ? QStringLiteral("(, 1 late reply dropped)?")
                                   : dropped == 0 ? QString()
                                   : dropped == 1 ? QStringLiteral(", 1 late reply dropped")
                                                  : QStringLiteral(", %1 late replies dropped").arg(dropped);
            // A first attempt that waited out a reply still owed says how long.
            const QRegularExpression shape(
                QStringLiteral("^%1 %2 after (\\d+) ms(, waited \\d+ ms for replies still owed)?%3$")
                    .arg(QLatin1String(driver_name), expected[i].outcome, suffix));
            const QRegularExpressionMatch match = shape.match(attempts[i]);
            QVERIFY2(match.hasMatch(), qPrintable(attempts[i] + QLatin1String("\n  is not  ") + shape.pattern()));
            if (expected[i].outcome.contains(QLatin1String("no complete reply")))
                QVERIFY2(match.captured(1).toInt() >= timeout / 2, qPrintable(attempts[i]));
        }

        // krelt.ascii.frames: time, driver, what, bytes as the simulator's trace writes them; a drop
        // may say why, "(late)" or "(stale)".
        const QRegularExpression frame_shape(
            QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} %1 (tx|rx|drop) (\\S.*)$").arg(QLatin1String(driver_name)));
        const QRegularExpression drop_reason(QStringLiteral("^(\\S.*) \\([a-z ]+\\)$"));
        QStringList sent, received;
        QStringList since_last_tx;  // what came in for the last frame sent
        QString dropped_between;    // dropped after the second frame sent
        QString rx_frame;           // taken in since the last frame sent or dropped
        // The wire lines, the bytes of each read and write for the tools' captures, are not
        // these lines.
        const QRegularExpression wire_shape(
            QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} %1 wire (tx|rx|rx-dropped) ([0-9A-F]{2})+$")
                .arg(QLatin1String(driver_name)));
        for (const QString &line : log.lines("krelt.ascii.frames")) {
            if (wire_shape.match(line).hasMatch())
                continue;
            const QRegularExpressionMatch m = frame_shape.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const QString what = m.captured(1);
            QString bytes = m.captured(2);
            if (what == QLatin1String("drop") && drop_reason.match(bytes).hasMatch())
                bytes = drop_reason.match(bytes).captured(1);
            if (what == QLatin1String("tx")) {
                sent << bytes;
                since_last_tx.clear();
                rx_frame.clear();
            } else if (what == QLatin1String("drop") && !rx_frame.isEmpty() && bytes == rx_frame) {
                // A frame taken in (its rx lines) and then judged not this request's answer.
                rx_frame.clear();
                if (sent.size() == 2)
                    dropped_between += bytes;
            } else {
                rx_frame = what == QLatin1String("rx") ? rx_frame + bytes : QString();
                received << bytes;
                if (what == QLatin1String("rx"))
                    since_last_tx << bytes;
                else if (sent.size() == 2)
                    dropped_between += bytes;
            }
        }
        // The simulator writes a reply's trace line once the reply is out: the line may follow
        // the reply's last byte by a moment.
        QByteArray sim_trace = s.sim.stderr_text();
        for (QDeadlineTimer settle(10000);
             !sim_frames(sim_trace, "tx").join(QString()).contains(received.join(QString())) && !settle.hasExpired();
             sim_trace = s.sim.stderr_text())
            QTest::qWait(20);
        // Every frame written is one attempt, and is what the PLC received.
        QCOMPARE(sent.size(), expected.size());
        const QStringList requests = sim_frames(sim_trace, "rx");
        QCOMPARE(sent, requests.mid(requests.size() - sent.size()));
        // What the driver read in (kept or dropped) is what the PLC sent, in its order.
        const QString sim_sent = sim_frames(sim_trace, "tx").join(QString());
        QVERIFY2(sim_sent.contains(received.join(QString())),
                 qPrintable(received.join(QLatin1Char('|')) + QLatin1String("\n  not in  ") + sim_sent));
        const QStringList replies = sim_frames(sim_trace, "tx");
        if (bytes_in == QLatin1String("reply"))
            QCOMPARE(since_last_tx.join(QString()), replies.value(replies.size() - 1));
        else if (bytes_in == QLatin1String("dropped"))  // the first reply on a pty answers the probe
            QCOMPARE(dropped_between, replies.value(link == QLatin1String("pty") ? 1 : 0));
        else
            QVERIFY2(since_last_tx.isEmpty(), qPrintable(since_last_tx.join(QLatin1Char('|'))));

        // Nothing but attempt lines in krelt.ascii.
        QVERIFY2(others.isEmpty(),
                 qPrintable(QLatin1String("not an attempt's line: ") + others.join(QLatin1Char('\n'))));
    }

    void silent_without_rules_data()
    {
        // clang-format off
        QTest::addColumn<QString>("link");
        for (const char *link : {"tcp", "pty"})
            QTest::newRow(link) << QString::fromLatin1(link);
        // clang-format on
    }
    void silent_without_rules()
    {
        QFETCH(QString, link);
        SimSession s;
        QVERIFY2(open(s, link, {}, 100, 1), qPrintable(s.error()));
        const QList<HostRead> reads{
            HostRead::words(QStringLiteral("R"), 100),                // good
            HostRead::mixed(QStringLiteral("R"), 200),                // good mixed
            HostRead::words(QStringLiteral("R"), 100).at_station(2),  // time-out, retried
            HostRead::words(QStringLiteral("R"), 65535, 2),           // refusal
            HostRead::mixed(QStringLiteral("R"), 65535, 2),           // mixed refusal
        };
        {
            LogCapture log(false);
            for (const HostRead &read : reads)
                QCOMPARE(s.host.ask(read).answers, 1);
            QStringList seen;
            for (const Logged &m : log.all())
                seen << m.category + QLatin1String(": ") + m.text;
            QVERIFY2(seen.isEmpty(), qPrintable(seen.join(QLatin1Char('\n'))));
        }
        // The same program with the rules on does see them: the silence above was the rules'.
        LogCapture log(true);
        QCOMPARE(s.host.ask(reads.first()).answers, 1);
        QCOMPARE(log.lines("krelt.ascii").size(), 1);
        QVERIFY(!log.lines("krelt.ascii.frames").isEmpty());
    }
};

QTEST_GUILESS_MAIN(WireTraceTest)
#include "wire_trace_test.moc"
