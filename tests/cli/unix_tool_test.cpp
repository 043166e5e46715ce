// SPDX-License-Identifier: Apache-2.0
// krelt among the other tools of a shell: its output into a pipe that closes or onto a full disk,
// the signals a terminal or a session manager sends, the conventions a user expects. The real
// binary, against krelt-sim or offline, run through bash where a pipeline is the point.
#include "tests/cli/krelt_runs.h"
#include "tests/support_common/sim_process.h"

#include <QtTest>

using krelt::test::describe;
using krelt::test::KreltProcess;
using krelt::test::run_program;
using krelt::test::SimProcess;
using Run = krelt::test::ProgramRun;

namespace {

// Runs a bash command line in which {krelt} stands for the binary; bash reports krelt's exit
// code as the last line of standard error ("exit N"), after what krelt printed there.
Run run_shell(const QString &line)
{
    const QString script = QString(line).replace(QStringLiteral("{krelt}"), QStringLiteral(KRELT_CLI_PATH))
                           + QStringLiteral("; echo \"exit ${PIPESTATUS[0]}\" >&2");
    return run_program(QStringLiteral("bash"), {QStringLiteral("-c"), script},
                       QProcessEnvironment::systemEnvironment(), krelt::test::krelt_run_timeout_ms);
}

// The exit code bash reported, and the rest of standard error without that line.
int shell_exit(Run *run)
{
    static const QRegularExpression last(QStringLiteral("exit (\\d+)\n$"));
    const QRegularExpressionMatch match = last.match(run->err);
    if (!match.hasMatch())
        return -1;
    run->err.chop(match.capturedLength());
    return match.captured(1).toInt();
}

} // namespace

class UnixToolTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void output_that_fails_data();
    void output_that_fails();

private:
    QString peer() const { return QStringLiteral("%1:%2").arg(sim.host()).arg(sim.port()); }

    SimProcess sim;
};

void UnixToolTest::initTestCase()
{
    QVERIFY2(sim.start({"--stations", "1"}), sim.error_text());
}

void UnixToolTest::output_that_fails_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("stderr_pattern");  // the whole of standard error

    // `timeout` only bounds a krelt that would never end (it would report 124).
    const QString no_space = QStringLiteral("^krelt: cannot write to standard output: No space left on device\n");
    const QString summary = QStringLiteral("answers: \\d+, ok: \\d+, failed: \\d+\n(.*\n)*latency: min [^\n]*\n$");
    QTest::newRow("poll into head") << "timeout 60 {krelt} --tcp PEER --interval 10 read R1 | head -1" << 141 << "^$";
    QTest::newRow("json poll into head") << "timeout 60 {krelt} --tcp PEER --json --interval 10 read R1 | head -1"
                                         << 141 << "^$";
    QTest::newRow("csv poll into head") << "timeout 60 {krelt} --tcp PEER --format csv --interval 10 read R1 | head -1"
                                        << 141 << "^$";
    QTest::newRow("watch into head") << "timeout 60 {krelt} --tcp PEER --interval 10 watch R1 | head -2" << 141 << "^$";
    QTest::newRow("offline poll into head") << "timeout 60 {krelt} --offline --interval 0 read R1 | head -1" << 141
                                            << "^$";
    QTest::newRow("read onto a full disk") << "{krelt} --tcp PEER read R1 >/dev/full" << 1 << no_space + "$";
    QTest::newRow("offline read onto a full disk") << "{krelt} --offline read R1 >/dev/full" << 1 << no_space + "$";
    QTest::newRow("json onto a full disk") << "{krelt} --offline --json read R1 then read R2 >/dev/full" << 1
                                           << no_space + "$";
    QTest::newRow("help onto a full disk") << "{krelt} --help >/dev/full" << 1 << no_space + "$";
    QTest::newRow("scan onto a full disk") << "{krelt} --tcp PEER scan --stations 1,2 >/dev/full" << 1 << no_space + "$";
    QTest::newRow("endless poll onto a full disk") << "timeout 60 {krelt} --tcp PEER --interval 10 read R1 >/dev/full"
                                                   << 1 << no_space + summary;
    QTest::newRow("counted poll onto a full disk") << "{krelt} --offline --repeat 5 --interval 0 read R1 >/dev/full"
                                                   << 1 << no_space + summary;
}

void UnixToolTest::output_that_fails()
{
    QFETCH(QString, line);
    QFETCH(int, exit_code);
    QFETCH(QString, stderr_pattern);

    Run run = run_shell(QString(line).replace(QStringLiteral("PEER"), peer()));
    const int code = shell_exit(&run);
    QVERIFY2(code == exit_code, qPrintable(QStringLiteral("bash said %1\n").arg(code) + describe(run)));
    QVERIFY2(QRegularExpression(stderr_pattern).match(run.err).hasMatch(), qPrintable(describe(run)));
}

QTEST_GUILESS_MAIN(UnixToolTest)
#include "unix_tool_test.moc"
