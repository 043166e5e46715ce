// SPDX-License-Identifier: Apache-2.0
// krelt among the other tools of a shell: its output into a pipe that closes or onto a full disk,
// the signals a terminal or a session manager sends, the conventions a user expects. The real
// binary, against krelt-sim or offline, run through bash where a pipeline is the point.
#include "tests/cli/krelt_runs.h"
#include "tests/support_common/sim_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
    return run_program(QStringLiteral("bash"), {QStringLiteral("-c"), script}, QProcessEnvironment::systemEnvironment(),
                       krelt::test::krelt_run_timeout_ms);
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

// A TCP listener whose queue of connections not yet accepted is full: a further connect hangs
// (its SYN unanswered) until the client gives up.
class FullListener
{
public:
    ~FullListener()
    {
        for (const int fd : fds)
            ::close(fd);
    }
    bool listen()
    {
        listener = add(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(listener, 0) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return false;
        listening_port = ntohs(address.sin_port);
        return true;
    }
    quint16 port() const { return listening_port; }
    // Takes the one connection waiting (krelt's), to close it later.
    bool accept_one()
    {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 30000) != 1)
            return false;
        accepted = add(::accept(listener, nullptr, nullptr));
        return accepted >= 0;
    }
    void close_accepted()
    {
        ::close(accepted);
        fds.removeAll(accepted);
    }
    // Connections of our own that fill the queue; their local ports are not krelt's.
    void fill()
    {
        for (int k = 0; k < 3; ++k) {
            const int fd = add(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            sockaddr_in address = loopback(listening_port);
            ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
            socklen_t size = sizeof address;
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
            own_ports << ntohs(address.sin_port);
        }
    }
    // Waits until a connect to the listener, not one of ours, is left waiting (SYN_SENT in the kernel's table).
    bool wait_for_a_hanging_connect()
    {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            QFile table(QStringLiteral("/proc/net/tcp"));
            if (table.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : table.readAll().split('\n')) {
                    const QList<QByteArray> fields = line.simplified().split(' ');
                    if (fields.size() > 3 && fields[3] == "02"
                        && fields[2].split(':').value(1).toUShort(nullptr, 16) == listening_port
                        && !own_ports.contains(fields[1].split(':').value(1).toUShort(nullptr, 16)))
                        return true;
                }
            }
            QThread::msleep(20);
        }
        return false;
    }

private:
    static sockaddr_in loopback(quint16 port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    int add(int fd)
    {
        if (fd >= 0)
            fds << fd;
        return fd;
    }
    QList<int> fds;
    QList<quint16> own_ports;
    int listener = -1;
    int accepted = -1;
    quint16 listening_port = 0;
};

// A tag map of a link to each of `peers` (l, m, ...), each with one tag (R1 of station 1), and the
// links' reply timeout.
QString tag_map(const QTemporaryDir &dir, const QStringList &peers, int timeout_ms)
{
    QString text = QStringLiteral("links:\n");
    for (int k = 0; k < peers.size(); ++k)
        text += QStringLiteral("  - name: %1\n    tcp: %2\n    timeout_ms: %3\n    stations:\n"
                               "      - {station: 1, name: s%4, tags: [{name: v, address: R1, type: uint16}]}\n")
                    .arg(QChar(u'l' + k))
                    .arg(peers[k])
                    .arg(timeout_ms)
                    .arg(k);
    return krelt::test::write_test_file(dir, QStringLiteral("tags.yaml"), text.toUtf8());
}

// `args` with PEER and MAP put in.
QStringList with_peer(QStringList args, const QString &peer, const QString &map)
{
    for (QString &arg : args)
        arg.replace(QStringLiteral("PEER"), peer).replace(QStringLiteral("MAP"), map);
    return args;
}

}  // namespace

class UnixToolTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void output_that_fails_data();
    void output_that_fails();

    void signal_while_connecting_data();
    void signal_while_connecting();
    void signal_while_a_poll_connects_again_data();
    void signal_while_a_poll_connects_again();
    void signal_during_a_request_data();
    void signal_during_a_request();
    void hangup_during_writes_from_a_file();
    void a_stall_skips_polls_data();
    void a_stall_skips_polls();
    void poll_summary_stream_data();
    void poll_summary_stream();
    void help_names_the_plugin_found_data();
    void help_names_the_plugin_found();
    void a_link_the_peer_closes_data();
    void a_link_the_peer_closes();
    void writes_from_a_file_when_the_plc_goes();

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
    // clang-format off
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
    // The reader goes while krelt waits a minute for its next poll: it is not waited for.
    QTest::newRow("slow poll into head") << "timeout 50 {krelt} --tcp PEER --interval 60000 read R1 | head -1" << 141
                                         << "^$";
    QTest::newRow("offline poll into head") << "timeout 60 {krelt} --offline --interval 0 read R1 | head -1" << 141
                                            << "^$";
    QTest::newRow("typed poll into head") << "timeout 60 {krelt} --tcp PEER --type uint16 --interval 10 read R1 | head -1"
                                          << 141 << "^$";
    QTest::newRow("slow typed poll into head") << "timeout 50 {krelt} --tcp PEER --type uint16 --interval 60000 read R1 | head -1"
                                               << 141 << "^$";
    QTest::newRow("typed read onto a full disk") << "{krelt} --tcp PEER --type uint16 read R1 >/dev/full" << 1
                                                 << no_space + "$";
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
    // clang-format on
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

void UnixToolTest::signal_while_connecting_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");  // PEER: the listener's address; MAP: a tag map of one link to it
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<QString>("message");  // the whole of standard error
    const QStringList plain{"--tcp", "PEER", "read", "R0"};
    const QString plain_message = QStringLiteral("krelt: interrupted while connecting to PEER\n");
    QTest::newRow("SIGINT") << plain << int(SIGINT) << plain_message;
    QTest::newRow("SIGTERM") << plain << int(SIGTERM) << plain_message;
    QTest::newRow("SIGHUP") << plain << int(SIGHUP) << plain_message;
    const QStringList typed{"--tcp", "PEER", "--type", "uint16", "read", "R0"};
    QTest::newRow("typed, SIGINT") << typed << int(SIGINT) << plain_message;
    QTest::newRow("typed, SIGHUP") << typed << int(SIGHUP) << plain_message;
    const QStringList tags{"--tags", "MAP", "read"};
    const QString link_message = QStringLiteral("krelt: link l: interrupted while connecting to PEER\n");
    QTest::newRow("tags, SIGINT") << tags << int(SIGINT) << link_message;
    QTest::newRow("tags, SIGTERM") << tags << int(SIGTERM) << link_message;
    QTest::newRow("tags poll, SIGINT") << QStringList{"--tags", "MAP", "read", "--interval", "100"} << int(SIGINT)
                                       << link_message;
    // clang-format on
}

void UnixToolTest::signal_while_connecting()
{
    QFETCH(QStringList, args);
    QFETCH(int, signal_number);
    QFETCH(QString, message);
    FullListener listener;
    QVERIFY(listener.listen());
    listener.fill();
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(listener.port());
    QTemporaryDir dir;
    const QString map = tag_map(dir, {peer}, 1000);
    QVERIFY(!map.isEmpty());
    KreltProcess krelt;
    QVERIFY(krelt.start(with_peer(args, peer, map)));
    QVERIFY(listener.wait_for_a_hanging_connect());
    QElapsedTimer clock;
    clock.start();
    const Run run = krelt.stop_with(signal_number);
    // The connect would give up after 5 s; the signal ends it long before.
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(run.exit_code == 130, qPrintable(describe(run)));
    QCOMPARE(run.err, QString(message).replace(QStringLiteral("PEER"), peer));
    QCOMPARE(run.out, QString());
}

void UnixToolTest::signal_while_a_poll_connects_again_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");  // as signal_while_connecting's; MAP has a link to each listener
    QTest::addColumn<int>("links");  // listeners
    QTest::addColumn<QString>("first_poll");  // the output of the first, failed poll
    QTest::addColumn<int>("signal_number");
    const QStringList plain{"--tcp", "PEER", "--timeout", "50", "--interval", "5000", "read", "R0"};
    QTest::newRow("SIGINT") << plain << 1 << "     1  failed " << int(SIGINT);
    QTest::newRow("SIGTERM") << plain << 1 << "     1  failed " << int(SIGTERM);
    QTest::newRow("SIGHUP") << plain << 1 << "     1  failed " << int(SIGHUP);
    const QStringList typed{"--tcp", "PEER", "--timeout", "50", "--interval", "5000", "--type", "uint16", "read", "R0"};
    QTest::newRow("typed, SIGINT") << typed << 1 << "cycle 1: 1 bad " << int(SIGINT);
    const QStringList tags{"--tags", "MAP", "read", "--interval", "5000"};
    QTest::newRow("tags, SIGINT") << tags << 1 << "cycle 1: 1 bad " << int(SIGINT);
    QTest::newRow("tags, SIGHUP") << tags << 1 << "cycle 1: 1 bad " << int(SIGHUP);
    // Both links lost: the signal that ends the first one's connect ends the run, not only that connect.
    QTest::newRow("tags on two links, SIGINT") << tags << 2 << "cycle 1: 2 bad " << int(SIGINT);
    // clang-format on
}

void UnixToolTest::signal_while_a_poll_connects_again()
{
    QFETCH(QStringList, args);
    QFETCH(int, links);
    QFETCH(QString, first_poll);
    QFETCH(int, signal_number);
    FullListener listeners[2];
    QStringList peers;
    for (int k = 0; k < links; ++k) {
        QVERIFY(listeners[k].listen());
        peers << QStringLiteral("127.0.0.1:%1").arg(listeners[k].port());
    }
    QTemporaryDir dir;
    const QString map = tag_map(dir, peers, 50);
    QVERIFY(!map.isEmpty());
    // The second poll, 5 s after the first, finds the links closed and connects again, for as
    // long as the interval (5 s) at most; the signal comes while the first of those connects hangs.
    KreltProcess krelt;
    QVERIFY(krelt.start(with_peer(args, peers.first(), map)));
    for (int k = 0; k < links; ++k)
        QVERIFY(listeners[k].accept_one());
    QVERIFY2(krelt.wait_for_output(first_poll), qPrintable(krelt.output()));
    for (int k = 0; k < links; ++k) {
        listeners[k].fill();
        listeners[k].close_accepted();
    }
    QVERIFY(listeners[0].wait_for_a_hanging_connect());
    QElapsedTimer clock;
    clock.start();
    const Run run = krelt.stop_with(signal_number);
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(run.exit_code == 1, qPrintable(describe(run)));
    QVERIFY2(
        run.out.contains(QRegularExpression("^answers: 1, ok: 0, failed: 1\n", QRegularExpression::MultilineOption)),
        qPrintable(describe(run)));
    QVERIFY2(!run.out.contains("no connection within"), qPrintable(describe(run)));
    // The summary ends the output: no poll after it.
    QVERIFY2(
        !run.out.mid(run.out.indexOf(QStringLiteral("answers: "))).contains(QRegularExpression("(  failed |cycle )")),
        qPrintable(describe(run)));
}

void UnixToolTest::signal_during_a_request_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");  // PEER: a simulator that never answers
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("message");  // standard error after the trace lines
    const QStringList read{"--tcp", "PEER", "--timeout", "4000", "--retries", "3", "--trace", "read", "R1"};
    QTest::newRow("read, SIGINT") << read << int(SIGINT) << 130 << "krelt: interrupted\n$";
    QTest::newRow("read, SIGTERM") << read << int(SIGTERM) << 130 << "krelt: interrupted\n$";
    QTest::newRow("read, SIGHUP") << read << int(SIGHUP) << 130 << "krelt: interrupted\n$";
    const QStringList typed{"--tcp", "PEER", "--timeout", "4000", "--retries", "3", "--trace", "--type", "uint16",
                            "read", "R1"};
    QTest::newRow("typed read, SIGINT") << typed << int(SIGINT) << 130 << "krelt: interrupted\n$";
    const QStringList poll{"--tcp", "PEER", "--timeout", "4000", "--retries", "3", "--interval", "100", "--trace",
                           "read", "R1"};
    // A poll ended by a signal prints its summary and exits as the summary says (nothing answered: 1).
    QTest::newRow("poll, SIGINT") << poll << int(SIGINT) << 1 << "";
    // clang-format on
}

void UnixToolTest::signal_during_a_request()
{
    QFETCH(QStringList, args);
    QFETCH(int, signal_number);
    QFETCH(int, exit_code);
    QFETCH(QString, message);
    SimProcess silent;
    QVERIFY2(silent.start({"--stations", "1", "--fault", "silence"}), silent.error_text());
    const QString silent_peer = QStringLiteral("%1:%2").arg(silent.host()).arg(silent.port());
    KreltProcess krelt;
    QVERIFY(krelt.start(with_peer(args, silent_peer, QString())));
    // The request's first frame is out: its reply would be waited for 4 s, and 3 more attempts after it.
    QVERIFY2(krelt.wait_for_error(" tx "), qPrintable(krelt.result().err));
    const Run run = krelt.stop_with(signal_number);
    QVERIFY2(run.exit_code == exit_code, qPrintable(describe(run)));
    QVERIFY2(QRegularExpression(message).match(run.err).hasMatch(), qPrintable(describe(run)));
    // Ended in its first attempt: no frame went out again.
    QVERIFY2(run.err.count(QStringLiteral(" tx ")) == 1, qPrintable(describe(run)));
}

void UnixToolTest::hangup_during_writes_from_a_file()
{
    QTemporaryDir dir;
    QByteArray lines;
    for (int k = 0; k < 50; ++k)
        lines += QByteArray("1 R") + QByteArray::number(300 + k) + " 7\n";
    const QString file = krelt::test::write_test_file(dir, QStringLiteral("values.txt"), lines);
    QVERIFY(!file.isEmpty());
    KreltProcess krelt;
    QVERIFY(krelt.start({"--tcp", peer(), "--delay", "200", "write", "--from", file}));
    QVERIFY2(krelt.wait_for_output("^wrote 1 value to R00300\n"), qPrintable(krelt.output()));
    const Run run = krelt.stop_with(SIGHUP);
    QVERIFY2(run.exit_code == 130, qPrintable(describe(run)));
    QCOMPARE(run.err, QStringLiteral("krelt: interrupted\n"));
}

void UnixToolTest::a_stall_skips_polls_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");  // PEER: the simulator; MAP: a tag map of one link to it
    QTest::addColumn<QString>("third_poll");  // the output of the third poll
    QTest::newRow("read") << QStringList{"--tcp", "PEER", "--interval", "50", "read", "R1"} << "^.* +3  ok ";
    QTest::newRow("typed read") << QStringList{"--tcp", "PEER", "--interval", "50", "--type", "uint16", "read", "R1"}
                                << "cycle 3: ok ";
    QTest::newRow("tags") << QStringList{"--tags", "MAP", "read", "--interval", "50"} << "cycle 3: ok ";
    // clang-format on
}

void UnixToolTest::a_stall_skips_polls()
{
    QFETCH(QStringList, args);
    QFETCH(QString, third_poll);
    QTemporaryDir dir;
    const QString map = tag_map(dir, {peer()}, 1000);
    QVERIFY(!map.isEmpty());
    // Stopped for a second (as a machine that swaps, or a line lost, stalls a poll): the 20 polls
    // of that second are skipped and counted, not fired at once when it goes on.
    KreltProcess krelt;
    QVERIFY(krelt.start(with_peer(args, peer(), map)));
    QVERIFY2(krelt.wait_for_output(third_poll), qPrintable(krelt.output()));
    const qint64 pid = krelt.process_id();
    ::kill(pid_t(pid), SIGSTOP);
    QThread::msleep(1000);
    ::kill(pid_t(pid), SIGCONT);
    const int seen = krelt.output().count(QLatin1Char('\n'));
    QVERIFY2(krelt.wait_for_output(QStringLiteral("(.*\n){%1}").arg(seen + 3)), qPrintable(krelt.output()));
    const Run run = krelt.stop_with(SIGINT);
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    const QRegularExpressionMatch skipped =
        QRegularExpression("^skipped: (\\d+) polls whose time had passed", QRegularExpression::MultilineOption)
            .match(run.out);
    QVERIFY2(skipped.hasMatch(), qPrintable(describe(run)));
    // 20 in the stop; at least half of them, on a machine however slow.
    QVERIFY2(skipped.captured(1).toInt() >= 10, qPrintable(describe(run)));
    QVERIFY2(run.out.contains(
                 QRegularExpression("^answers: \\d+, ok: \\d+, failed: 0\n", QRegularExpression::MultilineOption)),
             qPrintable(describe(run)));
}

void UnixToolTest::poll_summary_stream_data()
{
    // clang-format off
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("on_stderr");
    QTest::addColumn<QString>("summary_pattern");

    // For people on standard output; where standard output feeds a program, beside it.
    QTest::newRow("table") << "table" << false << "^answers: 3, ok: 3, failed: 0\n";
    QTest::newRow("csv") << "csv" << true << "^answers: 3, ok: 3, failed: 0\n";
    QTest::newRow("json") << "json" << true << "^\\{\"summary\":\\{\"answers\":3,";
    // clang-format on
}

void UnixToolTest::poll_summary_stream()
{
    QFETCH(QString, format);
    QFETCH(bool, on_stderr);
    QFETCH(QString, summary_pattern);
    const Run run =
        krelt::test::run_krelt({"--tcp", peer(), "--format", format, "--repeat", "3", "--interval", "0", "read", "R1"});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    const QRegularExpression summary(summary_pattern, QRegularExpression::MultilineOption);
    QVERIFY2(summary.match(on_stderr ? run.err : run.out).hasMatch(), qPrintable(describe(run)));
    QVERIFY2(!summary.match(on_stderr ? run.out : run.err).hasMatch(), qPrintable(describe(run)));
    if (on_stderr)  // standard output holds the polls alone
        QVERIFY2(!run.out.contains("answers"), qPrintable(describe(run)));
}

void UnixToolTest::help_names_the_plugin_found_data()
{
    // clang-format off
    QTest::addColumn<QString>("environment");  // $KRELT_PLUGIN: "real" for the built plug-in, "" unset
    QTest::addColumn<QString>("found");        // "real" or "beside"

    QTest::newRow("KRELT_PLUGIN set") << "real" << "real";
    QTest::newRow("KRELT_PLUGIN unset") << "" << "beside";
    QTest::newRow("KRELT_PLUGIN naming no file") << "/nonexistent/libnone.so" << "beside";
    // clang-format on
}

void UnixToolTest::help_names_the_plugin_found()
{
    QFETCH(QString, environment);
    QFETCH(QString, found);
    // The suite's environment names the built plug-in; the build puts krelt beside it.
    const QString built = qEnvironmentVariable("KRELT_PLUGIN");
    QVERIFY2(!built.isEmpty(), "KRELT_PLUGIN is set by the test's environment");
    const QString beside =
        QFileInfo(QStringLiteral(KRELT_CLI_PATH)).absolutePath() + QLatin1Char('/') + QFileInfo(built).fileName();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KRELT_PLUGIN"));
    if (!environment.isEmpty())
        env.insert(QStringLiteral("KRELT_PLUGIN"), environment == QLatin1String("real") ? built : environment);

    const Run run = krelt::test::run_krelt({"--help"}, env);
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    const QString marked = (found == QLatin1String("real") ? QFileInfo(built).absoluteFilePath() : beside);
    QVERIFY2(QRegularExpression("^  " + QRegularExpression::escape(QDir::cleanPath(marked))
                                    + "(  \\(\\$KRELT_PLUGIN\\))?  <- found$",
                                QRegularExpression::MultilineOption)
                 .match(run.out)
                 .hasMatch(),
             qPrintable(describe(run)));
    QCOMPARE(run.out.count("<- found"), 1);
    if (!environment.isEmpty() && environment != QLatin1String("real"))
        QVERIFY2(run.out.contains("  " + environment + "  ($KRELT_PLUGIN)\n"), qPrintable(describe(run)));
}

void UnixToolTest::a_link_the_peer_closes_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("stderr_pattern");  // the whole of standard error
    QTest::addColumn<QString>("stdout_pattern");

    const QString closed = QStringLiteral("the link (is closed|closed during the request): [^\n]*");
    QTest::newRow("read") << "read R1" << 1 << "^krelt: read R1: " + closed + "\n$" << "^$";
    QTest::newRow("write") << "write R1 5" << 1 << "^krelt: write R1 5: " + closed + "\n$" << "^$";
    QTest::newRow("poll") << "--repeat 3 --interval 0 read R1" << 1 << "^$"
                          << "^answers: 3, ok: 0, failed: 3\n(  \\d+ x (" + closed + "|the link is down: [^\n]*)\n)+latency";
    // clang-format on
}

// A peer that takes the connection and closes it at once, as a PLC that drops its client: the
// request fails for what happened, not as a PLC that did not answer in time.
void UnixToolTest::a_link_the_peer_closes()
{
    QFETCH(QString, line);
    QFETCH(int, exit_code);
    QFETCH(QString, stderr_pattern);
    QFETCH(QString, stdout_pattern);
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed (scripts/dev.sh test installs it)");
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QProcess closer;
    closer.start(QStringLiteral("socat"), {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port),
                                           QStringLiteral("SYSTEM:exit 0")});
    QVERIFY(closer.waitForStarted(30000));
    QDeadlineTimer deadline(30000);
    for (bool listening = false; !listening; QThread::msleep(20)) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        listening = socket.waitForConnected(1000);
        QVERIFY2(!deadline.hasExpired(), "socat did not listen");
    }
    const Run run = krelt::test::run_krelt(QStringList{"--tcp", QStringLiteral("127.0.0.1:%1").arg(port)}
                                           + line.split(QLatin1Char(' ')));
    closer.terminate();
    closer.waitForFinished(10000);
    QVERIFY2(run.exit_code == exit_code, qPrintable(describe(run)));
    QVERIFY2(QRegularExpression(stderr_pattern).match(run.err).hasMatch(), qPrintable(describe(run)));
    QVERIFY2(QRegularExpression(stdout_pattern, QRegularExpression::MultilineOption).match(run.out).hasMatch(),
             qPrintable(describe(run)));
    QVERIFY2(!run.out.contains("no complete reply"), qPrintable(describe(run)));
}

// The simulator killed while krelt writes a file to it: the write in hand fails with the link,
// and no warning of Qt's reaches standard error: every line there is krelt's.
void UnixToolTest::writes_from_a_file_when_the_plc_goes()
{
    SimProcess plc;
    QVERIFY2(plc.start({"--stations", "1"}), plc.error_text());
    QTemporaryDir dir;
    QByteArray lines;
    for (int k = 0; k < 50; ++k)
        lines += QByteArray("1 R") + QByteArray::number(300 + k) + " 7\n";
    const QString file = krelt::test::write_test_file(dir, QStringLiteral("values.txt"), lines);
    KreltProcess krelt;
    QVERIFY(krelt.start(
        {"--tcp", QStringLiteral("%1:%2").arg(plc.host()).arg(plc.port()), "--delay", "100", "write", "--from", file}));
    QVERIFY2(krelt.wait_for_output("^wrote 1 value to R00301\n"), qPrintable(krelt.output()));
    QVERIFY(plc.stop());
    QVERIFY(krelt.wait_for_end());
    const Run run = krelt.result();
    QVERIFY2(run.exit_code == 1, qPrintable(describe(run)));
    QVERIFY2(QRegularExpression("^krelt: write R\\d+ 7 \\(station 1, [^)]*\\): the link (is closed|closed during the "
                                "request): [^\n]*\n$")
                 .match(run.err)
                 .hasMatch(),
             qPrintable(describe(run)));
}

QTEST_GUILESS_MAIN(UnixToolTest)
#include "unix_tool_test.moc"
