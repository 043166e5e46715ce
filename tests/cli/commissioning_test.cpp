// SPDX-License-Identifier: Apache-2.0
// krelt as a commissioning engineer uses it, through the real binary against krelt-sim over TCP
// and a pty: the station scan, endless polls ended by a signal, a poll across a PLC restart, CSV,
// the watch view in a real terminal (tmux), and writes from a register file with their read-back.
#include "tests/cli/krelt_runs.h"
#include "tests/cli/tmux_terminal.h"
#include "tests/support_common/pty_pair.h"
#include "tests/support_common/sim_process.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using krelt::test::describe;
using krelt::test::KreltProcess;
using krelt::test::PtyPair;
using krelt::test::run_krelt;
using krelt::test::SimProcess;
using krelt::test::split_args;
using Run = krelt::test::ProgramRun;

namespace {

// Listening without a port number lets the system pick an unused one. The restart test needs it
// fixed in advance, because two simulators, one after the other, must serve the same address.
quint16 free_port()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();  // closed again when `server` goes: nobody listens there now
}

// The simulator's address in the host:port form that --tcp takes. Callers ask for it once start()
// has succeeded.
QString peer_of(const SimProcess &sim)
{
    return QStringLiteral("%1:%2").arg(sim.host()).arg(sim.port());
}

// The data rows of a scan table: "station reply" for each station listed.
QStringList scan_rows(const QString &out)
{
    QStringList rows;
    // A row needs leading blanks, a station number, exactly two blanks, one word for the reply and
    // a time in ms. The header has no number and the summary line starts at column one, so neither
    // is taken for a station. MultilineOption lets ^ match at each line of the output.
    static const QRegularExpression row(QStringLiteral("^ +(\\d+)  (\\S+) +[0-9.]+ ms"),
                                        QRegularExpression::MultilineOption);
    for (QRegularExpressionMatchIterator it = row.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        // A line such as "      1  ok    0.4 ms" becomes "1 ok". The time is dropped because it
        // differs from run to run.
        rows << match.captured(1) + QLatin1Char(' ') + match.captured(2);
    }
    return rows;
}

}  // namespace

// Qt Test runs initTestCase() first, then each private slot as a test; a slot ending in _data
// fills the table for the test of the same name. Tests that only read mostly share one simulator.
// Those that need a fault, a trace, a restart or particular writes start their own, so the shared
// register values stay as loaded.
class CommissioningTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void scan_lists_the_stations_that_answer();
    void scan_and_poll_over_a_serial_line();
    void scan_with_no_station_answering();
    void scan_interrupted_data();
    void scan_interrupted();

    void csv_poll_parsed_back();
    void endless_poll_ends_on_a_signal_data();
    void endless_poll_ends_on_a_signal();
    void endless_poll_across_a_restart();
    void endless_poll_across_a_lost_serial_line();

    void watch_in_a_terminal();
    void watch_without_a_terminal();
    void watch_honours_no_color_data();
    void watch_honours_no_color();

    void write_from_a_file_verified();
    void write_verify_failure();
    void write_file_errors_data();
    void write_file_errors();

    void trace_with_every_command_data();
    void trace_with_every_command();
    void short_errors_version_and_help();

private:
    // Puts the text under the given name in the temporary directory and gives back the path to
    // hand to krelt or the simulator.
    QString write_file(const QString &name, const QByteArray &text)
    {
        return krelt::test::write_test_file(dir, name, text);
    }
    QString peer() const { return peer_of(sim); }

    // Declared before sim, so it is destroyed after it: the directory outlives the simulator that
    // was given a file in it.
    QTemporaryDir dir;
    SimProcess sim;  // stations 1, 3 and 200
};

// Starts the simulator that the tests share. When a check fails here, Qt Test runs none of the
// test functions.
void CommissioningTest::initTestCase()
{
    QVERIFY(dir.isValid());
    // Each line is a station, a first register and the values for it and the registers after it:
    // station 1 gets R200 = 0x1234 and R201 = 0xABCD, station 3 gets R0 = 7. Other tests expect
    // these values, so a change here must be carried over to them.
    const QString load = write_file("registers.txt", "1 R200 0x1234 0xABCD\n"
                                                     "3 R0 7\n");
    QVERIFY2(sim.start({"--stations", "1,3,200", "--load", load}), sim.error_text());
}

void CommissioningTest::scan_lists_the_stations_that_answer()
{
    // The list has 5 + 3 = 8 stations, which is the count in the summary below. Stations 0, 2, 4,
    // 199 and 201 are silent and cost up to 100 ms each.
    const Run run = run_krelt({"--tcp", peer(), "--timeout", "100", "scan", "--stations", "0-4,199-201"});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    // The whole list is compared, so an extra station or another order fails as well as a missing
    // one.
    QCOMPARE(scan_rows(run.out), (QStringList{"1 ok", "3 ok", "200 ok"}));
    QVERIFY2(run.out.startsWith("station  reply       time\n"), qPrintable(describe(run)));
    // Station 1 follows silent station 0, whose reply the driver waits out (100 ms) before the
    // next frame: the time shown is the station's own, not that wait.
    const QRegularExpressionMatch first =
        QRegularExpression("^ +1  ok +([0-9.]+) ms$", QRegularExpression::MultilineOption).match(run.out);
    QVERIFY2(first.hasMatch() && first.captured(1).toDouble() < 100, qPrintable(describe(run)));
    // The elapsed time is left open; the counts, the station list as typed and the timeout must
    // match exactly.
    QVERIFY2(run.out.contains(QRegularExpression(
                 "^3 of 8 stations answered a read of R00000 \\(stations 0-4,199-201, timeout 100 ms\\) in [0-9.]+ s$",
                 QRegularExpression::MultilineOption)),
             qPrintable(describe(run)));

    // A station that refuses the read still answers; JSON lists what the table shows.
    SimProcess refusing;
    QVERIFY2(refusing.start({"--stations", "2", "--fault", "error:4"}), refusing.error_text());
    // Stations 1 and 3 are silent here and station 2 refuses. The exit code is still 0, since a
    // refusal counts as an answer.
    const Run json = run_krelt({"--tcp", peer_of(refusing), "--json", "--timeout", "100", "scan", "--stations", "1-3"});
    QVERIFY2(json.exit_code == 0, qPrintable(describe(json)));
    const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8()).object();
    const QJsonArray answering = report.value("answering").toArray();
    // QCOMPARE leaves the test on a mismatch, so at(0) below is reached only when there is an
    // element to read.
    QCOMPARE(answering.size(), 1);
    QCOMPARE(answering.at(0).toObject().value("station").toInt(), 2);
    QCOMPARE(answering.at(0).toObject().value("reply").toString(), QStringLiteral("refused"));
    QCOMPARE(answering.at(0).toObject().value("status_hex").toString(), QStringLiteral("0x20010004"));
    QCOMPARE(report.value("scanned").toString(), QStringLiteral("1-3"));
}

void CommissioningTest::scan_and_poll_over_a_serial_line()
{
    // The two ends of the pty pair stand for the two ends of a serial cable: the simulator opens
    // the first, krelt the second. Both are given the same baud rate.
    PtyPair pty;
    QVERIFY2(pty.start(), pty.error_text());
    SimProcess serial_sim;
    const QString load = write_file("serial.txt", "3 R0 7\n");
    QVERIFY2(serial_sim.start({"--serial", pty.first(), "--baud", "19200", "--stations", "1,3", "--load", load}),
             serial_sim.error_text());
    const Run run = run_krelt({"--serial", pty.second(), "--baud", "19200", "--timeout", "200", "--format", "csv",
                               "scan", "--stations", "0-4"});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    // trimmed() removes the final newline, which would otherwise add an empty last element and
    // spoil the count of one header and two stations.
    const QStringList lines = run.out.trimmed().split('\n');
    // value(0) gives an empty string when there is no such line, where at() would assert. The size
    // check after it makes at(1) and at(2) valid.
    QCOMPARE(lines.value(0), QStringLiteral("station,reply,status,latency_ms,message"));
    QCOMPARE(lines.size(), 3);
    // Only the fixed columns are compared, since the latency that follows differs from run to run.
    QVERIFY2(lines.at(1).startsWith("1,ok,0x0000,"), qPrintable(describe(run)));
    QVERIFY2(lines.at(2).startsWith("3,ok,0x0000,"), qPrintable(describe(run)));

    // An endless poll of station 3 on the same line, as CSV, ended by Ctrl-C.
    KreltProcess poll;
    QVERIFY(poll.start({"--serial", pty.second(), "--baud", "19200", "--station", "3", "--timeout", "500", "--interval",
                        "20", "--format", "csv", "read", "R0", "2"}));
    // Waits for the third poll, so the poll is seen to repeat before it is interrupted. The 7 is
    // R0 from the load file, the 0 is R1, which the file does not set, and nothing after the last
    // comma means an empty message.
    QVERIFY2(poll.wait_for_output("^[^,]+,3,ok,0x0000,[0-9.]+,7,0,$"), qPrintable(poll.output()));
    const Run polled = poll.stop_with(SIGINT);
    QVERIFY2(polled.exit_code == 0, qPrintable(describe(polled)));
    QVERIFY2(polled.out.startsWith("time,poll,result,status,latency_ms,R00000,R00001,message\n"),
             qPrintable(describe(polled)));
    QVERIFY2(polled.err.contains(", failed: 0\n"), qPrintable(describe(polled)));
}

void CommissioningTest::scan_with_no_station_answering()
{
    // Three silent stations at 50 ms each. The output starts with the summary, so with no station
    // to list there is not even a table header, and the exit code is 1.
    const Run run = run_krelt({"--tcp", peer(), "--timeout", "50", "scan", "--stations", "4-6"});
    QVERIFY2(run.exit_code == 1, qPrintable(describe(run)));
    QVERIFY2(scan_rows(run.out).isEmpty(), qPrintable(describe(run)));
    QVERIFY2(run.out.startsWith("0 of 3 stations answered"), qPrintable(describe(run)));
}

void CommissioningTest::scan_interrupted_data()
{
    // clang-format off
    QTest::addColumn<int>("signal_number");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);  // the terminal closed
    // clang-format on
}

void CommissioningTest::scan_interrupted()
{
    QFETCH(int, signal_number);
    // Stations 1 and 3 answer at once; the silent ones after them at 500 ms each would take
    // minutes: the interrupt ends the scan with what it found. It comes once the simulator has
    // been asked for station 5: both answers are in, and station 4 went unanswered.
    SimProcess traced;
    // A simulator of its own, because the test reads the frames that --trace prints on standard
    // error to know how far the scan has come.
    QVERIFY2(traced.start({"--stations", "1,3", "--trace"}), traced.error_text());
    KreltProcess krelt;
    // The list names 254 stations, 252 of them silent. At 500 ms each the scan would run for about
    // 126 s, so it cannot finish by itself before the signal.
    QVERIFY(krelt.start({"--tcp", peer_of(traced), "--timeout", "500", "scan", "--stations", "1,3-255"}));
    QVERIFY2(traced.wait_for_stderr("rx <STX>05"), traced.stderr_text().constData());
    const Run run = krelt.stop_with(signal_number);
    // Both signals give 130, the code the help lists for "interrupted", although two stations were
    // found.
    QVERIFY2(run.exit_code == 130, qPrintable(describe(run)));
    QCOMPARE(scan_rows(run.out), (QStringList{"1 ok", "3 ok"}));
    // The number of stations and the end of the range are left open, because they depend on where
    // the signal lands. The text ends in "interrupted", which a complete scan does not show.
    QVERIFY2(run.out.contains(QRegularExpression("^2 of \\d+ stations answered a read of R00000 \\(stations 1,3-\\d+, "
                                                 "timeout 500 ms\\) in [0-9.]+ s, interrupted\n",
                                                 QRegularExpression::MultilineOption)),
             qPrintable(describe(run)));
}

// Reads the CSV back field by field, as a spreadsheet or script would, and compares it with the
// values loaded in initTestCase().
void CommissioningTest::csv_poll_parsed_back()
{
    const Run run =
        run_krelt({"--tcp", peer(), "--repeat", "3", "--interval", "20", "--format", "csv", "read", "R200", "2"});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    const QStringList lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 1 + 3);
    const QStringList header = lines.first().split(',');
    QCOMPARE(header, (QStringList{"time", "poll", "result", "status", "latency_ms", "R00200", "R00201", "message"}));
    // Starts at 1 to pass over the header. Polls are numbered from 1 too, so i is also the poll
    // number expected in the second column.
    for (int i = 1; i < lines.size(); ++i) {
        // Splitting at every comma is enough for these rows: they are all ok, so their message is
        // empty and holds no comma of its own.
        const QStringList fields = lines.at(i).split(',');
        QCOMPARE(fields.size(), header.size());
        // fromString() gives an invalid date unless the text fits the format, so this checks the
        // milliseconds and the T as well.
        QVERIFY2(QDateTime::fromString(fields.at(0), "yyyy-MM-ddTHH:mm:ss.zzz").isValid(), qPrintable(fields.at(0)));
        QCOMPARE(fields.at(1).toInt(), i);
        QCOMPARE(fields.at(2), QStringLiteral("ok"));
        QVERIFY(fields.at(4).toDouble() > 0);
        // toUInt() reads base 10 here, so the columns must hold plain unsigned decimals: 4660 for
        // 0x1234 and 43981 for 0xABCD. Text such as 0xABCD or -21555 would convert to 0 and fail.
        QCOMPARE(fields.at(5).toUInt(), 0x1234u);
        QCOMPARE(fields.at(6).toUInt(), 0xABCDu);
        QCOMPARE(fields.at(7), QString());
    }
    // The summary stays out of the table, on standard error.
    QVERIFY2(run.err.startsWith("answers: 3, ok: 3, failed: 0\n"), qPrintable(describe(run)));

    // A failed poll has no values; its message, which holds a comma, is quoted.
    const Run failed = run_krelt({"--tcp", peer(), "--station", "9", "--timeout", "30", "--retries", "1", "--repeat",
                                  "1", "--format", "csv", "read", "R200"});
    QVERIFY2(failed.exit_code == 1, qPrintable(describe(failed)));
    const QString row = failed.out.trimmed().split('\n').value(1);
    QVERIFY2(row.contains(",1,failed,0x400A0002,"), qPrintable(row));
    // The two commas enclose the empty R00200 field. The message is accepted with or without
    // quotes around it.
    QVERIFY2(row.endsWith(",,\"no complete reply within 30 ms in each of 2 attempts\"")
                 || row.endsWith(",,no complete reply within 30 ms in each of 2 attempts"),
             qPrintable(row));
}

void CommissioningTest::endless_poll_ends_on_a_signal_data()
{
    // clang-format off
    QTest::addColumn<int>("signal_number");
    // Station 1 is served by the shared simulator and station 9 is not, so the column chooses
    // between a poll that succeeds and one that times out.
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("summary");

    QTest::newRow("SIGINT, all good") << int(SIGINT) << 1 << 0 << "failed: 0\n";
    QTest::newRow("SIGTERM, all good") << int(SIGTERM) << 1 << 0 << "failed: 0\n";
    QTest::newRow("SIGHUP, all good") << int(SIGHUP) << 1 << 0 << "failed: 0\n";
    // The summary groups failures by cause as a count, "x" and the message. The 40 ms must agree
    // with the --timeout that the test passes.
    QTest::newRow("SIGINT, a silent station") << int(SIGINT) << 9 << 1 << "x no complete reply within 40 ms";
    // clang-format on
}

void CommissioningTest::endless_poll_ends_on_a_signal()
{
    QFETCH(int, signal_number);
    QFETCH(int, station);
    QFETCH(int, exit_code);
    QFETCH(QString, summary);

    KreltProcess krelt;
    QVERIFY(krelt.start({"--tcp", peer(), "--station", QString::number(station), "--timeout", "40", "--interval", "30",
                         "read", "R200"}));
    // The third poll proves that the run repeats without --repeat. Either result will do, because
    // this also serves the row with the silent station.
    QVERIFY2(krelt.wait_for_output("^.* +3  (ok|failed) "), qPrintable(krelt.output()));
    const Run run = krelt.stop_with(signal_number);
    QVERIFY2(run.exit_code == exit_code, qPrintable(describe(run)));
    QVERIFY2(run.out.contains(
                 QRegularExpression("^answers: \\d+, ok: \\d+, failed: \\d+\n", QRegularExpression::MultilineOption)),
             qPrintable(describe(run)));
    QVERIFY2(run.out.contains(summary), qPrintable(describe(run)));
    // The latency line must come last in every row, also in the one where no poll is answered.
    QVERIFY2(run.out.trimmed().split('\n').last().startsWith("latency: min "), qPrintable(describe(run)));
}

// Takes the poll through ok, failed and ok again. Each wait confirms one phase in krelt's output
// before the next step, so no phase can be passed over on a slow machine.
void CommissioningTest::endless_poll_across_a_restart()
{
    const quint16 port = free_port();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
    const QString load = write_file("restart.txt", "1 R10 0x00AA\n");
    // Held by pointer so that a second simulator process can replace the first in the middle of
    // the test.
    auto plc = std::make_unique<SimProcess>();
    QVERIFY2(plc->start({"--tcp", address, "--load", load}), plc->error_text());

    KreltProcess krelt;
    QVERIFY(krelt.start({"--tcp", address, "--timeout", "100", "--interval", "50", "read", "R10"}));
    QVERIFY2(krelt.wait_for_output(" ok .*R00010=0x00AA$"), qPrintable(krelt.output()));

    QVERIFY(plc->stop());
    QVERIFY2(krelt.wait_for_output(" failed .*$"), qPrintable(krelt.output()));
    // The output size with the first failure already in it. The final output must be longer, which
    // shows that polling went on after it.
    const int failures_seen = krelt.output().size();

    // Same address and same register file as before, so krelt needs no new arguments and must read
    // 0x00AA again.
    plc = std::make_unique<SimProcess>();
    QVERIFY2(plc->start({"--tcp", address, "--load", load}), plc->error_text());
    // Answers again after the restart: an ok line after the failures.
    QVERIFY2(krelt.wait_for_output("failed [^\\n]*\\n(.*\\n)*.* ok .*R00010=0x00AA$"), qPrintable(krelt.output()));
    const Run run = krelt.stop_with(SIGINT);
    // One failed poll is enough for exit code 1, even though the link recovered and the last polls
    // were good.
    QVERIFY2(run.exit_code == 1, qPrintable(describe(run)));
    QVERIFY(run.out.size() > failures_seen);
    const QRegularExpressionMatch counts =
        QRegularExpression("^answers: (\\d+), ok: (\\d+), failed: (\\d+)$", QRegularExpression::MultilineOption)
            .match(run.out);
    QVERIFY2(counts.hasMatch(), qPrintable(describe(run)));
    // One ok was seen before the stop and another after the restart, hence at least 2.
    QVERIFY(counts.captured(2).toInt() >= 2);
    QVERIFY(counts.captured(3).toInt() >= 1);
    // Nothing listens on the port between the two simulators, so the connection is refused at once
    // and the summary names that as the cause.
    QVERIFY2(run.out.contains("the link is down: cannot connect to " + address + ": connection refused"),
             qPrintable(describe(run)));
}

void CommissioningTest::endless_poll_across_a_lost_serial_line()
{
    // The cable is pulled (the pty pair goes) and plugged in again under the same device names.
    const QString plc_end = dir.filePath("plc-tty");
    const QString host_end = dir.filePath("host-tty");
    auto pty = std::make_unique<PtyPair>();
    pty->set_link_names(plc_end, host_end);
    QVERIFY2(pty->start(), pty->error_text());
    auto plc = std::make_unique<SimProcess>();
    QVERIFY2(plc->start({"--serial", plc_end, "--baud", "19200"}), plc->error_text());

    KreltProcess krelt;
    QVERIFY(
        krelt.start({"--serial", host_end, "--baud", "19200", "--timeout", "200", "--interval", "50", "read", "R0"}));
    QVERIFY2(krelt.wait_for_output(" ok .*R00000=0x0000$"), qPrintable(krelt.output()));

    pty.reset();  // both ends gone; the simulator loses its line and ends
    // The path goes into a regular expression, so its dots and other special characters are
    // escaped. Waiting for this message makes sure krelt has met the missing device before the new
    // pair appears.
    QVERIFY2(krelt.wait_for_output("the link is down: cannot open " + QRegularExpression::escape(host_end)),
             qPrintable(krelt.output()));

    // The order matters: the pair has to exist under its link names before the simulator can open
    // plc_end.
    pty = std::make_unique<PtyPair>();
    pty->set_link_names(plc_end, host_end);
    QVERIFY2(pty->start(), pty->error_text());
    plc = std::make_unique<SimProcess>();
    QVERIFY2(plc->start({"--serial", plc_end, "--baud", "19200"}), plc->error_text());
    QVERIFY2(krelt.wait_for_output("the link is down[^\\n]*\\n(.*\\n)*.* ok .*R00000=0x0000$"),
             qPrintable(krelt.output()));
    const Run run = krelt.stop_with(SIGINT);
    QVERIFY2(run.exit_code == 1, qPrintable(describe(run)));
    // In the summary the lost line is one cause with a count in front, not one line for each
    // failed poll.
    QVERIFY2(run.out.contains(
                 QRegularExpression("^  \\d+ x the link is down: cannot open ", QRegularExpression::MultilineOption)),
             qPrintable(describe(run)));
}

void CommissioningTest::watch_in_a_terminal()
{
    // Without tmux there is no terminal to look at, so the test is reported as skipped, not as
    // failed.
    if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty())
        QSKIP("tmux is not installed (scripts/dev.sh test installs it)");
    SimProcess plc;
    QVERIFY2(plc.start({"--stations", "1"}), plc.error_text());
    krelt::test::TmuxTerminal terminal(QStringLiteral("krelt-test"));
    // The sleep keeps the shell command running after krelt ends, so the screen with the final
    // summary can still be read. The program path is quoted for the shell. Giving both arguments
    // in one arg() call keeps a % in the path from being taken for a placeholder.
    QVERIFY(terminal.start(QStringLiteral("%1 --tcp %2 --interval 300 watch mix R100:2 X3:1; sleep 30")
                               .arg(krelt::test::shell_quoted(QStringLiteral(KRELT_CLI_PATH)), peer_of(plc))));
    // Waits for the first values, with no mark or time behind them, before anything is written.
    // Were the write to come earlier, 42 could be the first value seen and there would be no
    // change to mark.
    QVERIFY2(terminal.wait_for("^R00101 +0x0000 +0 *$"), qPrintable(terminal.last));
    QVERIFY2(terminal.last.contains(
                 QRegularExpression("^krelt watch mix R100:2 X3:1 +127.0.0.1:\\d+ station 1, every 300 ms$",
                                    QRegularExpression::MultilineOption)),
             qPrintable(terminal.last));

    // A second krelt makes the change while the first one keeps watching the same simulator.
    const Run write = run_krelt({"--tcp", peer_of(plc), "write", "R101", "42"});
    QVERIFY2(write.exit_code == 0, qPrintable(describe(write)));
    // The view is redrawn in place: one header, the new value marked as changed.
    QVERIFY2(terminal.wait_for("^R00101 +0x002A +42 \\* \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"), qPrintable(terminal.last));
    // A view that scrolled instead of redrawing would leave several headers on the screen.
    QCOMPARE(terminal.last.count("krelt watch mix"), 1);
    QVERIFY2(terminal.last.contains(QRegularExpression("^R00100 +0x0000 +0 *$", QRegularExpression::MultilineOption)),
             qPrintable(terminal.last));
    // The \1 repeats the first number, so ok must equal answers whatever the count has reached.
    QVERIFY2(terminal.last.contains(
                 QRegularExpression("^answers (\\d+), ok \\1, failed 0$", QRegularExpression::MultilineOption)),
             qPrintable(terminal.last));
    // At the next poll the value no longer changed: its mark goes, the time of its change stays.
    QVERIFY2(terminal.wait_for("^R00101 +0x002A +42   \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"), qPrintable(terminal.last));

    // Typed as a key, so the interrupt comes through the terminal as it does for a user. The
    // terminal may echo ^C in front of the summary, which the pattern below allows.
    terminal.keys(QStringLiteral("C-c"));
    QVERIFY2(terminal.wait_for("^(\\^C)?answers: \\d+, ok: \\d+, failed: 0$"), qPrintable(terminal.last));
}

void CommissioningTest::watch_honours_no_color_data()
{
    // clang-format off
    QTest::addColumn<QString>("environment");
    QTest::addColumn<bool>("reverse_video");
    // Removes the variable for this row, so the result does not depend on the environment the
    // tests are run in.
    QTest::newRow("colours") << "-u NO_COLOR" << true;
    QTest::newRow("NO_COLOR") << "NO_COLOR=1" << false;
    QTest::newRow("NO_COLOR empty") << "NO_COLOR=" << true;  // set but empty does not count
    // clang-format on
}

void CommissioningTest::watch_honours_no_color()
{
    QFETCH(QString, environment);
    QFETCH(bool, reverse_video);
    if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty())
        QSKIP("tmux is not installed (scripts/dev.sh test installs it)");
    SimProcess plc;
    QVERIFY2(plc.start({"--stations", "1"}), plc.error_text());
    krelt::test::TmuxTerminal terminal(QStringLiteral("krelt-test"));
    // The first placeholder is left unquoted on purpose: the shell must split "-u NO_COLOR" into
    // two arguments for env. With 2000 ms between polls the mark stays on the screen long enough
    // to be captured.
    QVERIFY(
        terminal.start(QStringLiteral("env %1 %2 --tcp %3 --interval 2000 watch R101; sleep 30")
                           .arg(environment, krelt::test::shell_quoted(QStringLiteral(KRELT_CLI_PATH)), peer_of(plc))));
    QVERIFY2(terminal.wait_for("^R00101 +0x0000 +0 *$"), qPrintable(terminal.last));
    const Run write = run_krelt({"--tcp", peer_of(plc), "write", "R101", "42"});
    QVERIFY2(write.exit_code == 0, qPrintable(describe(write)));
    // The changed value is marked * either way; shown in reverse video only with colours.
    QVERIFY2(terminal.wait_for("R00101 +0x002A +42 \\*", 30000, true), qPrintable(terminal.last));
    // ESC [7m switches reverse video on. The comparison works both ways: the sequence must be
    // there with colours and absent without them.
    QCOMPARE(terminal.last.contains(QStringLiteral("\x1b[7mR00101")), reverse_video);
}

void CommissioningTest::watch_without_a_terminal()
{
    // Standard output is a pipe here: a line per poll, as a poll prints them.
    KreltProcess krelt;
    QVERIFY(krelt.start({"--tcp", peer(), "--interval", "20", "watch", "R200", "2"}));
    // Poll 2 must appear as a line of its own, with the values loaded in initTestCase().
    QVERIFY2(krelt.wait_for_output("^.* +2  ok +[0-9.]+ ms  R00200=0x1234 R00201=0xABCD$"), qPrintable(krelt.output()));
    const Run run = krelt.stop_with(SIGINT);
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    QVERIFY2(!run.out.contains('\x1b'), "no terminal controls in a pipe");
}

// Writes words, a 32-bit register and bits to two stations from one file, then reads them back
// with separate runs, so the check does not rest on --verify alone.
void CommissioningTest::write_from_a_file_verified()
{
    SimProcess plc;
    QVERIFY2(plc.start({"--stations", "1,2"}), plc.error_text());
    const QString file = write_file("settings.txt", "# set points\n"
                                                    "1 R100 7 -1 0x1234\n"
                                                    "\n"
                                                    "2 DRC200 0x0009ABCD   # a 32-bit register\n"
                                                    "1 Y5 1 0 1\n");
    const Run run = run_krelt({"--tcp", peer_of(plc), "write", "--from", file, "--verify"});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    QVERIFY2(run.out.contains("wrote 3 values to R00100..R00102, read back the same\n"), qPrintable(describe(run)));
    QVERIFY2(run.out.contains("wrote 1 value to DRC0200, read back the same\n"), qPrintable(describe(run)));
    QVERIFY2(run.out.contains("wrote 3 bits to Y0005..Y0007, read back the same\n"), qPrintable(describe(run)));
    QVERIFY2(run.out.contains("> write R100 7 -1 0x1234 (station 1, " + file + ":2)\n"), qPrintable(describe(run)));

    // What is on the PLC now, read on its own.
    const Run station1 = run_krelt({"--tcp", peer_of(plc), "--format", "csv", "mix", "R100:3", "Y5:3"});
    // The values read back as unsigned decimals: 7, then -1 as 65535, 0x1234 as 4660, and the bits
    // 1, 0, 1 of Y5 to Y7.
    QVERIFY2(station1.out.split('\n').value(1).contains(",7,65535,4660,1,0,1,"), qPrintable(describe(station1)));
    // Station 2 has to be named, as the run above reads station 1 without an option.
    const Run station2 = run_krelt({"--tcp", peer_of(plc), "--station", "2", "read", "DRC200"});
    QVERIFY2(station2.out.contains(QRegularExpression("^DRC0200 +0x0009ABCD", QRegularExpression::MultilineOption)),
             qPrintable(describe(station2)));
}

void CommissioningTest::write_verify_failure()
{
    // The PLC acknowledges the writes and keeps its own values, as one whose program drives them.
    SimProcess plc;
    const QString load = write_file("driven.txt", "1 R100 5\n");
    QVERIFY2(plc.start({"--load", load, "--fault", "lose-writes"}), plc.error_text());
    // Two points are written but only one can differ: R100 keeps its 5 against the 7 written,
    // while the 0 for R101 is what it already holds. Hence "1 point" in the message.
    const QString file = write_file("lost.txt", "1 R100 7 0\n");  // R101 is 0 already
    const Run run = run_krelt({"--tcp", peer_of(plc), "write", "--from", file, "--verify"});
    QVERIFY2(run.exit_code == 1, qPrintable(describe(run)));
    QVERIFY2(run.err.contains("krelt: verify: R00100 on station 1: wrote 0x0007, read back 0x0005\n"),
             qPrintable(describe(run)));
    QVERIFY2(!run.err.contains("R00101"), "a point that reads back what was written is no difference");
    QVERIFY2(run.err.contains("krelt: verify failed: 1 point reads back different from what was written\n"),
             qPrintable(describe(run)));

    // Without --verify the same write is taken for done: the PLC said so.
    const Run unchecked = run_krelt({"--tcp", peer_of(plc), "write", "--from", file});
    QVERIFY2(unchecked.exit_code == 0, qPrintable(describe(unchecked)));
    // A plain write is checked the same way.
    const Run plain = run_krelt({"--tcp", peer_of(plc), "--json", "--verify", "write", "R100", "9"});
    QVERIFY2(plain.exit_code == 1, qPrintable(describe(plain)));
    const QJsonObject object = QJsonDocument::fromJson(plain.out.toUtf8()).object();
    // The default of true makes a missing "verified" key fail the check; with a default of false
    // it would pass unnoticed.
    QCOMPARE(object.value("verified").toBool(true), false);
    QCOMPARE(object.value("differences").toArray().size(), 1);
}

void CommissioningTest::write_file_errors_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("size");  // the file grown to this size with NUL bytes (0: as written)
    QTest::addColumn<QString>("error");

    QTest::newRow("bad value") << QByteArray("1 R100 1\n1 R101 0xZZ\n") << qint64(0) << ":2: bad value 0xZZ";
    // The largest 16-bit value is 65535, so 70000 does not fit.
    QTest::newRow("too wide for the point") << QByteArray("1 R100 70000\n") << qint64(0)
                                            << ":1: \"70000\" is not a 16-bit value";
    QTest::newRow("bit value 2") << QByteArray("1 X3 2\n") << qint64(0) << ":1: \"2\" is not a bit value";
    QTest::newRow("bad station") << QByteArray("300 R100 1\n") << qint64(0) << ":1: bad station 300";
    QTest::newRow("no values at all") << QByteArray("# nothing\n\n") << qint64(0) << "no register values in the file";
    // Shown escaped: a NUL byte would cut the line, an escape sequence would act on the terminal.
    QTest::newRow("a NUL byte") << QByteArray("1 R100 1\0\n", 10) << qint64(0) << ":1: not text: 1 R100 1\\x00\nsee ";
    QTest::newRow("a NUL byte in a station") << QByteArray("1\0 R100 1\n", 10) << qint64(0)
                                             << ":1: not text: 1\\x00 R100 1\nsee ";
    QTest::newRow("an escape sequence") << QByteArray("1 R100 \x1b[2J\n") << qint64(0)
                                        << ":1: not text: 1 R100 \\x1b[2J\nsee ";

    // The size limit, 2 MiB = 2097152 bytes: a file past it is refused before it is read, and a
    // bad line at the end of a file just under it is still found before the first write.
    const QByteArray short_line("1 R100 1\n");
    // 7 + 30 * 7 + 1 = 218 bytes. Long lines fill the file with far fewer lines than the short one
    // would.
    const QByteArray long_line("1 R100 " + QByteArray("0x1234 ").repeated(30) + "\n");
    const int under = (2097152 - 100) / int(long_line.size());
    QTest::newRow("just past the limit") << short_line.repeated(233017) + "\n\n" << qint64(0)
                                       << ": 2097155 bytes, more than the 2097152 bytes (2 MiB) a register file may have";
    // Only the 9-byte line is kept in the table; the test grows the file on disk to the full size.
    QTest::newRow("100 MB") << short_line << qint64(100000000)
                            << ": 100000000 bytes, more than the 2097152 bytes (2 MiB) a register file may have";
    QTest::newRow("bad last line under the limit") << long_line.repeated(under) + "1 R1 0xZZ\n" << qint64(0)
                                                   << QStringLiteral(":%1: bad value 0xZZ").arg(under + 1);
    // clang-format on
}

// Each bad file must end in exit code 2 with a message that starts with the file's path and, where
// one line is at fault, its number.
void CommissioningTest::write_file_errors()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, size);
    QFETCH(QString, error);
    const QString file = write_file("bad.txt", text);
    if (size > 0)
        QVERIFY(QFile::resize(file, size));
    const Run run = run_krelt({"--tcp", peer(), "write", "--from", file});
    QVERIFY2(run.exit_code == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.startsWith("krelt: " + file), qPrintable(describe(run)));
    QVERIFY2(run.err.contains(error), qPrintable(describe(run)));
    QVERIFY(run.out.isEmpty());  // nothing written: the file is checked whole before the first write

    // A file that does not exist is reported in the same form and with the same exit code.
    const Run missing = run_krelt({"--tcp", peer(), "write", "--from", dir.filePath("absent.txt")});
    QVERIFY2(missing.exit_code == 2, qPrintable(describe(missing)));
    QVERIFY2(missing.err.startsWith("krelt: " + dir.filePath("absent.txt") + ": "), qPrintable(describe(missing)));
}

void CommissioningTest::trace_with_every_command_data()
{
    // clang-format off
    QTest::addColumn<QString>("command");

    // Each row is a command line as typed, split into arguments by the test. The word FILE stands
    // for the path of the register file, known only at run time.
    QTest::newRow("scan") << "scan --stations 1";
    // --repeat 2 makes the endless commands end by themselves, and an interval of 0 adds no pause
    // between the two polls.
    QTest::newRow("poll") << "--repeat 2 --interval 0 read R200";
    QTest::newRow("watch") << "--repeat 2 --interval 0 watch R200";
    QTest::newRow("write from a file") << "write --from FILE --verify";
    QTest::newRow("mixed read") << "mix R200:1 R201:1";
    // clang-format on
}

void CommissioningTest::trace_with_every_command()
{
    QFETCH(QString, command);
    // The shared simulator is written to here. R300 is read by no other test, so their expected
    // values are not disturbed.
    const QString file = write_file("traced.txt", "1 R300 1\n");
    // replace() changes the local copy made by QFETCH. --trace stands in front of the command,
    // where the options for all commands go.
    const Run run = run_krelt(QStringList{"--tcp", peer(), "--trace"} + split_args(command.replace("FILE", file)));
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    // Any two hex digits are accepted as the command code, since the rows use different ones. "1
    // of 1" holds as no row asks for retries.
    QVERIFY2(
        run.err.contains(QRegularExpression("^krelt\\.ascii: krelt station 1 command [0-9A-F]{2} attempt 1 of 1: ok",
                                            QRegularExpression::MultilineOption)),
        qPrintable(describe(run)));
    QVERIFY2(run.err.contains("krelt.ascii.frames: "), qPrintable(describe(run)));
}

// Wrong input must give a short message, however long the input was, so that the hint after it
// stays in view.
void CommissioningTest::short_errors_version_and_help()
{
    // The R and 100000 digits make the 100001 characters that the message reports.
    const QString pasted = QStringLiteral("R") + QString(100000, QLatin1Char('1'));
    const Run run = run_krelt({"--offline", "read", pasted});
    // The failure text is cut to 2000 characters so that a failing check does not fill the log
    // with the pasted argument.
    QVERIFY2(run.exit_code == 2, qPrintable(describe(run).left(2000)));
    const QStringList lines = run.err.split('\n');
    // Two lines of text; the third element is the empty string after the last newline.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith("krelt: \"R1111111111"), qPrintable(lines.at(0).left(200)));
    QVERIFY2(lines.at(0).contains("... (100001 characters)\" is not an address"), qPrintable(lines.at(0).left(200)));
    QVERIFY2(lines.at(0).size() < 200, qPrintable(lines.at(0).left(200)));
    QCOMPARE(lines.at(1), QStringLiteral("see \"krelt --help\""));

    const Run option = run_krelt({"--offline", "--station", pasted, "read", "R1"});
    // The same input as an option value. The limit of 300 characters covers all of standard error,
    // including the hint.
    QVERIFY2(option.exit_code == 2 && option.err.size() < 300, qPrintable(describe(option).left(2000)));

    for (const char *name : {"--version", "-V"}) {
        const Run version = run_krelt({name});
        QVERIFY2(version.exit_code == 0, qPrintable(describe(version)));
        // The program names itself as installed: krelt, or krelt-qt6 in the Qt 6 build.
        const QString program = QRegularExpression::escape(QFileInfo(QStringLiteral(KRELT_CLI_PATH)).fileName());
        // The pattern covers the output from start to end, so anything printed besides the one
        // version line fails. The program name is escaped because it becomes part of the pattern.
        QVERIFY2(QRegularExpression("^" + program + " \\d+\\.\\d+ \\(Qt \\d+\\.\\d+\\.\\d+\\)\n$")
                     .match(version.out)
                     .hasMatch(),
                 qPrintable(describe(version)));
    }

    const Run help = run_krelt({"--help"});
    QVERIFY2(help.exit_code == 0, qPrintable(describe(help)));
    // Samples of the help text, one or more for each part a user looks up. The missing piece is
    // itself the failure message, so a changed option shows by name.
    for (const char *text : {"exit codes:", "130  interrupted", "scan [ADDRESS]", "watch ADDRESS", "write --from FILE",
                             "--format table|json|csv", "--parity none|even|odd|space|mark", "--stop-bits 1|1.5|2",
                             "-V, --version", "-h, --help"})
        QVERIFY2(help.out.contains(QLatin1String(text)), text);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CommissioningTest)
#include "commissioning_test.moc"
