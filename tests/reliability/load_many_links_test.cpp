// SPDX-License-Identifier: Apache-2.0
// Many links under load: 32 drivers, each on its own TCP link to krelt-sim
// and in its own thread, fed from four other threads through queued
// connections. Every request is tagged by its unit name; every one must be
// answered exactly once, with its own data whenever it succeeds: against a
// sound simulator (every request succeeds) and against one that spoils a
// share of its replies (the retries absorb most of them).
//
// KRELT_LOAD_LINKS (default 32) and KRELT_LOAD_REQUESTS (requests per link,
// default 2000) set the size. On 2 cores the two runs take about 9 s, and
// about 14 s in the sanitizer build.
#include "framework/status.h"
#include "tests/reliability/support/driver_host.h"
#include "tests/reliability/support/link_farm.h"
#include "tests/support_common/host_signals.h"
#include "tests/support_common/sim_process.h"

#include <QAtomicInt>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QtTest>

#include <memory>
#include <vector>

using namespace reltest;

namespace {

constexpr int default_requests = 2000;
constexpr int sender_threads = 4;
constexpr int registers_per_link = 1000;

int env_int(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

enum class Kind { Write, Read, Mixed };

// Request k of link d: a write of two registers, then a read of them, then a
// mixed read of them; so every read checks the write just before it.
struct Plan
{
    Kind kind;
    int addr;
    quint16 w0, w1;
};

Plan plan(int d, int k)
{
    const int write_k = k - k % 3;
    Plan p;
    p.kind = k % 3 == 0 ? Kind::Write : k % 3 == 1 ? Kind::Read : Kind::Mixed;
    p.addr = d * registers_per_link + ((k / 3) % (registers_per_link / 2)) * 2;
    p.w0 = quint16(d * 7919 + write_k);
    p.w1 = quint16(p.w0 ^ 0xA5A5);
    return p;
}

QByteArray expected_answer(const Plan &p)
{
    switch (p.kind) {
    case Kind::Write:
    case Kind::Read: return little_endian_words({p.w0, p.w1});
    case Kind::Mixed: return little_endian_words({p.w0, p.w1, p.w1});
    }
    return {};
}

QString tag(int d, int k)
{
    return QStringLiteral("d%1:%2").arg(d).arg(k);
}

}  // namespace

// The requests of one driver, emitted in a sender thread and queued to the driver's.
class Requester : public krelt::test::HostSignals
{
public:
    void send(int d, int k)
    {
        const Plan p = plan(d, k);
        const QString link = QStringLiteral("link %1").arg(d);
        switch (p.kind) {
        case Kind::Write:
            emit SigSetValuesByteArray(tag(d, k), link, 1, QStringLiteral("R"), p.addr, expected_answer(p), 4, 16, 2);
            break;
        case Kind::Read: emit SigGetValuesByteArray(tag(d, k), link, 1, QStringLiteral("R"), p.addr, 4, 16, 2); break;
        case Kind::Mixed:
            emit SigGetValuesByteArrayMix(tag(d, k), link, 1, {{"R", p.addr, 2}, {"R", p.addr + 1, 1}});
            break;
        }
    }
};

// Counts the answers of every request; fed directly from the drivers' threads.
class Ledger : public QObject
{
    Q_OBJECT
public:
    Ledger(int links, int requests, QList<int> tolerated)
        : links(links),
          requests(requests),
          tolerated(tolerated),
          seen(size_t(links) * size_t(requests)),
          successes(size_t(links))
    {}

    const int links;
    const int requests;
    const QList<int> tolerated;  // failure statuses a faulty PLC may cause
    std::vector<QAtomicInt> seen;
    std::vector<QAtomicInt> successes;  // per link
    QAtomicInt total;
    QAtomicInt failures;

    QStringList problems() const
    {
        QMutexLocker hold(&mutex);
        return found;
    }

public slots:
    void on_response(QString unit_name, QString link_name, QByteArray ba, int status)
    {
        total.fetchAndAddRelaxed(1);
        const int colon = unit_name.indexOf(QLatin1Char(':'));
        bool ok_d = false, ok_k = false;
        const int d = unit_name.mid(1, colon - 1).toInt(&ok_d);
        const int k = unit_name.mid(colon + 1).toInt(&ok_k);
        if (!unit_name.startsWith(QLatin1Char('d')) || !ok_d || !ok_k || d < 0 || d >= links || k < 0
            || k >= requests) {
            complain(QStringLiteral("answer for no request: unit %1").arg(unit_name));
            return;
        }
        seen[size_t(d) * size_t(requests) + size_t(k)].fetchAndAddRelaxed(1);
        if (link_name != QStringLiteral("link %1").arg(d))
            complain(QStringLiteral("%1: link name %2").arg(unit_name, link_name));
        if (status != 0) {
            failures.fetchAndAddRelaxed(1);
            if (!tolerated.contains(status))
                complain(QStringLiteral("%1: status 0x%2").arg(unit_name).arg(status, 0, 16));
            return;
        }
        successes[size_t(d)].fetchAndAddRelaxed(1);
        if (ba != expected_answer(plan(d, k)))
            complain(QStringLiteral("%1: data %2, expected %3")
                         .arg(unit_name, QString::fromLatin1(ba.toHex()),
                              QString::fromLatin1(expected_answer(plan(d, k)).toHex())));
    }

private:
    void complain(const QString &what)
    {
        QMutexLocker hold(&mutex);
        if (found.size() < 20)
            found.append(what);
    }

    mutable QMutex mutex;
    QStringList found;
};

class LoadManyLinks : public QObject
{
    Q_OBJECT

private slots:
    void every_request_gets_exactly_one_right_answer_data()
    {
        // clang-format off
        QTest::addColumn<QStringList>("sim_faults");
        QTest::addColumn<int>("retries");
        QTest::addColumn<QList<int>>("tolerated");
        QTest::newRow("sound PLC") << QStringList() << 0 << QList<int>();
        // One reply in 20 comes in three pieces with a wrong sum check and
        // eight bytes of noise behind it: refused, and retried. A write the
        // PLC performed but whose reply was spoiled is simply sent again.
        QTest::newRow("one reply in 20 spoiled, 3 retries")
            << QStringList{"--fault", "split:3:1", "--fault", "bad-sum", "--fault", "garbage:8", "--fault-rate",
                           "0.05", "--seed", "7"}
            << 3
            << QList<int>{krelt::StatusReplyRefused, krelt::StatusMixedReplyChecksum,
                          krelt::StatusMixedReplyMismatch, krelt::StatusReplyTimeout};
        // clang-format on
    }

    void every_request_gets_exactly_one_right_answer()
    {
        QFETCH(QStringList, sim_faults);
        QFETCH(int, retries);
        QFETCH(QList<int>, tolerated);
        // Refused replies each log a debug line; thousands of them say nothing here.
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        QString why;
        CreateDrvlibFunction create = plugin_factory(&why);
        QVERIFY2(create, qPrintable(why));
        register_host_meta_types();

        const int links = env_int("KRELT_LOAD_LINKS", 32);
        const int requests = env_int("KRELT_LOAD_REQUESTS", default_requests);
        krelt::test::SimProcess sim;
        QVERIFY2(sim.start(QStringList{QStringLiteral("--stations"), QStringLiteral("1")} + sim_faults),
                 sim.error_text());

        LinkFarm farm;
        QVERIFY2(farm.start(create, sim.host(), sim.port(), links, 10000, retries, &why), qPrintable(why));
        Ledger ledger(links, requests, tolerated);
        for (int d = 0; d < links; ++d)
            QVERIFY(QObject::connect(farm.driver(d), SIGNAL(SigResponse(QString, QString, QByteArray, int)), &ledger,
                                     SLOT(on_response(QString, QString, QByteArray, int)), Qt::DirectConnection));

        // Four sender threads; each link is fed by one of them, so its
        // requests keep their order (every read checks the write before it).
        std::vector<std::unique_ptr<QThread>> senders;
        std::vector<std::unique_ptr<QObject>> contexts;
        std::vector<std::unique_ptr<Requester>> requesters;
        for (int s = 0; s < sender_threads; ++s) {
            senders.push_back(std::make_unique<QThread>());
            contexts.push_back(std::make_unique<QObject>());
            contexts.back()->moveToThread(senders.back().get());
            senders.back()->start();
        }
        for (int d = 0; d < links; ++d) {
            requesters.push_back(std::make_unique<Requester>());
            QVERIFY(requesters.back()->connect_to(farm.driver(d), Qt::QueuedConnection));
            requesters.back()->moveToThread(senders[size_t(d % sender_threads)].get());
        }

        QElapsedTimer clock;
        clock.start();
        for (int s = 0; s < sender_threads; ++s) {
            QMetaObject::invokeMethod(
                contexts[size_t(s)].get(),
                [&, s] {
                    for (int k = 0; k < requests; ++k)
                        for (int d = s; d < links; d += sender_threads)
                            requesters[size_t(d)]->send(d, k);
                },
                Qt::QueuedConnection);
        }
        // Once every sender is done, an event posted to a link's thread runs
        // after all of that link's requests: then every answer has been given.
        for (int s = 0; s < sender_threads; ++s)
            QMetaObject::invokeMethod(
                contexts[size_t(s)].get(), [] {}, Qt::BlockingQueuedConnection);
        for (int d = 0; d < links; ++d)
            QMetaObject::invokeMethod(
                farm.driver(d), [] {}, Qt::BlockingQueuedConnection);
        const qint64 elapsed = clock.elapsed();
        qInfo("%d links x %d requests: %lld ms, %.0f requests/s, %d answered with a failure", links, requests, elapsed,
              elapsed > 0 ? 1000.0 * links * requests / double(elapsed) : 0.0, ledger.failures.loadRelaxed());

        const QStringList problems = ledger.problems();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        int missing = 0, repeated = 0;
        for (const QAtomicInt &n : ledger.seen) {
            missing += n.loadRelaxed() == 0;
            repeated += n.loadRelaxed() > 1;
        }
        QCOMPARE(missing, 0);
        QCOMPARE(repeated, 0);
        QCOMPARE(ledger.total.loadRelaxed(), links * requests);
        for (int d = 0; d < links; ++d)
            QVERIFY2(ledger.successes[size_t(d)].loadRelaxed() > 0, "a link never succeeded");

        for (auto &t : senders) {
            t->quit();
            t->wait();
        }
        requesters.clear();  // objects of finished threads
        contexts.clear();
        farm.stop();
        QVERIFY(sim.stop());
    }
};

QTEST_GUILESS_MAIN(LoadManyLinks)
#include "load_many_links_test.moc"
