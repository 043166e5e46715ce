// How much the driver costs per exchange: N consecutive single-register reads
// through the plug-in over loopback TCP against krelt-sim, and as the baseline
// the same frames written and collected by a bare QTcpSocket against the same
// simulator. Also one mixed read of 32 groups against 32 single reads.
//
//   krelt-bench-latency [N]        (default N = 2000)
//
// The last line is the ratio of the two rates (the driver should reach 0.8).
#include "drvlib_entry.h"
#include "sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLibrary>
#include <QTcpSocket>

#include <cstdio>
#include <memory>

namespace {

const char request_read[] = "2SigGetValuesByteArray(QString,QString,int,QString,int,int,int,int)";
const char request_mix[] = "2SigGetValuesByteArrayMix(QString,QString,int,QList<DataElementGroup>)";
const char response[] = "2SigResponse(QString,QString,QByteArray,int)";

QByteArray frame_of(const QByteArray &text)
{
    QByteArray frame = '\x02' + text;
    unsigned sum = 0;
    for (char c : frame)
        sum += static_cast<unsigned char>(c);
    return frame + QByteArray::number(sum & 0xFF, 16).toUpper().rightJustified(2, '0') + '\x03';
}

// The read of one register R<addr> at station 1, as the driver frames it.
QByteArray read_frame(int addr)
{
    return frame_of("014601R" + QByteArray::number(addr).rightJustified(5, '0'));
}

} // namespace

class Host : public QObject
{
    Q_OBJECT
public:
    int answers = 0;
    int failures = 0;
signals:
    void SigGetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr,
                               int len, int data_bits, int type_count);
    void SigGetValuesByteArrayMix(QString unit_name, QString link_name, int station_no,
                                  QList<DataElementGroup> map);
public slots:
    void take(QString, QString, QByteArray, int status)
    {
        ++answers;
        failures += status != 0;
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

qint64 driver_reads(Host &host, int count)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        emit host.SigGetValuesByteArray(QStringLiteral("bench"), QStringLiteral("tcp"), 1, QStringLiteral("R"),
                                        100 + i % 16, 2, 16, 1);
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? qMax(1, atoi(argv[1])) : 2000;

    krelt::test::SimProcess sim;
    if (!sim.start({QStringLiteral("--stations"), QStringLiteral("1")})) {
        fprintf(stderr, "cannot start krelt-sim: %s\n", sim.error_text());
        return 1;
    }
    const QString plugin = qEnvironmentVariable("KRELT_PLUGIN", QStringLiteral(KRELT_PLUGIN_PATH));
    QLibrary library(plugin);
    auto create_drvlib = reinterpret_cast<CreateDrvlibFunction>(library.resolve(create_drvlib_symbol));
    if (!create_drvlib) {
        fprintf(stderr, "cannot load %s: %s\n", qPrintable(plugin), qPrintable(library.errorString()));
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
    QObject::connect(&host, request_read, driver.get(), request_read);
    QObject::connect(&host, request_mix, driver.get(), request_mix);
    QObject::connect(driver.get(), response, &host, SLOT(take(QString,QString,QByteArray,int)));

    // Warm up both paths, then measure them in turns and keep the best of each.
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
    const int repeats = qMax(10, count / 40);
    QElapsedTimer timer;
    timer.start();
    for (int r = 0; r < repeats; ++r)
        emit host.SigGetValuesByteArrayMix(QStringLiteral("bench"), QStringLiteral("tcp"), 1, groups);
    const double mixed_us = double(timer.nsecsElapsed()) / 1000.0 / repeats;
    timer.restart();
    for (int r = 0; r < repeats; ++r)
        for (const DataElementGroup &g : groups)
            emit host.SigGetValuesByteArray(QStringLiteral("bench"), QStringLiteral("tcp"), 1, g.type, g.addr, 2,
                                            16, 1);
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
    return 0;
}

#include "latency_bench.moc"
