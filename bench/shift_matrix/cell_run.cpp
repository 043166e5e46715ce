// SPDX-License-Identifier: Apache-2.0
#include "bench/shift_matrix/cell_run.h"

#include "bench/shift_matrix/two_areas.h"
#include "framework/status.h"
#include "tests/support_common/host_signals.h"
#include "tests/support_common/pty_pair.h"
#include "tests/support_common/sim_process.h"

#include <QElapsedTimer>

#include <memory>
#include <optional>

namespace {

constexpr int serial_baud = 115200;  // short character times: a serial cell takes little longer than a TCP one
const char response[] = "2SigResponse(QString,QString,QByteArray,int)";

}  // namespace

// The host's end of SigResponse: the answers to the request in flight.
class AnswerTaker : public QObject
{
    Q_OBJECT
public:
    // Counts up over the whole cell and is not reset; run_cell() takes the difference around each
    // request, which shows a missing answer as 0 and a double one as 2.
    int answers = 0;
    QByteArray data;
    int status = -1;
public slots:
    // The name and argument types must match the text in run_cell()'s SLOT(), which is looked up
    // at run time: a mismatch still compiles, but the connection fails and no answer is counted.
    void take(QString, QString, QByteArray ba, int st)
    {
        ++answers;
        data = ba;
        status = st;
    }
};

namespace krelt::bench {

namespace {

// Sorts one answer to a read of `points` registers of area `area` into the counts.
void count_answer(CellCounts &c, int &wrong_run, int area, int points, int answers, int status, const QByteArray &data)
{
    // Pushed before any return, so that `failed` has one entry per request and its indexes match
    // those of request_ms.
    c.failed.push_back(answers != 1 || status != StatusOk);
    // With no answer or several, status and data do not stand for one answer, so they are not
    // looked at. The request goes into `other` without an entry in other_statuses, and it ends a
    // run of wrong answers.
    if (answers != 1) {
        ++c.unanswered;
        ++c.other;
        wrong_run = 0;
        return;
    }
    // Two bytes per register: a read of 2 points is compared with the first 4 bytes of the area's
    // data. The length counts too, so right values with extra bytes behind them are not ok.
    const QByteArray own = area_data(area).left(2 * points);
    if (status == StatusOk && data == own) {
        ++c.ok;
        wrong_run = 0;
        return;
    }
    if (status == StatusOk) {
        ++c.wrong;
        // 1 - area is the other area. A prefix is enough, because the two areas may be read at
        // different lengths; data that is no prefix of it adds one here.
        c.wrong_neither += !area_data(1 - area).startsWith(data);
        // wrong_run belongs to the caller and lives across requests. It is raised before the
        // comparison, so the first wrong answer already makes a run of 1.
        c.longest_wrong_run = qMax(c.longest_wrong_run, ++wrong_run);
        return;
    }
    // A failure reported as such ends the run: only wrong answers from consecutive requests add
    // up.
    wrong_run = 0;
    if (status == StatusReplyTimeout) {
        ++c.timeouts;
    } else {
        ++c.other;
        ++c.other_statuses[status];
    }
}

// The link of the cell, connected or open, with the driver settings set.
struct Link
{
    // open_link() fills one of the two and the other stays null; the plug-in's factory is handed
    // both pointers.
    std::unique_ptr<DrvEthernet> tcp;
    std::unique_ptr<DrvSerial> serial;
    // Valid only once open_link() has made a link. The cast gives both branches of the conditional
    // the common base type.
    DrvBase *settings() { return tcp ? static_cast<DrvBase *>(tcp.get()) : serial.get(); }
};

// Needs the simulator running, since a TCP cell connects to its host and port at once. On failure
// it sets *error and returns false. pty_end is used by serial cells only.
bool open_link(const Cell &cell, const krelt::test::SimProcess &sim, const QString &pty_end, Link &link, QString *error)
{
    if (cell.link == LinkKind::Tcp) {
        link.tcp = std::make_unique<DrvEthernet>();
        link.tcp->connectToHost(sim.host(), sim.port());
        if (!link.tcp->waitForConnected(10000)) {
            *error = QStringLiteral("cannot connect to krelt-sim at %1:%2").arg(sim.host()).arg(sim.port());
            return false;
        }
        return true;
    }
    link.serial = std::make_unique<DrvSerial>();
    link.serial->setPortName(pty_end);
    if (!link.serial->open(QIODevice::ReadWrite) || !link.serial->setBaudRate(serial_baud)) {
        *error = QStringLiteral("cannot open %1: %2").arg(pty_end, link.serial->errorString());
        return false;
    }
    return true;
}

}  // namespace

// Sets up in order of dependence: pty pair, simulator, link, settings, driver, then the signal
// connections. A step that fails returns at once with `error` set, which the caller takes to mean
// that the cell was not run.
CellCounts run_cell(const Cell &cell, const CellSettings &s)
{
    CellCounts counts;
    QElapsedTimer clock;
    clock.start();

    krelt::test::PtyPair pty;
    QStringList args{QStringLiteral("--stations"), QStringLiteral("1"),    QStringLiteral("--load"), s.load_file,
                     QStringLiteral("--seed"),     QString::number(s.seed)};
    if (cell.link == LinkKind::Serial) {
        if (!pty.start()) {
            counts.error = QString::fromLocal8Bit(pty.error_text());
            return counts;
        }
        // The simulator holds the first end of the pair and the driver's port opens the second.
        args << QStringLiteral("--serial") << pty.first() << QStringLiteral("--baud") << QString::number(serial_baud);
    }
    args << cell.sim_fault_arguments(s.timeout_ms);
    krelt::test::SimProcess sim;
    if (!sim.start(args)) {
        counts.error = QStringLiteral("cannot start krelt-sim: %1").arg(QString::fromLocal8Bit(sim.error_text()));
        return counts;
    }

    Link link;
    if (!open_link(cell, sim, pty.second(), link, &counts.error))
        return counts;
    // Set before the driver is made, so they are already in place when it sends its probe.
    link.settings()->reply_timeout_ms = s.timeout_ms;
    link.settings()->retry_count = cell.retries;
    link.settings()->send_delay_ms = 0;
    // A serial driver sends its probe here; what the PLC answers to it is the driver's to deal with.
    std::unique_ptr<DrvInterface> driver(s.create(QStringLiteral("matrix"), link.serial.get(), link.tcp.get()));
    if (!driver) {
        counts.error = QStringLiteral("create_drvlib gave no driver");
        return counts;
    }
    krelt::test::HostSignals host;
    AnswerTaker taker;
    host.connect_to(driver.get());
    QObject::connect(driver.get(), response, &taker, SLOT(take(QString, QString, QByteArray, int)));

    const QString unit = QStringLiteral("PLC1");
    const QString link_name = cell.link_name();
    int wrong_run = 0;
    QElapsedTimer request_clock;
    // Even requests read area 0 and odd ones area 1, so a reply that belongs to the request before
    // carries the other area's values and shows up as wrong.
    for (int i = 0; i < s.requests; ++i) {
        const int area = i % 2;
        const int points = cell.other_lengths && area == 1 ? short_area_points : area_points;
        // ReadKind::Both reads area 0 singly and area 1 mixed, which makes the command change with
        // every request.
        const bool mixed = cell.read == ReadKind::Mixed || (cell.read == ReadKind::Both && area == 1);
        const int before = taker.answers;
        // Clears what the last answer left, so that old values cannot pass for this request's.
        taker.status = -1;
        taker.data.clear();
        request_clock.start();
        // Answered in this thread before the emit returns (the connections are direct).
        if (!mixed) {
            emit host.SigGetValuesByteArray(unit, link_name, 1, QStringLiteral("R"), area_first[size_t(area)],
                                            2 * points, 16, points);
        } else {
            const QList<DataElementGroup> groups{{QStringLiteral("R"), area_first[size_t(area)], points}};
            emit host.SigGetValuesByteArrayMix(unit, link_name, 1, groups);
        }
        counts.request_ms.push_back(double(request_clock.nsecsElapsed()) / 1e6);
        count_answer(counts, wrong_run, area, points, taker.answers - before, taker.status, taker.data);
    }
    // Done by hand so that the driver goes while the simulator still runs; left to the end of the
    // scope, it would go after sim.stop().
    driver.reset();  // before its link
    sim.stop();
    // The whole cell's time, with the start and stop of the simulator in it, and so more than the
    // sum of request_ms.
    counts.seconds = double(clock.nsecsElapsed()) / 1e9;
    return counts;
}

}  // namespace krelt::bench

#include "cell_run.moc"
