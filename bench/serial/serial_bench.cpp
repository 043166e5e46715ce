// SPDX-License-Identifier: Apache-2.0
// What the driver costs per exchange on a serial line: a read of R100..R103 at
// station 1 through the plug-in (loaded as a host loads it, on a DrvSerial
// link) against krelt-sim on a socat pty pair, and as the baseline the same
// frames written and collected on the same port with no driver in between.
// The two alternate in blocks, so both see the same line and the same load.
//
//   krelt-bench-serial [SECONDS]     (measuring time per baud, default 3)
//
// Per baud rate it prints the median time per exchange of the driver and of
// the bare port, the character-time limit of one exchange (the 41 characters
// of request and reply at 10 bits each), and the ratios. The last line is the
// worst driver/bare rate ratio over the baud rates, against its goal.
#include "bench/common/four_register_read.h"
#include "bench/common/median.h"
#include "tests/support_common/host_signals.h"
#include "tests/support_common/plugin_library.h"
#include "tests/support_common/pty_pair.h"
#include "tests/support_common/sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>
#include <vector>

using krelt::bench::median;

namespace {

constexpr double goal = 0.97;
constexpr int bits_per_character = 10;  // 8N1: start, 8 data, stop
constexpr int block = 4;                // exchanges of one kind before the other kind's turn
constexpr int warm_up = 3;
constexpr int reply_timeout_ms = 1000;

const char response[] = "2SigResponse(QString,QString,QByteArray,int)";

}  // namespace

class Host : public krelt::test::HostSignals
{
    Q_OBJECT
public:
    QByteArray data;
    int status = -1;
public slots:
    void take(QString, QString, QByteArray ba, int st)
    {
        data = ba;
        status = st;
    }
};

namespace {

struct Figures
{
    int baud = 0;
    int exchanges = 0;  // of each kind
    double driver_ms = 0;
    double bare_ms = 0;
    double limit_ms = 0;
    double rate_ratio() const { return bare_ms / driver_ms; }  // driver rate / bare rate
};

// One exchange with no driver: write the request, then wait for the whole reply.
bool bare_exchange(QSerialPort &port, double *ms)
{
    static const QByteArray request = krelt::bench::read_request();
    static const QByteArray expected = krelt::bench::read_reply();
    QElapsedTimer timer;
    timer.start();
    port.write(request);
    QByteArray reply;
    while (reply.size() < expected.size()) {
        if (!port.bytesAvailable() && !port.waitForReadyRead(reply_timeout_ms))
            break;
        reply += port.readAll();
    }
    *ms = double(timer.nsecsElapsed()) / 1e6;
    if (reply != expected) {
        std::fprintf(stderr, "bare port: reply %s, not %s\n", reply.toHex().constData(), expected.toHex().constData());
        return false;
    }
    return true;
}

// One exchange through the driver, answered in this thread before emit returns.
bool driver_exchange(Host &host, double *ms)
{
    static const QByteArray expected = krelt::bench::driver_data();
    host.status = -1;
    QElapsedTimer timer;
    timer.start();
    emit host.SigGetValuesByteArray(QStringLiteral("bench"), QStringLiteral("serial"), 1, QStringLiteral("R"),
                                    krelt::bench::first_register, 8, 16, 4);
    *ms = double(timer.nsecsElapsed()) / 1e6;
    if (host.status != 0 || host.data != expected) {
        std::fprintf(stderr, "driver: status %d, data %s\n", host.status, host.data.toHex().constData());
        return false;
    }
    return true;
}

// Reads whatever is on the line until it has been quiet for `quiet_ms`.
void drain(QSerialPort &port, int quiet_ms)
{
    while (port.waitForReadyRead(quiet_ms))
        port.readAll();
    port.readAll();
}

bool measure(CreateDrvlibFunction create, const QString &load_file, int baud, double seconds, Figures &f)
{
    krelt::test::PtyPair pty;
    if (!pty.start()) {
        std::fprintf(stderr, "%s\n", pty.error_text());
        return false;
    }
    krelt::test::SimProcess sim;
    if (!sim.start({QStringLiteral("--serial"), pty.first(), QStringLiteral("--baud"), QString::number(baud),
                    QStringLiteral("--stations"), QStringLiteral("1"), QStringLiteral("--load"), load_file})) {
        std::fprintf(stderr, "cannot start krelt-sim: %s\n", sim.error_text());
        return false;
    }
    DrvSerial port;
    port.setPortName(pty.second());
    if (!port.open(QIODevice::ReadWrite) || !port.setBaudRate(baud)) {
        std::fprintf(stderr, "cannot open %s at %d baud: %s\n", qPrintable(pty.second()), baud,
                     qPrintable(port.errorString()));
        return false;
    }
    port.reply_timeout_ms = reply_timeout_ms;
    port.retry_count = 0;
    port.send_delay_ms = 0;
    // The driver probes the line when it is made; its answer is left on the line.
    std::unique_ptr<DrvInterface> driver(create(QStringLiteral("bench"), &port, nullptr));
    drain(port, 100);
    Host host;
    host.connect_to(driver.get());
    QObject::connect(driver.get(), response, &host, SLOT(take(QString, QString, QByteArray, int)));

    double ms = 0;
    for (int i = 0; i < warm_up; ++i) {
        if (!bare_exchange(port, &ms) || !driver_exchange(host, &ms))
            return false;
    }
    std::vector<double> bare, through_driver;
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < qint64(seconds * 1e9)) {
        for (int i = 0; i < block; ++i) {
            if (!bare_exchange(port, &ms))
                return false;
            bare.push_back(ms);
        }
        for (int i = 0; i < block; ++i) {
            if (!driver_exchange(host, &ms))
                return false;
            through_driver.push_back(ms);
        }
    }
    f.baud = baud;
    f.exchanges = int(bare.size());
    f.bare_ms = median(bare);
    f.driver_ms = median(through_driver);
    f.limit_ms = 1000.0 * (krelt::bench::request_size + krelt::bench::reply_size) * bits_per_character / baud;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 3.0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: krelt-bench-serial [SECONDS]\n");
        return 2;
    }
    QString why;
    const CreateDrvlibFunction create = krelt::test::plugin_factory(&why);
    if (!create) {
        std::fprintf(stderr, "cannot load the plug-in: %s\n", qPrintable(why));
        return 1;
    }
    QTemporaryFile load_file;
    if (!load_file.open() || load_file.write(krelt::bench::load_line()) < 0 || !load_file.flush()) {
        std::fprintf(stderr, "cannot write the simulator's load file\n");
        return 1;
    }

    std::printf("serial: read of R100..R103 at station 1 (%d + %d characters), krelt-sim on a pty pair, "
                "%.1f s per baud, medians\n",
                krelt::bench::request_size, krelt::bench::reply_size, seconds);
    std::printf("%7s %6s %11s %11s %11s %13s %14s\n", "baud", "n", "driver ms", "bare ms", "limit ms", "driver/bare",
                "limit/driver");
    std::vector<Figures> all;
    for (int baud : {9600, 19200, 115200}) {
        Figures f;
        if (!measure(create, load_file.fileName(), baud, seconds, f))
            return 1;
        all.push_back(f);
        std::printf("%7d %6d %11.3f %11.3f %11.3f %13.3f %14.3f\n", f.baud, f.exchanges, f.driver_ms, f.bare_ms,
                    f.limit_ms, f.rate_ratio(), f.limit_ms / f.driver_ms);
        // A reply faster than its own 25 character times was not paced by the simulator.
        if (f.bare_ms
            < 0.9 * f.limit_ms * krelt::bench::reply_size / (krelt::bench::request_size + krelt::bench::reply_size))
            std::printf("        (the simulator did not pace its reply at %d baud)\n", baud);
        std::fflush(stdout);
    }
    const Figures *worst = &all.front();
    for (const Figures &f : all)
        worst = f.rate_ratio() < worst->rate_ratio() ? &f : worst;
    std::printf("ratio driver/bare at %d baud: %.3f (goal >= %.2f)\n", worst->baud, worst->rate_ratio(), goal);
    return 0;
}

#include "serial_bench.moc"
