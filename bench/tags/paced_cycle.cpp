// SPDX-License-Identifier: Apache-2.0
#include "bench/tags/paced_cycle.h"

#include "bench/common/median.h"
#include "framework/drvlib_entry.h"
#include "tags/read_plan.h"
#include "tests/support_common/host_signals.h"
#include "tests/support_common/plugin_library.h"
#include "tests/support_common/pty_pair.h"
#include "tests/support_common/sim_process.h"

#include <QElapsedTimer>

#include <memory>
#include <vector>

namespace krelt::bench {

using namespace krelt::tags;

namespace {

constexpr int bits_per_character = 10;  // 8N1
constexpr int warm_up_cycles = 1;
// The leading 2 is the code Qt's SIGNAL() macro puts before a signature, written out here because
// the string goes straight to connect(). The argument types must match those of the slot take(),
// or the connection fails at run time, not at compile time.
const char response[] = "2SigResponse(QString,QString,QByteArray,int)";

struct StationFrames
{
    int number = 0;
    std::vector<PlannedFrame> frames;
};

}  // namespace

// Takes the driver's answers, given before its request signal returns.
class CycleHost : public krelt::test::HostSignals
{
    Q_OBJECT
public:
    // -1 stands for no answer yet; read_frame() sets it again before each request.
    int status = -1;
    QByteArray data;
public slots:
    void take(QString, QString, QByteArray ba, int st)
    {
        data = ba;
        status = st;
    }
};

namespace {

// Sends one frame and judges it at once, without an event loop: the slot has already run when the
// emit returns, so the status belongs to this request.
bool read_frame(CycleHost &host, int station, const PlannedFrame &frame, QString *error)
{
    // Without this reset, a request that got no answer would pass on the 0 left by the frame
    // before.
    host.status = -1;
    const QString unit = QStringLiteral("bench");
    const QString link = QStringLiteral("serial");
    if (frame.mixed) {
        emit host.SigGetValuesByteArrayMix(unit, link, station, frame.groups);
    } else {
        const HostRequest read = host_read(frame);
        emit host.SigGetValuesByteArray(unit, link, station, read.type, read.addr, read.len, read.data_bits,
                                        read.type_count);
    }
    // An unanswered request still holds -1 here and is reported as 0xffffffff.
    if (host.status != 0) {
        *error = QStringLiteral("station %1: a frame answered status 0x%2")
                     .arg(station)
                     .arg(uint(host.status), 8, 16, QLatin1Char('0'));
        return false;
    }
    return true;
}

// Flattens the links into one list of stations and joins the frames of all tag groups, so one
// cycle reads every group once. The totals are added onto `f`, which must therefore be zeroed
// before the call.
std::vector<StationFrames> planned(const TagMap &map, CycleFigures *f)
{
    std::vector<StationFrames> stations;
    for (const Link &link : map.links) {
        for (const Station &station : link.stations) {
            StationFrames each{station.number, {}};
            for (int g = 0; g < int(map.groups.size()); ++g) {
                for (const PlannedFrame &frame : plan_reads(station, g).frames) {
                    each.frames.push_back(frame);
                    f->request_chars += frame.chars.request;
                    f->reply_chars += frame.chars.reply;
                    ++f->frames;
                }
            }
            stations.push_back(each);
        }
    }
    return stations;
}

}  // namespace

// On failure `f` keeps the baud and the planned counts, while its cycles and times stay 0.
bool measure_paced_cycles(const TagMap &map, int baud, int cycles, CycleFigures *f, QString *error)
{
    *f = CycleFigures{};
    f->baud = baud;
    const std::vector<StationFrames> stations = planned(map, f);
    krelt::test::PluginLibrary plugin;
    if (!plugin.load()) {
        *error = plugin.error();
        return false;
    }
    krelt::test::PtyPair pty;
    if (!pty.start()) {
        *error = QString::fromLatin1(pty.error_text());
        return false;
    }
    QStringList numbers;
    for (const StationFrames &s : stations)
        numbers << QString::number(s.number);
    krelt::test::SimProcess sim;
    if (!sim.start({QStringLiteral("--serial"), pty.first(), QStringLiteral("--baud"), QString::number(baud),
                    QStringLiteral("--stations"), numbers.join(QLatin1Char(','))})) {
        *error = QStringLiteral("cannot start krelt-sim: %1").arg(QLatin1String(sim.error_text()));
        return false;
    }
    DrvSerial port;
    port.setPortName(pty.second());
    if (!port.open(QIODevice::ReadWrite) || !port.setBaudRate(baud)) {
        *error = QStringLiteral("cannot open %1: %2").arg(pty.second(), port.errorString());
        return false;
    }
    // With no retries and no send delay, neither repeated requests nor added pauses enter the
    // measured time; a failed read ends the run instead.
    port.reply_timeout_ms = 5000;
    port.retry_count = 0;
    port.send_delay_ms = 0;
    // Locals are destroyed in reverse order, so the driver goes before the port it uses and before
    // `plugin`, which loaded its code.
    std::unique_ptr<DrvInterface> driver(plugin.factory()(QStringLiteral("bench"), &port, nullptr));
    // The driver's probe at its creation is answered on the line: let it pass.
    while (port.waitForReadyRead(200))
        port.readAll();
    // Connected only once the line has been quiet for 200 ms, so the first status taken comes from
    // a planned frame.
    CycleHost host;
    host.connect_to(driver.get());
    QObject::connect(driver.get(), response, &host, SLOT(take(QString, QString, QByteArray, int)));

    std::vector<double> times;
    for (int c = 0; c < warm_up_cycles + cycles; ++c) {
        QElapsedTimer timer;
        timer.start();
        for (const StationFrames &station : stations) {
            for (const PlannedFrame &frame : station.frames) {
                if (!read_frame(host, station.number, frame, error))
                    return false;
            }
        }
        // With 30 cycles asked for, 31 run: c = 0 is left out and c = 1 to 30 are stored.
        if (c >= warm_up_cycles)
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    f->cycles = cycles;
    f->measured_ms = median(times);
    // At 9600 baud this is 1000 * 10 / 9600, about 1.04 ms, so 480 reply characters give a
    // paced_ms of 500.
    const double character_ms = 1000.0 * bits_per_character / baud;
    f->line_ms = (f->request_chars + f->reply_chars) * character_ms;
    f->paced_ms = f->reply_chars * character_ms;
    return true;
}

}  // namespace krelt::bench

#include "paced_cycle.moc"
