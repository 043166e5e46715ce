// SPDX-License-Identifier: Apache-2.0
// How much the driver costs per exchange: N consecutive single-register reads
// through the plug-in over loopback TCP against krelt-sim, and as the baseline
// the same frames written and collected by a bare QTcpSocket against the same
// simulator. Also one mixed read of 32 groups against 32 single reads.
//
// The simulator's registers each hold a value of their own: an answer like
// the one before, to another frame, has the driver listen to the line until
// it is quiet before the next frame, and a line above the last section shows
// what that costs.
//
// Then the driver's own cost: reads of R100..R103 against a minimal responder
// that answers every frame at once with one fixed reply, the driver against a
// bare QTcpSocket on the same responder, in alternating rounds.
//
//   krelt-bench-latency [N]        (default N = 2000)
//
// The last line is the driver/bare rate ratio against the minimal responder
// (goal 0.95); the same ratio against krelt-sim (target 0.8) closes the
// section before it.
#include "bench/common/four_register_read.h"
#include "bench/common/median.h"
#include "bench/latency/allocation_count.h"
#include "bench/latency/minimal_responder.h"
#include "bench/latency/run_watchdog.h"
#include "bench/latency/syscall_count.h"
#include "framework/drvlib_entry.h"
#include "tests/support_common/frames.h"
#include "tests/support_common/host_signals.h"
#include "tests/support_common/plugin_library.h"
#include "tests/support_common/sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

const char response[] = "2SigResponse(QString,QString,QByteArray,int)";

// The read of one register R<addr> at station 1, as the driver frames it.
QByteArray read_frame(int addr)
{
    return krelt::test::plc_frame("014601R" + QByteArray::number(addr).rightJustified(5, '0'));
}

// The registers the reads below take, each loaded with its own address, so
// that no answer repeats the one before it: R100..R115 and R200..R263.
QByteArray distinct_registers()
{
    QByteArray load;
    for (const auto &[first, count] : {std::pair<int, int>{100, 16}, {200, 64}}) {
        load += "1 R" + QByteArray::number(first);
        for (int addr = first; addr < first + count; ++addr)
            load += ' ' + QByteArray::number(addr);
        load += '\n';
    }
    return load;
}

// Two registers left at 0: reads of them in turn answer alike.
constexpr int same_value_registers = 300;

}  // namespace

class Host : public krelt::test::HostSignals
{
    Q_OBJECT
public:
    int answers = 0;
    int failures = 0;
    QByteArray expected;  // when set, the data every answer must carry
public slots:
    void take(QString, QString, QByteArray ba, int status)
    {
        ++answers;
        failures += status != 0 || (!expected.isNull() && ba != expected);
    }
};

namespace {

struct Rate
{
    double per_second = 0;
    double micros_each = 0;
};

Rate rate_of(int count, qint64 nanos)
{
    Rate r;
    r.micros_each = double(nanos) / 1000.0 / count;
    r.per_second = count / (double(nanos) / 1e9);
    return r;
}

// The baseline: each frame written, then read until the whole reply is there.
qint64 bare_socket_reads(QTcpSocket &socket, int count, bool *ok)
{
    const int reply_size = 9 + 4;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        socket.write(read_frame(100 + i % 16));
        socket.waitForBytesWritten(100);
        QByteArray reply;
        while (reply.size() < reply_size) {
            if (!socket.bytesAvailable() && !socket.waitForReadyRead(1000)) {
                *ok = false;
                return timer.nsecsElapsed();
            }
            reply += socket.readAll();
        }
    }
    return timer.nsecsElapsed();
}

// The baseline against the minimal responder: each request written, then
// read until the whole reply is there, which must be the responder's reply.
// Appends the time of each exchange, in microseconds.
bool bare_four_register_reads(QTcpSocket &socket, int count, std::vector<double> &times_us)
{
    static const QByteArray request = krelt::bench::read_request();
    static const QByteArray expected = krelt::bench::read_reply();
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        timer.start();
        socket.write(request);
        socket.waitForBytesWritten(100);
        QByteArray reply;
        while (reply.size() < expected.size()) {
            if (!socket.bytesAvailable() && !socket.waitForReadyRead(1000))
                break;
            reply += socket.readAll();
        }
        times_us.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (reply != expected)
            return false;
    }
    return true;
}

// The same through the driver; Host::take counts the answers that fail or carry other data.
void driver_four_register_reads(Host &host, int count, std::vector<double> &times_us)
{
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        timer.start();
        emit host.SigGetValuesByteArray(QStringLiteral("bench"), QStringLiteral("tcp"), 1, QStringLiteral("R"),
                                        krelt::bench::first_register, 8, 16, 4);
        times_us.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
}

struct MinimalFigures
{
    int rounds = 0;
    int per_round = 0;
    double bare_us = 0;  // median time of one exchange
    double driver_us = 0;
    // System calls of the benchmark's thread per exchange; negative when not counted.
    double bare_syscalls = -1;
    double driver_syscalls = -1;
    QString syscalls_not_counted;  // why, when not counted
    // Heap allocations of the benchmark's thread per exchange; negative when not counted.
    double bare_allocations = -1;
    double driver_allocations = -1;
};

// Exchanges counted by strace: more than enough to hide the few calls of
// its attaching and detaching.
constexpr int syscall_exchanges = 1000;

bool connect_to(QTcpSocket &socket, const QString &host, quint16 port)
{
    socket.connectToHost(host, port);
    if (socket.waitForConnected(10000))
        return true;
    fprintf(stderr, "cannot connect to %s:%u\n", qPrintable(host), unsigned(port));
    return false;
}

// The driver and the bare socket on one connection to the minimal responder
// (the driver's link is a QTcpSocket, used bare between the driver's rounds),
// so both meet the same responder thread. Short alternating rounds: where the
// scheduler puts the threads shifts during a run, and both see the same.
bool against_minimal_responder(CreateDrvlibFunction create, int rounds, int per_round, MinimalFigures &f,
                               krelt::bench::RunWatchdog &watchdog)
{
    krelt::bench::MinimalResponder responder(krelt::bench::read_reply());
    if (!responder.start()) {
        fprintf(stderr, "the minimal responder cannot listen\n");
        return false;
    }
    const QString here = QStringLiteral("127.0.0.1");
    DrvEthernet link;
    if (!connect_to(link, here, responder.port()))
        return false;
    QTcpSocket &bare = link;
    link.reply_timeout_ms = 1000;
    link.retry_count = 0;
    link.send_delay_ms = 0;
    std::unique_ptr<DrvInterface> driver(create(QStringLiteral("bench"), nullptr, &link));
    Host host;
    host.expected = krelt::bench::driver_data();
    host.connect_to(driver.get());
    QObject::connect(driver.get(), response, &host, SLOT(take(QString, QString, QByteArray, int)));

    std::vector<double> bare_us, driver_us;
    bool ok = bare_four_register_reads(bare, 100, bare_us);  // warm-up
    driver_four_register_reads(host, 100, driver_us);
    bare_us.clear();
    driver_us.clear();
    for (int round = 0; round < rounds && ok; ++round) {
        ok = bare_four_register_reads(bare, per_round, bare_us);
        driver_four_register_reads(host, per_round, driver_us);
    }
    if (!ok || host.failures) {
        fprintf(stderr, "failed exchanges against the minimal responder: bare socket %s, driver %d\n",
                ok ? "none" : "some", host.failures);
        return false;
    }
    std::vector<double> unused;
    unused.reserve(2 * size_t(syscall_exchanges));  // so that the timings allocate nothing while counted
    if (krelt::bench::allocations_counted()) {
        const long long before_bare = krelt::bench::thread_allocations();
        ok = bare_four_register_reads(bare, syscall_exchanges, unused);
        const long long before_driver = krelt::bench::thread_allocations();
        driver_four_register_reads(host, syscall_exchanges, unused);
        const long long after = krelt::bench::thread_allocations();
        f.bare_allocations = double(before_driver - before_bare) / syscall_exchanges;
        f.driver_allocations = double(after - before_driver) / syscall_exchanges;
        unused.clear();
    }
    watchdog.enter("counting the bare socket's system calls with strace");
    const krelt::bench::SyscallCount bare_calls =
        krelt::bench::count_syscalls([&] { ok = bare_four_register_reads(bare, syscall_exchanges, unused); });
    watchdog.enter("counting the driver's system calls with strace");
    const krelt::bench::SyscallCount driver_calls =
        bare_calls.calls < 0
            ? bare_calls
            : krelt::bench::count_syscalls([&] { driver_four_register_reads(host, syscall_exchanges, unused); });
    if (!ok || host.failures) {
        fprintf(stderr, "failed exchanges while counting system calls: bare socket %s, driver %d\n",
                ok ? "none" : "some", host.failures);
        return false;
    }
    if (bare_calls.calls >= 0 && driver_calls.calls >= 0) {
        f.bare_syscalls = double(bare_calls.calls) / syscall_exchanges;
        f.driver_syscalls = double(driver_calls.calls) / syscall_exchanges;
    } else {
        f.syscalls_not_counted = driver_calls.why_not;
    }
    f.rounds = rounds;
    f.per_round = per_round;
    f.bare_us = krelt::bench::median(bare_us);
    f.driver_us = krelt::bench::median(driver_us);
    return true;
}

qint64 driver_reads(Host &host, int count)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        emit host.SigGetValuesByteArray(QStringLiteral("bench"), QStringLiteral("tcp"), 1, QStringLiteral("R"),
                                        100 + i % 16, 2, 16, 1);
    return timer.nsecsElapsed();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? qMax(1, atoi(argv[1])) : 2000;

    QTemporaryDir dir;
    QFile load(dir.filePath(QStringLiteral("registers.txt")));
    if (!dir.isValid() || !load.open(QIODevice::WriteOnly) || load.write(distinct_registers()) < 0 || !load.flush()) {
        fprintf(stderr, "cannot write the simulator's load file\n");
        return 1;
    }
    krelt::test::SimProcess sim;
    if (!sim.start({QStringLiteral("--stations"), QStringLiteral("1"), QStringLiteral("--load"), load.fileName()})) {
        fprintf(stderr, "cannot start krelt-sim: %s\n", sim.error_text());
        return 1;
    }
    // The default run takes some seconds; a run many times that long waits on something.
    krelt::bench::RunWatchdog watchdog(120 + count / 20, pid_t(sim.process().processId()));
    QString why;
    const CreateDrvlibFunction create_drvlib = krelt::test::plugin_factory(&why);
    if (!create_drvlib) {
        fprintf(stderr, "cannot load %s: %s\n", qPrintable(krelt::test::plugin_path()), qPrintable(why));
        return 1;
    }

    QTcpSocket bare;
    DrvEthernet link;
    for (QTcpSocket *socket : {&bare, static_cast<QTcpSocket *>(&link)}) {
        socket->connectToHost(sim.host(), sim.port());
        if (!socket->waitForConnected(10000)) {
            fprintf(stderr, "cannot connect to krelt-sim\n");
            return 1;
        }
    }
    link.reply_timeout_ms = 1000;
    link.retry_count = 0;
    link.send_delay_ms = 0;
    std::unique_ptr<DrvInterface> driver(create_drvlib(QStringLiteral("bench"), nullptr, &link));
    Host host;
    host.connect_to(driver.get());
    QObject::connect(driver.get(), response, &host, SLOT(take(QString, QString, QByteArray, int)));

    // Warm up both paths, then measure them in turns and keep the best of each.
    watchdog.enter("single-register reads against krelt-sim");
    bool ok = true;
    bare_socket_reads(bare, 200, &ok);
    driver_reads(host, 200);
    const int rounds = 5;
    qint64 best_bare = -1, best_driver = -1;
    for (int round = 0; round < rounds; ++round) {
        const qint64 b = bare_socket_reads(bare, count, &ok);
        const qint64 d = driver_reads(host, count);
        best_bare = best_bare < 0 ? b : qMin(best_bare, b);
        best_driver = best_driver < 0 ? d : qMin(best_driver, d);
    }
    if (!ok || host.failures) {
        fprintf(stderr, "failed exchanges: bare socket %s, driver %d\n", ok ? "none" : "some", host.failures);
        return 1;
    }

    // One mixed read of 32 groups against 32 single reads of the same registers.
    QList<DataElementGroup> groups;
    for (int i = 0; i < 32; ++i) {
        DataElementGroup g;
        g.type = QStringLiteral("R");
        g.addr = 200 + 2 * i;
        g.count = 1;
        groups << g;
    }
    watchdog.enter("the mixed read against single reads");
    const int repeats = qMax(10, count / 40);
    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < repeats; ++r)
        emit host.SigGetValuesByteArrayMix(QStringLiteral("bench"), QStringLiteral("tcp"), 1, groups);
    const double mixed_us = double(timer.nsecsElapsed()) / 1000.0 / repeats;
    timer.restart();
    for (int r = 0; r < repeats; ++r)
        for (const DataElementGroup &g : groups)
            emit host.SigGetValuesByteArray(QStringLiteral("bench"), QStringLiteral("tcp"), 1, g.type, g.addr, 2, 16,
                                            1);
    const double singles_us = double(timer.nsecsElapsed()) / 1000.0 / repeats;
    if (host.failures) {
        fprintf(stderr, "failed exchanges in the mixed-read comparison: %d\n", host.failures);
        return 1;
    }

    const Rate bare_rate = rate_of(count, best_bare);
    const Rate driver_rate = rate_of(count, best_driver);
    printf("single-register reads over loopback TCP against krelt-sim, %d per run, best of %d runs\n", count, rounds);
    printf("bare socket: %.0f reads/s (%.1f us each)\n", bare_rate.per_second, bare_rate.micros_each);
    printf("driver:      %.0f reads/s (%.1f us each)\n", driver_rate.per_second, driver_rate.micros_each);
    printf("one mixed read of 32 groups: %.1f us; 32 single reads: %.1f us (%.1fx)\n", mixed_us, singles_us,
           singles_us / mixed_us);
    printf("driver/bare socket rate ratio: %.3f (target >= 0.8)\n", driver_rate.per_second / bare_rate.per_second);
    fflush(stdout);

    // The driver's trace categories are off by default; turned on (their
    // lines discarded here) they show what the trace costs, and the figures
    // above what the driver costs without it.
    watchdog.enter("reads with the trace categories on");
    QLoggingCategory::setFilterRules(QStringLiteral("krelt.ascii*=true"));
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    qint64 best_traced = -1;
    for (int round = 0; round < rounds; ++round) {
        const qint64 t = driver_reads(host, count);
        best_traced = best_traced < 0 ? t : qMin(best_traced, t);
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QStringLiteral("krelt.ascii*=false"));
    printf("driver with krelt.ascii* on (lines discarded): %.1f us each; off (the default): %.1f us each\n",
           rate_of(count, best_traced).micros_each, driver_rate.micros_each);
    fflush(stdout);

    // Answers like the one before, to another frame: before each next frame
    // the driver listens until the line is quiet.
    watchdog.enter("reads of two registers holding the same value");
    const int alike_reads = 20;
    timer.restart();
    for (int i = 0; i < alike_reads; ++i)
        emit host.SigGetValuesByteArray(QStringLiteral("bench"), QStringLiteral("tcp"), 1, QStringLiteral("R"),
                                        same_value_registers + i % 2, 2, 16, 1);
    if (host.failures) {
        fprintf(stderr, "failed exchanges on registers holding the same value: %d\n", host.failures);
        return 1;
    }
    printf("driver on two registers of the same value read in turn (the line listened to until quiet after each "
           "answer like the one before): %.1f us each\n",
           double(timer.nsecsElapsed()) / 1000.0 / alike_reads);
    fflush(stdout);

    // Figures that compare the driver against itself in other settings go
    // above this one: the minimal-responder ratio stays the last line.
    watchdog.enter("reads against the minimal responder");
    MinimalFigures minimal;
    if (!against_minimal_responder(create_drvlib, qMax(10, count / 4), 10, minimal, watchdog))
        return 1;
    printf("reads of R100..R103 against a minimal responder (one fixed 25-byte reply), "
           "%d rounds of %d, medians\n",
           minimal.rounds, minimal.per_round);
    printf("bare socket: %.1f us each\n", minimal.bare_us);
    printf("driver:      %.1f us each\n", minimal.driver_us);
    if (minimal.driver_allocations >= 0)
        printf("heap allocations per exchange (this thread, %d exchanges): bare socket %.2f, driver %.2f\n",
               syscall_exchanges, minimal.bare_allocations, minimal.driver_allocations);
    else
        printf("heap allocations per exchange: not counted (a sanitizer's allocator)\n");
    if (minimal.driver_syscalls >= 0)
        printf("system calls per exchange (strace -c on this thread, %d exchanges): bare socket %.2f, driver %.2f\n",
               syscall_exchanges, minimal.bare_syscalls, minimal.driver_syscalls);
    else
        printf("system calls per exchange: not counted (%s)\n", qPrintable(minimal.syscalls_not_counted));
    printf("ratio driver/bare (minimal responder): %.3f (goal >= 0.95)\n", minimal.bare_us / minimal.driver_us);
    return 0;
}

#include "latency_bench.moc"
