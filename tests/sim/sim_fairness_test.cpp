// SPDX-License-Identifier: Apache-2.0
// krelt-sim beside 50 clients that send many requests and never read: it must not keep working
// for them (its CPU time falls far below the wall time once their replies back up) and reads only
// a few of their requests, the rest waiting in the system's buffers; a well-behaved client is
// answered right all the while, the rude clients stay connected, and one that starts reading gets
// the reply to every request it sent. How fast the well-behaved client
// is answered meanwhile is measured by bench/fairness.
#include "tests/sim/sim_frames.h"
#include "tests/sim/sim_client.h"
#include "tests/support_common/rude_clients.h"

#include <QTest>

#include <poll.h>
#include <sys/socket.h>

using namespace krelt::test;

namespace {

constexpr int rude_count = 50;
// What the simulator may read of a client whose replies back up, however many requests it sends:
// its own buffer of input and the requests whose replies fill what it and the system hold for the
// client (some 0.1 to 0.2 MB of requests here).
constexpr qint64 read_bound = 512 * 1024;
const QByteArray registers = "1 R100 1 2 3 0xFFFF\n";
using sim_frames::read_request;  // R100 to R103
using sim_frames::read_reply;

// Waits until the simulator spends less than half of a 500 ms window on the CPU; false when it has
// not within `limit_ms` (a bound that only catches a simulator that keeps working for them).
bool becomes_quiet(qint64 pid, int limit_ms)
{
    QDeadlineTimer deadline(limit_ms);
    while (!deadline.hasExpired()) {
        const double before = process_cpu_seconds(pid);
        QElapsedTimer window;
        window.start();
        QThread::msleep(500);
        const double used = process_cpu_seconds(pid) - before;
        if (before >= 0 && used < 0.5 * double(window.nsecsElapsed()) / 1e9)
            return true;
    }
    return false;
}

// Reads from `fd` the replies to `requests` requests, each `reply`; the count of bytes that were as
// expected before the first that was not (or before the replies stopped coming).
qint64 read_replies(int fd, qint64 requests, const QByteArray &reply)
{
    const qint64 total = requests * reply.size();
    qint64 right = 0;
    while (right < total) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, reply_wait_ms) <= 0)
            return right;
        char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, size_t(qMin<qint64>(sizeof chunk, total - right)), 0);
        if (n <= 0)
            return right;
        for (ssize_t i = 0; i < n; ++i, ++right) {
            if (chunk[i] != reply[int(right % reply.size())])
                return right;
        }
    }
    return right;
}

}  // namespace

class SimFairnessTest : public QObject
{
    Q_OBJECT

private slots:
    void clients_that_never_read_data();
    void clients_that_never_read();
};

void SimFairnessTest::clients_that_never_read_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("rude_request");
    QTest::addColumn<QByteArray>("rude_reply");
    QTest::addColumn<qint64>("limit");  // requests each rude client sends: some MB, far above the bound

    const QByteArray small_read = with_sum("\x02" "014604R00000");  // R0..R3, 25 reply bytes
    const QByteArray small_reply = with_sum("\x02" "0146" "0" "0000000000000000");
    const QByteArray large_read = with_sum("\x02" "014600R01000");  // 256 registers, 1033 reply bytes
    const QByteArray large_reply = with_sum("\x02" "0146" "0" + QByteArray(1024, '0'));
    const QByteArray write = with_sum("\x02" "014701R00200BEEF");
    const QByteArray write_reply = with_sum("\x02" "0147" "0");
    QTest::newRow("reads of 4 registers") << QStringList{} << small_read << small_reply << qint64(120000);
    QTest::newRow("reads of 256 registers") << QStringList{} << large_read << large_reply << qint64(20000);
    QTest::newRow("writes") << QStringList{} << write << write_reply << qint64(100000);
    // clang-format on
}

void SimFairnessTest::clients_that_never_read()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, rude_request);
    QFETCH(QByteArray, rude_reply);
    QFETCH(qint64, limit);
    auto file = load_file(registers);
    SimProcess sim;
    QVERIFY2(sim.start(QStringList{"--load", file->fileName()} + args), sim.error_text());
    auto polite = connect_to(sim);
    QVERIFY(polite);

    RudeClients rude(sim.host(), sim.port(), rude_count, rude_request, limit);
    rude.set_receive_buffer(4096);
    QString error;
    QVERIFY2(rude.start(&error), qPrintable(error));
    QVERIFY2(becomes_quiet(sim.process().processId(), 30000),
             "the simulator keeps working for clients that do not read");
    for (int i = 0; i < 200; ++i)
        QCOMPARE(exchange(*polite, read_request, read_reply.size()), read_reply);
    rude.stop();
    QCOMPARE(rude.connected(), rude_count);
    // Their requests wait in the system's buffers: the simulator has read only a few of them.
    for (int i = 0; i < rude_count; ++i) {
        const qint64 unread = rude.unread_bytes(i);
        QVERIFY2(unread >= 0, "no such connection in /proc/net/tcp");
        const qint64 read = rude.requests_sent(i) * rude_request.size() - unread;
        QVERIFY2(read <= read_bound, qPrintable(QStringLiteral("client %1: %2 bytes read").arg(i).arg(read)));
    }

    // The requests of a rude client waited; once it reads, each gets its reply.
    const qint64 requests = rude.requests_sent(0);
    QVERIFY(requests > 0);
    QCOMPARE(read_replies(rude.descriptor(0), requests, rude_reply), requests * rude_reply.size());
    QCOMPARE(exchange(*polite, read_request, read_reply.size()), read_reply);
    QVERIFY(sim.stop());
}

QTEST_GUILESS_MAIN(SimFairnessTest)
#include "sim_fairness_test.moc"
