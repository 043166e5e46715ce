// SPDX-License-Identifier: Apache-2.0
// krelt-bench-throughput: total exchanges per second of 1, 8 and 32 drivers,
// each on its own TCP link to one krelt-sim and in its own thread, every link
// kept busy with two requests in flight (a read of four registers).
//
//   krelt-bench-throughput [SECONDS [SIMS]]
//
// SECONDS is the measuring time per link count (default 3); SIMS the number
// of krelt-sim processes the links are spread over (default 1; one simulator
// runs in one thread, so with many cores it becomes the ceiling).
//
// The plug-in is the built one, or KRELT_PLUGIN; the simulator the built one,
// or KRELT_SIM.
#include "tests/reliability/support/link_farm.h"
#include "tests/support_common/plugin_library.h"
#include "tests/support_common/sim_process.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <memory>
#include <sched.h>
#include <vector>

namespace {

constexpr int in_flight_per_link = 2;

// Cores this process may run on (taskset and container limits included).
int usable_cores()
{
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : QThread::idealThreadCount();
}

// Keeps one driver busy: every answer sends the next request, queued to the
// driver's thread (the driver still holds its request lock while it answers).
class Pump : public QObject
{
    Q_OBJECT
public:
    Pump(QObject *driver, QAtomicInt &running, QAtomicInt &answered)
        : driver(driver),
          running(running),
          answered(answered)
    {
        connect(driver, SIGNAL(SigResponse(QString, QString, QByteArray, int)), this,
                SLOT(on_response(QString, QString, QByteArray, int)), Qt::DirectConnection);
    }

    void send()
    {
        QMetaObject::invokeMethod(driver, "SigGetValuesByteArray", Qt::QueuedConnection,
                                  Q_ARG(QString, QStringLiteral("bench")), Q_ARG(QString, QStringLiteral("link")),
                                  Q_ARG(int, 1), Q_ARG(QString, QStringLiteral("R")), Q_ARG(int, 100), Q_ARG(int, 8),
                                  Q_ARG(int, 16), Q_ARG(int, 4));
    }

    QAtomicInt failures;

public slots:
    void on_response(QString, QString, QByteArray, int status)
    {
        if (status != 0)
            failures.fetchAndAddRelaxed(1);
        answered.fetchAndAddRelaxed(1);
        if (running.loadAcquire())
            send();
    }

private:
    QObject *driver;
    QAtomicInt &running;
    QAtomicInt &answered;
};

struct Figure
{
    int links;
    int exchanges;
    double seconds;
    int failures;
};

bool measure(CreateDrvlibFunction create, const std::vector<std::unique_ptr<krelt::test::SimProcess>> &sims, int links,
             double seconds, Figure &figure)
{
    // The links are shared out evenly among the simulators, one farm each.
    std::vector<std::unique_ptr<reltest::LinkFarm>> farms;
    std::vector<DrvInterface *> drivers;
    for (size_t s = 0; s < sims.size(); ++s) {
        const int share = links / int(sims.size()) + (int(s) < links % int(sims.size()) ? 1 : 0);
        if (share == 0)
            continue;
        farms.push_back(std::make_unique<reltest::LinkFarm>());
        QString why;
        if (!farms.back()->start(create, sims[s]->host(), sims[s]->port(), share, 5000, 0, &why)) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return false;
        }
        for (int i = 0; i < share; ++i)
            drivers.push_back(farms.back()->driver(i));
    }
    QAtomicInt running(1);
    QAtomicInt answered(0);
    std::vector<std::unique_ptr<Pump>> pumps;
    for (DrvInterface *driver : drivers) {
        pumps.push_back(std::make_unique<Pump>(driver, running, answered));
        for (int n = 0; n < in_flight_per_link; ++n)
            pumps.back()->send();
    }
    QThread::msleep(300);  // warm-up: connections settled, first requests served
    const int start_count = answered.loadAcquire();
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(ulong(seconds * 1000));
    const int end_count = answered.loadAcquire();
    figure.seconds = double(clock.nsecsElapsed()) / 1e9;
    running.storeRelease(0);
    // Let the requests still in flight finish before the drivers go.
    for (DrvInterface *driver : drivers)
        QMetaObject::invokeMethod(
            driver, [] {}, Qt::BlockingQueuedConnection);
    farms.clear();
    figure.links = links;
    figure.exchanges = end_count - start_count;
    figure.failures = 0;
    for (auto &p : pumps)
        figure.failures += p->failures.loadRelaxed();
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toDouble() : 3.0;
    const int sim_count = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1;
    if (seconds <= 0 || sim_count < 1 || sim_count > 32) {
        std::fprintf(stderr, "usage: krelt-bench-throughput [SECONDS [SIMS]]   (SIMS 1 to 32)\n");
        return 2;
    }
    QString why;
    const CreateDrvlibFunction create = krelt::test::plugin_factory(&why);
    if (!create) {
        std::fprintf(stderr, "cannot load %s: %s\n", qPrintable(krelt::test::plugin_path()), qPrintable(why));
        return 1;
    }
    QString sim_path = QString::fromLocal8Bit(qgetenv("KRELT_SIM"));
    if (sim_path.isEmpty())
        sim_path = QStringLiteral(KRELT_SIM_PATH);
    std::vector<std::unique_ptr<krelt::test::SimProcess>> sims;
    for (int s = 0; s < sim_count; ++s) {
        sims.push_back(std::make_unique<krelt::test::SimProcess>(sim_path));
        if (!sims.back()->start({QStringLiteral("--stations"), QStringLiteral("1")})) {
            std::fprintf(stderr, "krelt-sim: %s\n", sims.back()->error_text());
            return 1;
        }
    }

    std::printf("throughput: read of 4 registers, %d requests in flight per link, %.1f s per run, %d cores, "
                "%d simulator(s)\n",
                in_flight_per_link, seconds, usable_cores(), sim_count);
    std::printf("%6s %12s %14s %14s %9s\n", "links", "exchanges", "exchanges/s", "per link/s", "failures");
    double single = 0;
    for (int links : {1, 8, 32}) {
        Figure f;
        if (!measure(create, sims, links, seconds, f))
            return 1;
        const double rate = f.exchanges / f.seconds;
        if (links == 1)
            single = rate;
        std::printf("%6d %12d %14.0f %14.0f %9d   (x%.1f of one link)\n", f.links, f.exchanges, rate, rate / links,
                    f.failures, single > 0 ? rate / single : 0.0);
        std::fflush(stdout);
    }
    for (auto &sim : sims)
        sim->stop();
    return 0;
}

#include "main.moc"
