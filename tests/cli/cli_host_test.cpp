// SPDX-License-Identifier: Apache-2.0
// The real krelt binary, run as a user runs it: against krelt-sim over TCP and
// over a socat pty, and offline; output and exit code of each run.
#include "tests/cli/krelt_runs.h"
#include "tests/support_common/pty_pair.h"
#include "tests/support_common/sim_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using krelt::test::PtyPair;
using krelt::test::SimProcess;

namespace {

using Run = krelt::test::ProgramRun;
using krelt::test::describe;
using krelt::test::run_krelt;
using krelt::test::split_args;

// Text that does not parse, such as two objects in one string, gives an empty object here. Lookups
// on it then return the caller's default, so a bad line shows up in the checks that follow, not in
// this function.
QJsonObject json_line(const QString &line)
{
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

// Every expected pattern must match somewhere in `text`.
bool matches_all(const QString &text, const QStringList &patterns, QString *missing)
{
    // With MultilineOption, ^ and $ match at each line, so a pattern can pin one whole output
    // line. The patterns may match in any order, and an empty list accepts any text. Only the
    // first pattern that fails is stored in `missing`.
    for (const QString &pattern : patterns) {
        if (!QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text).hasMatch()) {
            *missing = pattern;
            return false;
        }
    }
    return true;
}

// What in `run` differs from the expected exit code, standard output patterns
// and standard error text (empty `stderr_text`: nothing on standard error);
// empty when it all holds.
QString mismatch(const Run &run, int exit_code, const QStringList &stdout_patterns, const QString &stderr_text)
{
    // The exit code is compared first, because a wrong one usually explains the rest. Each message
    // ends with describe(run), so a failed row can be understood without running it again.
    QString missing;
    if (run.exit_code != exit_code)
        return QStringLiteral("exit code %1, expected %2\n").arg(run.exit_code).arg(exit_code) + describe(run);
    if (!matches_all(run.out, stdout_patterns, &missing))
        return missing + "\n" + describe(run);
    // The two cases are not symmetrical: an empty `stderr_text` demands silence, while any other
    // text need only occur somewhere in standard error. An empty pattern list, by contrast, leaves
    // standard output unchecked.
    if (stderr_text.isEmpty() ? !run.err.isEmpty() : !run.err.contains(stderr_text))
        return QStringLiteral("standard error, expected: ") + stderr_text + "\n" + describe(run);
    return QString();
}

}  // namespace

// Qt Test runs initTestCase() first and then the other slots in the order declared, calling each
// `_data` slot before its test to supply the rows. The tests share one simulated PLC, so a
// register written by one keeps its value for later ones. Tests that need a fault, a trace or a
// serial line start a SimProcess of their own.
class CliHostTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void tcp_commands_data();
    void tcp_commands();
    void json_answers();
    void settings_reach_the_driver();
    void plc_error_codes_data();
    void plc_error_codes();
    void refused_connection();
    void trace_on_standard_error();
    void polling_summary();
    void polling_summary_counts_late_replies();
    void serial_line();
    void offline_commands_data();
    void offline_commands();
    void malformed_command_lines_data();
    void malformed_command_lines();
    void plugin_lookup();
    void minimal_host_example();

private:
    // Usable only once initTestCase() has started `sim`, since the port is taken from the running
    // simulator.
    QString peer() const { return QStringLiteral("%1:%2").arg(sim.host()).arg(sim.port()); }
    // The returned path goes straight onto a command line. The file lies in the fixture's
    // temporary directory and is removed with it.
    QString write_file(const QString &name, const QByteArray &text)
    {
        return krelt::test::write_test_file(dir, name, text);
    }

    // Declared before `sim`, so it is destroyed after it: the simulator object goes first, while
    // the files it was given still exist.
    QTemporaryDir dir;
    SimProcess sim;
};

void CliHostTest::initTestCase()
{
    QVERIFY(dir.isValid());
    // Later tests count on these values: R200, R201, X3, DRC200 and the two WY words are read back
    // by tcp_commands(), and several other tests use R200. A change here has to be carried into
    // their expected patterns.
    const QString load = write_file("registers.txt", "1 R200 0x1234 0xABCD\n"
                                                     "1 X3 1\n"
                                                     "1 DRC200 0x0009ABCD\n"
                                                     "1 WY0 0x8421 0xA5F0\n");
    // Only station 1 is served. The tests for timeouts address stations 6 to 9 on this same
    // simulator and rely on getting no reply from them.
    QVERIFY2(sim.start({"--stations", "1", "--load", load}), sim.error_text());
    QVERIFY(sim.port() != 0);
}

void CliHostTest::tcp_commands_data()
{
    // clang-format off
    // Each row uses addresses of its own: the rows share one simulated PLC.
    QTest::addColumn<QString>("command");
    // The column names must match the names in QFETCH, and each row must stream its values in this
    // order and with these types: the bare 0 is an int, the list a QStringList.
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QStringList>("stdout_patterns");
    QTest::addColumn<QString>("stderr_text");

    // A word with its top bit set is also shown as signed in parentheses: 0xABCD is 43981, and
    // 43981 - 65536 = -21555. 0x1234 is below 0x8000, so its line ends after 4660.
    QTest::newRow("preloaded registers") << "read R200 2" << 0
                                         << QStringList{"^R00200 +0x1234 +4660$", "^R00201 +0xABCD +43981 \\(-21555\\)$"} << "";
    QTest::newRow("write then read back")
        << "write R100 0x1234 42 then read R100 2" << 0
        << QStringList{"^wrote 2 values to R00100..R00101$", "^R00100 +0x1234 +4660$", "^R00101 +0x002A +42$"} << "";
    // Covers both ends of the negative range: -1 is stored as 0xFFFF (65535) and -32768 as 0x8000
    // (32768), and both come back with the signed reading.
    QTest::newRow("negative value") << "write R20 -1 -32768 then read R20 2" << 0
                                    << QStringList{"^R00020 +0xFFFF +65535 \\(-1\\)$", "^R00021 +0x8000 +32768 \\(-32768\\)$"} << "";
    QTest::newRow("16-bit D registers") << "write D10 0x1234 7 then read D10 2" << 0
                                        << QStringList{"^D00010 +0x1234 +4660$", "^D00011 +0x0007 +7$"} << "";
    // X3 was set by the load file and X2 was not, so the pair also shows that the bits come back
    // in address order.
    QTest::newRow("two bits") << "read X2 2" << 0 << QStringList{"^X0002 +0$", "^X0003 +1$"} << "";
    // Twenty bits from Y3 end at Y22 and cross from the first loaded word into the second. 0x8421
    // has bits 0, 5, 10 and 15 set, giving Y5, Y10 and Y15; 0xA5F0 has bit 4 set and bit 3 clear,
    // giving Y20 = 1 and Y19 = 0. The \n before the last $ makes Y22 the final line, so extra bits
    // read with the words must not be shown.
    QTest::newRow("bits as words") << "read Y3 20" << 0
                                   << QStringList{"^Y0003 +0$", "^Y0004 +0$", "^Y0005 +1$", "^Y0010 +1$",
                                                  "^Y0015 +1$", "^Y0019 +0$", "^Y0020 +1$", "^Y0022 +1\\n$"}
                                   << "";
    // Reading one bit on each side shows that the write left its neighbours alone.
    QTest::newRow("write one bit") << "write M5 1 then read M4 3" << 0
                                   << QStringList{"^wrote 1 bit to M0005$", "^M0004 +0$", "^M0005 +1$", "^M0006 +0$"}
                                   << "";
    QTest::newRow("write three bits") << "write C10 1 0 1 then read C10 3" << 0
                                      << QStringList{"^C0010 +1$", "^C0011 +0$", "^C0012 +1$"} << "";
    // A word of bits is named by its first bit, so the second word of WY0 is WY0016, not WY0001.
    QTest::newRow("words") << "read WY0 2" << 0 << QStringList{"^WY0000 +0x8421 +33825 \\(-31711\\)$", "^WY0016 +0xA5F0 +42480 \\(-23056\\)$"}
                           << "";
    // DRC200 comes from the load file and DRC201 from the write. Here the signed reading is 32
    // bits wide: -2 is 0xFFFFFFFE, or 4294967294.
    QTest::newRow("DRC 32-bit") << "write DRC201 -2 then read DRC200 2" << 0
                                << QStringList{"^DRC0200 +0x0009ABCD +633805$", "^DRC0201 +0xFFFFFFFE +4294967294 \\(-2\\)$"}
                                << "";
    // One request for three kinds of register. X3:5 means five bits, X3 to X7, and the patterns
    // check the first and the last of them.
    QTest::newRow("mixed read") << "mix R200:2 X3:5 DRC200:1" << 0
                                << QStringList{"^R00200 +0x1234 +4660$", "^R00201 +0xABCD +43981 \\(-21555\\)$", "^X0003 +1$",
                                               "^X0007 +0$", "^DRC0200 +0x0009ABCD +633805$"}
                                << "";
    QTest::newRow("silent station times out") << "--station 7 --timeout 200 read R100" << 1 << QStringList{}
                                              << "krelt: read R100: no complete reply within 200 ms (status 0x400A0002)";
    QTest::newRow("mixed read of a silent station") << "--station 9 --timeout 150 mix R100:2" << 1 << QStringList{}
                                                    << "no complete reply within 150 ms (status 0x400A0002)";
    // A unit missing from the list is reported as a failed read with exit code 1, not as a
    // malformed command line, which would give 2.
    QTest::newRow("unit not listed") << "--unit {Boiler} --units {Pump} read R100" << 1 << QStringList{}
                                     << "the unit is not in the host's unit list (--units) (status 0x2002)";
    // The unit is found although it is second in the list and carries a number after its braces.
    QTest::newRow("unit listed with a number") << "--unit {Boiler} --units {Pump},{Boiler}2 read R200" << 0
                                               << QStringList{"^R00200 +0x1234"} << "";
    // clang-format on
}

void CliHostTest::tcp_commands()
{
    QFETCH(QString, command);
    QFETCH(int, exit_code);
    QFETCH(QStringList, stdout_patterns);
    QFETCH(QString, stderr_text);

    // A generous reply timeout for a loaded machine; the rows that want a timeout set their own.
    const Run run = run_krelt(QStringList{"--tcp", peer(), "--timeout", "5000"} + split_args(command));
    // The row's own options follow the common ones on the command line. The timeout rows expect
    // their 200 ms and 150 ms in the message, so the later --timeout must override the 5000 given
    // first.
    const QString wrong = mismatch(run, exit_code, stdout_patterns, stderr_text);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    if (exit_code != 0)
        QVERIFY2(!run.out.contains(QRegularExpression("^R\\d{5} ", QRegularExpression::MultilineOption)),
                 "a failed read shows no values");
}

void CliHostTest::json_answers()
{
    const Run read = run_krelt({"--tcp", peer(), "--json", "read", "R200", "2"});
    QVERIFY2(read.exit_code == 0, qPrintable(describe(read)));
    // The whole output is parsed as one document, so a second line would leave an empty object and
    // fail the checks below.
    const QJsonObject answer = json_line(read.out.trimmed());
    QCOMPARE(answer.value("ok").toBool(), true);
    // The default of -1 keeps a missing status from passing as 0. The latency check below uses the
    // same default for the same reason.
    QCOMPARE(answer.value("status").toInt(-1), 0);
    const QJsonArray points = answer.value("points").toArray();
    QCOMPARE(points.size(), 2);
    QCOMPARE(points.at(0).toObject().value("address").toString(), QStringLiteral("R00200"));
    QCOMPARE(points.at(0).toObject().value("value").toInt(), 0x1234);
    QCOMPARE(points.at(1).toObject().value("hex").toString(), QStringLiteral("0xABCD"));
    QVERIFY(answer.value("latency_ms").toDouble(-1) >= 0);

    const Run mix = run_krelt({"--tcp", peer(), "--json", "mix", "X3:2", "DRC200:1"});
    QVERIFY2(mix.exit_code == 0, qPrintable(describe(mix)));
    const QJsonArray groups = json_line(mix.out.trimmed()).value("groups").toArray();
    QCOMPARE(groups.size(), 2);
    // The groups must come in the order of the command line: X3:2 first, whose first bit is the
    // loaded 1, then DRC200:1.
    QCOMPARE(groups.at(0).toObject().value("points").toArray().at(0).toObject().value("value").toInt(), 1);
    QCOMPARE(groups.at(1).toObject().value("points").toArray().at(0).toObject().value("value").toInt(), 0x0009ABCD);

    // A chain gives one object per answer; a failure is an object too, with the status.
    const Run chain = run_krelt({"--tcp", peer(), "--json", "write", "R300", "5", "then", "read", "R300"});
    QVERIFY2(chain.exit_code == 0, qPrintable(describe(chain)));
    const QStringList lines = chain.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(json_line(lines.at(0)).value("written").toInt(), 1);
    QCOMPARE(json_line(lines.at(1)).value("points").toArray().at(0).toObject().value("value").toInt(), 5);

    const Run timeout = run_krelt({"--tcp", peer(), "--json", "--station", "6", "--timeout", "100", "read", "R300"});
    QVERIFY2(timeout.exit_code == 1, qPrintable(describe(timeout)));
    // With --json a failure is reported on standard output like an answer, and standard error
    // stays empty; only the exit code is the same as in the plain form.
    QVERIFY2(timeout.err.isEmpty(), qPrintable(describe(timeout)));
    const QJsonObject failed = json_line(timeout.out.trimmed());
    // The default is true, so a missing "ok" fails the comparison.
    QCOMPARE(failed.value("ok").toBool(true), false);
    // The status fits a positive int, so it survives the trip through a JSON number unchanged;
    // status_hex holds the same value as text.
    QCOMPARE(failed.value("status").toInt(), 0x400A0002);
    QCOMPARE(failed.value("status_hex").toString(), QStringLiteral("0x400A0002"));
    QCOMPARE(failed.value("message").toString(), QStringLiteral("no complete reply within 100 ms"));
    // The key must be absent altogether, not an empty array, so that a reader cannot take a
    // failure for an answer without values.
    QVERIFY(!failed.contains("points"));
}

void CliHostTest::settings_reach_the_driver()
{
    // Retries and the send delay are set in the link's DrvBase before create_drvlib: the PLC
    // sees three frames for --retries 2, and the answer takes at least the delay.
    SimProcess silent;
    // A simulator of its own, because the fault applies to the whole process and the frames in its
    // trace are counted below.
    QVERIFY2(silent.start({"--fault", "silence", "--trace"}), silent.error_text());
    const QString silent_peer = QStringLiteral("%1:%2").arg(silent.host()).arg(silent.port());
    // Two retries after the first attempt make three, each waiting 100 ms, so the message has to
    // name 3 attempts.
    const Run retried = run_krelt({"--tcp", silent_peer, "--timeout", "100", "--retries", "2", "read", "R100"});
    QVERIFY2(retried.exit_code == 1, qPrintable(describe(retried)));
    QVERIFY2(retried.err.contains("no complete reply within 100 ms in each of 3 attempts (status 0x400A0002)"),
             qPrintable(describe(retried)));
    // The trace arrives from another process. Waiting for the "close" entry first makes sure the
    // frames before it have been read; counting earlier could find fewer than three.
    QVERIFY(silent.wait_for_stderr("close"));
    QCOMPARE(silent.stderr_text().count(" rx <STX>0146"), 3);

    const Run delayed = run_krelt({"--tcp", peer(), "--delay", "300", "--json", "read", "R200"});
    QVERIFY2(delayed.exit_code == 0, qPrintable(describe(delayed)));
    // The reported latency includes the 300 ms send delay. The limit is 290, so a timer that fires
    // slightly early does not fail the test.
    QVERIFY2(json_line(delayed.out.trimmed()).value("latency_ms").toDouble() >= 290, qPrintable(delayed.out));
}

void CliHostTest::plc_error_codes_data()
{
    // clang-format off
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("message");

    // A plain read expects the general wording without a code, while the mixed read names the
    // PLC's error code. The statuses of the other rows end in the 4 given to --fault error:4.
    QTest::newRow("read") << "read R100 2"
                          << "krelt: read R100 2: the PLC refused the request, or its reply failed the checks";
    QTest::newRow("write") << "write R100 1" << "(status 0x20010004)";
    QTest::newRow("bit write") << "write Y1 1" << "(status 0x20010004)";
    QTest::newRow("mixed read") << "mix R100:1 X0:3"
                                << "krelt: mix R100:1 X0:3: the PLC refused the request with error code 4 "
                                   "(status 0x200A0004)";
    // clang-format on
}

void CliHostTest::plc_error_codes()
{
    QFETCH(QString, command);
    QFETCH(QString, message);
    // Each row starts a fresh simulator that refuses requests, so the shared one keeps answering
    // normally for the other tests.
    SimProcess refusing;
    QVERIFY2(refusing.start({"--fault", "error:4"}), refusing.error_text());
    const QString refusing_peer = QStringLiteral("%1:%2").arg(refusing.host()).arg(refusing.port());
    const Run run = run_krelt(QStringList{"--tcp", refusing_peer} + split_args(command));
    QVERIFY2(run.exit_code == 1, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(message), qPrintable(describe(run)));
    QVERIFY2(run.out.isEmpty(), qPrintable(describe(run)));
}

void CliHostTest::trace_on_standard_error()
{
    const Run traced = run_krelt({"--tcp", peer(), "--trace", "read", "R200"});
    QVERIFY2(traced.exit_code == 0, qPrintable(describe(traced)));
    // The frame can be checked by hand: the two digits before <ETX> are the low byte of the sum of
    // all characters before them, STX included. Here the sum is 0x272, hence 72. In the reply
    // below it is 0x1C7, hence C7, after the value 1234 loaded into R200.
    QVERIFY2(traced.err.contains(QRegularExpression(
                 "krelt\\.ascii\\.frames: \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\S+ tx <STX>014601R0020072<ETX>")),
             qPrintable(describe(traced)));
    QVERIFY2(traced.err.contains(QRegularExpression("krelt\\.ascii\\.frames: \\S+ \\S+ rx <STX>014601234C7<ETX>")),
             qPrintable(describe(traced)));
    QVERIFY2(traced.err.contains(
                 QRegularExpression("krelt\\.ascii: \\S+ station 1 command 46 attempt 1 of 1: ok after \\d+ ms")),
             qPrintable(describe(traced)));

    const Run silent =
        run_krelt({"--tcp", peer(), "--trace", "--station", "7", "--timeout", "60", "--retries", "1", "read", "R200"});
    QVERIFY2(silent.exit_code == 1, qPrintable(describe(silent)));
    // One retry makes two attempts, and the pattern looks at the last. The 13 bytes expected are
    // the length of the reply above: STX, 01, 46, 0, 1234, C7 and ETX are 1+2+2+1+4+2+1.
    QVERIFY2(silent.err.contains(QRegularExpression(
                 "station 7 command 46 attempt 2 of 2: status 0x400A0002 \\(no complete reply, 0 of 13 bytes\\)")),
             qPrintable(describe(silent)));

    // The counterpart: without --trace the same read must log nothing from the driver.
    const Run quiet = run_krelt({"--tcp", peer(), "read", "R200"});
    QVERIFY2(quiet.exit_code == 0 && !quiet.err.contains("krelt.ascii"), qPrintable(describe(quiet)));
}

void CliHostTest::refused_connection()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Must be read before close(), after which serverPort() returns 0. Listening without a port
    // lets the system choose a free one.
    const quint16 port = server.serverPort();
    server.close();  // nobody listens there now
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(port);
    const Run run = run_krelt({"--tcp", closed, "read", "R100"});
    // Exit code 3 means that the link or the plug-in could not be opened; 1 is a request that
    // failed and 2 a malformed command line.
    QVERIFY2(run.exit_code == 3, qPrintable(describe(run)));
    QVERIFY2(run.err.startsWith("krelt: cannot connect to " + closed + ": connection refused"),
             qPrintable(describe(run)));
    QVERIFY(run.out.isEmpty());
}

void CliHostTest::polling_summary()
{
    const Run good = run_krelt({"--tcp", peer(), "--repeat", "4", "--interval", "20", "read", "R200", "2"});
    QVERIFY2(good.exit_code == 0, qPrintable(describe(good)));
    const QStringList lines = good.out.trimmed().split('\n');
    // Four polls give one line each, followed by two summary lines: the counts and the latencies.
    QCOMPARE(lines.size(), 4 + 2);
    for (int i = 0; i < 4; ++i) {
        // The number after the time counts polls from 1, hence i + 1 for line i.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} +%1  ok "
                                                   "+[0-9.]+ ms  R00200=0x1234 R00201=0xABCD$")
                                        .arg(i + 1))
                     .match(lines.at(i))
                     .hasMatch(),
                 qPrintable(lines.at(i)));
    }
    QCOMPARE(lines.at(4), QStringLiteral("answers: 4, ok: 4, failed: 0"));
    QVERIFY2(QRegularExpression("^latency: min [0-9.]+ ms, median [0-9.]+ ms, p99 [0-9.]+ ms, max [0-9.]+ ms$")
                 .match(lines.at(5))
                 .hasMatch(),
             qPrintable(lines.at(5)));

    // Failures are counted by status; the exit code says some failed.
    const Run failing = run_krelt(
        {"--tcp", peer(), "--station", "8", "--timeout", "50", "--repeat", "3", "--interval", "0", "read", "R200"});
    QVERIFY2(failing.exit_code == 1, qPrintable(describe(failing)));
    // Equal failures are gathered into one line with their number, so three timeouts give "3 x"
    // and not three lines.
    QVERIFY2(failing.out.contains("answers: 3, ok: 0, failed: 3\n"
                                  "  3 x no complete reply within 50 ms (status 0x400A0002)\n"),
             qPrintable(describe(failing)));

    const Run json = run_krelt({"--tcp", peer(), "--json", "--repeat", "2", "--interval", "0", "mix", "R200:1"});
    QVERIFY2(json.exit_code == 0, qPrintable(describe(json)));
    const QStringList objects = json.out.trimmed().split('\n');
    QCOMPARE(objects.size(), 2);  // the summary goes to standard error
    QCOMPARE(json_line(objects.at(1)).value("poll").toInt(), 2);
    // All of standard error is parsed as one object, so this also fails if anything but the
    // summary is written there.
    const QJsonObject summary = json_line(json.err.trimmed()).value("summary").toObject();
    QCOMPARE(summary.value("answers").toInt(), 2);
    QCOMPARE(summary.value("failed").toInt(-1), 0);
    const QJsonObject latency = summary.value("latency_ms").toObject();
    QVERIFY(latency.value("min").toDouble() <= latency.value("median").toDouble());
    QVERIFY(latency.value("median").toDouble() <= latency.value("max").toDouble());
}

// Every reply 350 ms late for a 100 ms timeout: later than the driver waits at first. The
// driver drops the late replies it recognises and counts what it saw; the summary says so.
void CliHostTest::polling_summary_counts_late_replies()
{
    SimProcess slow;
    QVERIFY2(slow.start({"--stations", "1", "--fault", "delay:350"}), slow.error_text());
    const QString link = QStringLiteral("%1:%2").arg(slow.host()).arg(slow.port());
    const Run run = run_krelt({"--tcp", link, "--timeout", "100", "--repeat", "3", "--interval", "0", "read", "R200"});
    QVERIFY2(run.exit_code == 1, qPrintable(describe(run)));
    // Recognised and dropped, the late replies carried no answer astray: no shift is counted.
    const QRegularExpression counts(
        "\nlink: ([1-9]\\d*) late replies dropped, 0 possible shifts of an answer "
        "to another request\n");
    // The number of late replies depends on timing, so any number from 1 up is accepted, but the
    // count of possible shifts must be exactly 0.
    QVERIFY2(counts.match(run.out).hasMatch(), qPrintable(describe(run)));
    QVERIFY2(run.err.contains("later than the driver waits for one"), qPrintable(describe(run)));
    QCOMPARE(run.err.count("later than the driver waits for one"), 1);  // once per link

    const Run json =
        run_krelt({"--tcp", link, "--json", "--timeout", "100", "--repeat", "3", "--interval", "0", "read", "R200"});
    // On standard error, after the driver's warning.
    const QJsonObject summary = json_line(json.err.trimmed().split('\n').last()).value("summary").toObject();
    QVERIFY2(summary.value("shifts_suspected").toInt() == 0, qPrintable(describe(json)));
    // This also guards the check above: if the summary did not parse, late_replies would read as 0
    // and fail here.
    QVERIFY2(summary.value("late_replies").toInt() >= 1, qPrintable(describe(json)));
}

void CliHostTest::serial_line()
{
    PtyPair pty;
    // The pty pair has to exist before either side is opened: the simulator takes one end and
    // krelt the other, both at the same speed.
    QVERIFY2(pty.start(), pty.error_text());
    SimProcess serial_sim;
    QVERIFY2(serial_sim.start({"--serial", pty.first(), "--baud", "19200"}), serial_sim.error_text());
    const QStringList line{"--serial", pty.second(), "--baud", "19200", "--timeout", "5000"};

    // The three commands run in one chain over one open line. X1 has not been written on this
    // simulator, so its bit reads 0.
    const Run written = run_krelt(line + split_args("write R100 0x1234 42 then read R100 2 then mix R100:1 X0:2"));
    QVERIFY2(written.exit_code == 0, qPrintable(describe(written)));
    QString missing;
    QVERIFY2(matches_all(written.out, {"^R00100 +0x1234 +4660$", "^R00101 +0x002A +42$", "^X0001 +0$"}, &missing),
             qPrintable(missing + "\n" + describe(written)));

    // `line` already holds --timeout 5000; the 150 that follows must win, as the message checked
    // below shows.
    const Run silent = run_krelt(line + split_args("--station 3 --timeout 150 read R100"));
    QVERIFY2(silent.exit_code == 1, qPrintable(describe(silent)));
    QVERIFY2(silent.err.contains("no complete reply within 150 ms (status 0x400A0002)"), qPrintable(describe(silent)));

    // Built without `line`, so that the missing device is the only serial port named.
    const Run missing_device = run_krelt(split_args("--serial /nonexistent/tty read R100"));
    QVERIFY2(missing_device.exit_code == 3, qPrintable(describe(missing_device)));
    QVERIFY2(missing_device.err.startsWith("krelt: cannot open /nonexistent/tty"),
             qPrintable(describe(missing_device)));
}

void CliHostTest::offline_commands_data()
{
    // clang-format off
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QStringList>("stdout_patterns");
    QTest::addColumn<QString>("stderr_text");

    QTest::newRow("first read is zero") << "read R10 2" << 0 << QStringList{"^R00010 +0x0000 +0$", "^R00011 +0x0000"}
                                        << "";
    // In a chain the command is echoed after "> " before its answer. D10 still reads 0, which
    // shows that R and D do not share memory.
    QTest::newRow("write then read back")
        << "write R10 0x1234 0x5678 then read R10 2 then read D10" << 0
        << QStringList{"^> read R10 2$", "^R00010 +0x1234 +4660$", "^R00011 +0x5678 +22136$", "^D00010 +0x0000 +0$"}
        << "";
    // WX16 covers X16 to X31. Writing 1 0 1 from X17 sets X17 and X19, which are bits 1 and 3 of
    // the word: 2 + 8 = 0x000A.
    QTest::newRow("bits share the word area") << "write X17 1 0 1 then read WX16 then read X16 4" << 0
                                              << QStringList{"^WX0016 +0x000A +10$", "^X0016 +0$", "^X0017 +1$",
                                                             "^X0018 +0$", "^X0019 +1$"}
                                              << "";
    // 0x80000000 is the lowest 32-bit signed value and so appears as 2147483648 and as its
    // negative. RC200 must stay 0 although DRC200 was written.
    QTest::newRow("DRC of its own") << "write DRC200 0x80000000 then read DRC200 then read RC200 2" << 0
                                    << QStringList{"^DRC0200 +0x80000000 +2147483648 \\(-2147483648\\)$", "^RC0200 +0x0000"} << "";
    QTest::newRow("mixed read has no data") << "mix R10:1" << 1 << QStringList{}
                                            << "without a link it serves no mixed reads";
    // The write is answered and the mixed read is echoed, then fails; offline_commands() checks
    // that the final read is not echoed.
    QTest::newRow("a chain stops at the first failure")
        << "write R10 1 then mix R10:1 then read R10" << 1 << QStringList{"^wrote 1 value to R00010$", "^> mix R10:1$"}
        << "krelt: mix R10:1: the driver answered with no data";
    QTest::newRow("area the memory lacks") << "read DD10" << 1 << QStringList{}
                                           << "krelt: read DD10: the offline register memory has no such area or "
                                              "address (status 0x20010006)";
    // clang-format on
}

void CliHostTest::offline_commands()
{
    QFETCH(QString, command);
    QFETCH(int, exit_code);
    QFETCH(QStringList, stdout_patterns);
    QFETCH(QString, stderr_text);

    const Run run = run_krelt(QStringList{"--offline"} + split_args(command));
    const QString wrong = mismatch(run, exit_code, stdout_patterns, stderr_text);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // An echoed read would mean the chain went on after its failure. The lone "read DD10" also
    // passes through here, so a single command must not be echoed either.
    if (exit_code != 0)
        QVERIFY2(!run.out.contains("> read"), "nothing runs after a failed command");
}

void CliHostTest::malformed_command_lines_data()
{
    // clang-format off
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("error");

    QTest::newRow("nothing") << "" << "krelt: choose a link";
    QTest::newRow("no command") << "--offline" << "krelt: no command";
    QTest::newRow("unknown command") << "--offline erase R1" << "krelt: unknown command \"erase\"";
    // The third character is the letter O, not a zero.
    QTest::newRow("bad address") << "--offline read R1O0" << "krelt: \"R1O0\" is not an address";
    QTest::newRow("count in bytes too big") << "--offline read R100 1000" << "krelt: \"1000\" is not a count";
    // 70000 is above 65535, the largest value 16 bits can hold, and must be refused, not cut down
    // to fit.
    QTest::newRow("value out of range") << "--offline write R100 70000" << "krelt: \"70000\" is not a 16-bit value";
    QTest::newRow("unknown option") << "--offline --verbose read R1" << "krelt: unknown option --verbose";
    QTest::newRow("tcp without a port") << "--tcp 127.0.0.1 read R1" << "krelt: --tcp \"127.0.0.1\": wants HOST:PORT";
    // clang-format on
}

void CliHostTest::malformed_command_lines()
{
    QFETCH(QString, command);
    QFETCH(QString, error);
    const Run run = run_krelt(split_args(command));
    QVERIFY2(run.exit_code == 2, qPrintable(describe(run)));
    const QStringList lines = run.err.split('\n');
    QVERIFY2(lines.first().startsWith(error), qPrintable(describe(run)));
    // One hint, not the whole usage.
    QCOMPARE(lines.value(1), QStringLiteral("see \"krelt --help\""));
    // The error, the hint and the empty piece after the last newline make three. value(1) above
    // returns an empty string if the hint is missing, where at(1) would be out of range.
    QCOMPARE(lines.size(), 3);
    QVERIFY(run.out.isEmpty());
}

void CliHostTest::plugin_lookup()
{
    // Without KRELT_PLUGIN, krelt finds the plug-in beside itself in the build tree.
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    // Taken out of a copy of the environment, so a setting inherited from the test run cannot
    // stand in for the lookup.
    bare.remove("KRELT_PLUGIN");
    const Run found = run_krelt({"--offline", "write", "R1", "9", "then", "read", "R1"}, bare);
    QVERIFY2(found.exit_code == 0, qPrintable(describe(found)));
    QVERIFY2(found.out.contains(QRegularExpression("R00001 +0x0009 +9")), qPrintable(describe(found)));

    // A plug-in that is not there ends a run and a version query alike.
    const QString nothing = dir.filePath("nothing.so");
    // The version query needs the plug-in too, so both command lines must end with exit code 3 and
    // the same message.
    for (const QStringList &args :
         {QStringList{"--offline", "--plugin", nothing, "read", "R1"}, QStringList{"-V", "--plugin", nothing}}) {
        const Run absent = run_krelt(args);
        QVERIFY2(absent.exit_code == 3, qPrintable(describe(absent)));
        QVERIFY2(absent.err.startsWith("krelt: no driver plug-in at " + nothing), qPrintable(describe(absent)));
    }

    // This file exists but is no shared library, so the failure comes from loading and not from
    // finding it, and has a message of its own.
    const QString not_a_library = write_file("fake.so", "not a shared library\n");
    const Run fake = run_krelt({"--offline", "--plugin", not_a_library, "read", "R1"});
    QVERIFY2(fake.exit_code == 3, qPrintable(describe(fake)));
    QVERIFY2(fake.err.startsWith("krelt: cannot load the driver plug-in " + not_a_library), qPrintable(describe(fake)));
}

void CliHostTest::minimal_host_example()
{
    SimProcess plc;
    // Four words, so the example's eight data bytes can be compared exactly. Each word appears low
    // byte first: 1 becomes 01 00, and 0xFFFF becomes ff ff.
    const QString load = write_file("example.txt", "1 R100 1 2 3 0xFFFF\n");
    QVERIFY2(plc.start({"--load", load}), plc.error_text());
    const QString plc_peer = QStringLiteral("%1:%2").arg(plc.host()).arg(plc.port());
    // The example is a program of its own, so it is started with run_program() and takes only the
    // PLC's address, not krelt's options.
    const Run run =
        krelt::test::run_program(QStringLiteral(MINIMAL_HOST_PATH), {plc_peer},
                                 QProcessEnvironment::systemEnvironment(), krelt::test::krelt_run_timeout_ms);
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    QCOMPARE(run.out, QStringLiteral("PLC1 on %1: status 0x0, data 01 00 02 00 03 00 ff ff\n").arg(plc_peer));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CliHostTest)
#include "cli_host_test.moc"
