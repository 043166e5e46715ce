// SPDX-License-Identifier: Apache-2.0
// krelt-sim's pacing: the characters of a reply spread over the time a line at the paced rate takes
// for them, over TCP (--pace) and over a socat pty pair (paced at --baud by default, --no-pace off).
#include "tests/sim/sim_frames.h"
#include "tests/sim/sim_client.h"
#include "tests/support_common/pty_pair.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTest>

using namespace krelt::test;

namespace {

const QByteArray registers = "1 R100 1 2 3 0xFFFF\n";
using sim_frames::read_request;  // R100 to R103
using sim_frames::read_reply;

// When the first and the last byte of `count` arrived, in milliseconds on `clock`.
struct Arrival
{
    QByteArray bytes;
    double first_ms = -1;
    double last_ms = -1;
};

Arrival timed_read(QIODevice &device, int count, const QElapsedTimer &clock)
{
    Arrival arrival;
    QDeadlineTimer deadline(reply_wait_ms);
    while (arrival.bytes.size() < count && !deadline.hasExpired()) {
        if (device.bytesAvailable() == 0)
            device.waitForReadyRead(5);
        const QByteArray got = device.readAll();
        if (got.isEmpty())
            continue;
        const double at = double(clock.nsecsElapsed()) / 1e6;
        if (arrival.bytes.isEmpty())
            arrival.first_ms = at;
        arrival.bytes += got;
        arrival.last_ms = at;
    }
    return arrival;
}

}  // namespace

class SimPacingTest : public QObject
{
    Q_OBJECT

private slots:
    void replies_spread_over_line_time_data();
    void replies_spread_over_line_time();
    void bad_pace_option_data();
    void bad_pace_option();
};

void SimPacingTest::replies_spread_over_line_time_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("serial");      // over a pty pair, else TCP
    QTest::addColumn<double>("char_ms");   // one character's time at the rate asked for (if not paced:
                                           // at the rate it would be paced at by mistake)
    QTest::addColumn<bool>("paced");
    QTest::addColumn<int>("requests");     // sent together
    QTest::addColumn<int>("delay_ms");     // a delay fault: before the first character
    QTest::addColumn<int>("pause_ms");     // pauses between pieces: within the reply

    const double t1200 = 10.0 / 1200 * 1000;  // 8N1: 8.33 ms
    QTest::newRow("tcp --pace 1200") << QStringList{"--pace", "1200"} << false << t1200 << true << 1 << 0 << 0;
    QTest::newRow("tcp --pace 1200, 7E2 framing")
        << QStringList{"--pace", "1200", "--data-bits", "7", "--parity", "even", "--stop-bits", "2"} << false
        << 11.0 / 1200 * 1000 << true << 1 << 0 << 0;
    QTest::newRow("tcp not paced without --pace") << QStringList{} << false << 10.0 / 9600 * 1000 << false << 1 << 0
                                                  << 0;
    QTest::newRow("tcp two replies back to back") << QStringList{"--pace", "1200"} << false << t1200 << true << 2 << 0 << 0;
    QTest::newRow("tcp delay, then paced") << QStringList{"--pace", "1200", "--fault", "delay:300"} << false << t1200
                                           << true << 1 << 300 << 0;
    QTest::newRow("tcp split pieces paced") << QStringList{"--pace", "1200", "--fault", "split:2:100"} << false << t1200
                                            << true << 1 << 0 << 100;
    QTest::newRow("serial paced at its --baud") << QStringList{"--baud", "1200"} << true << t1200 << true << 1 << 0 << 0;
    QTest::newRow("serial paced at its --baud, 7O2")
        << QStringList{"--baud", "1200", "--data-bits", "7", "--parity", "odd", "--stop-bits", "2"} << true
        << 11.0 / 1200 * 1000 << true << 1 << 0 << 0;
    QTest::newRow("serial --pace over --baud") << QStringList{"--baud", "1200", "--pace", "4800"} << true
                                               << 10.0 / 4800 * 1000 << true << 1 << 0 << 0;
    QTest::newRow("serial --no-pace") << QStringList{"--baud", "1200", "--no-pace"} << true << t1200 << false << 1 << 0
                                      << 0;
    // clang-format on
}

// The last byte comes no sooner than the characters after the first take on the line; the first
// one character time after the request (and any delay). Bounds are generous: the check is that
// pacing happens at about the rate asked, not how exactly.
void SimPacingTest::replies_spread_over_line_time()
{
    QFETCH(QStringList, args);
    QFETCH(bool, serial);
    QFETCH(double, char_ms);
    QFETCH(bool, paced);
    QFETCH(int, requests);
    QFETCH(int, delay_ms);
    QFETCH(int, pause_ms);

    PtyPair pty;
    auto file = load_file(registers);
    QStringList sim_args = QStringList{"--trace", "--load", file->fileName()} + args;
    if (serial) {
        QVERIFY2(pty.start(), pty.error_text());
        sim_args << "--serial" << pty.first();
    }
    SimProcess sim;
    QVERIFY2(sim.start(sim_args), sim.error_text());
    QSerialPort port;
    std::unique_ptr<QTcpSocket> socket;
    QIODevice *device = nullptr;
    if (serial) {
        port.setPortName(pty.second());
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        device = &port;
    } else {
        socket = connect_to(sim);
        QVERIFY(socket);
        device = socket.get();
    }

    const QByteArray expected = read_reply.repeated(requests);
    QElapsedTimer clock;
    clock.start();
    device->write(read_request.repeated(requests));
    const Arrival arrival = timed_read(*device, expected.size(), clock);
    QCOMPARE(arrival.bytes, expected);

    const double spread = arrival.last_ms - arrival.first_ms;
    const double line_ms = (expected.size() - 1) * char_ms + pause_ms;  // first to last character
    const QString figures = QStringLiteral("first at %1 ms, last %2 ms after it; the line takes %3 ms")
                                .arg(arrival.first_ms)
                                .arg(spread)
                                .arg(line_ms);
    if (paced) {
        QVERIFY2(spread >= 0.8 * line_ms, qPrintable(figures));
        QVERIFY2(spread <= line_ms + 100, qPrintable(figures));  // at the rate asked, not a slower one
        QVERIFY2(arrival.first_ms >= delay_ms + char_ms - 1, qPrintable(figures));
        QVERIFY(sim.wait_for_stderr("  (paced: "));  // the trace says so
    } else {
        QVERIFY2(spread < 0.5 * line_ms, qPrintable(figures));
    }
    QVERIFY(sim.stop());
}

void SimPacingTest::bad_pace_option_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    QTest::newRow("zero") << QStringList{"--pace", "0"};
    QTest::newRow("negative") << QStringList{"--pace", "-1200"};
    QTest::newRow("not a number") << QStringList{"--pace", "fast"};
    QTest::newRow("no value") << QStringList{"--pace"};
    QTest::newRow("with --no-pace") << QStringList{"--pace", "9600", "--no-pace"};
    QTest::newRow("--baud without --serial") << QStringList{"--pace", "9600", "--baud", "9600"};
    QTest::newRow("framing without --serial or --pace") << QStringList{"--parity", "even"};
    // clang-format on
}

void SimPacingTest::bad_pace_option()
{
    QFETCH(QStringList, args);
    expect_refused_command_line(args);
}

QTEST_GUILESS_MAIN(SimPacingTest)
#include "sim_pacing_test.moc"
