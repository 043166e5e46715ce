// SPDX-License-Identifier: Apache-2.0
// The plug-in as a host loads it, on a link to krelt-sim: loopback TCP, or a socat pty pair at
// 115200 baud (fast enough that the line's pace does not count in timings). The host's requests
// are timed from the request signal to the driver's answer.
//
//   SimSession s;
//   QVERIFY2(s.open({"pty", {"--fault", "delay:150"}, 100, 0}, factory), qPrintable(s.error()));
//   const HostAnswer a = s.host.ask(HostRead::words("R", 100));
#pragma once

#include "framework/drvlib_entry.h"
#include "tests/support_common/host_signals.h"
#include "tests/support_common/plugin_library.h"
#include "tests/support_common/pty_pair.h"
#include "tests/support_common/sim_process.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace krelt::test {

// What a test of this area sets up once: the plug-in's factory, and a
// krelt-sim load file of its registers.
struct SimPlant
{
    CreateDrvlibFunction create_drvlib = nullptr;
    QTemporaryDir dir;
    QString load_file;

    // False with the reason in `error`.
    bool prepare(const QByteArray &registers, QString *error)
    {
        create_drvlib = plugin_factory(error);
        if (!create_drvlib)
            return false;
        load_file = dir.filePath(QStringLiteral("registers.txt"));
        QFile file(load_file);
        if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(registers) != registers.size()) {
            *error = QStringLiteral("cannot write %1").arg(load_file);
            return false;
        }
        return true;
    }
    // The simulator's arguments: these registers, its trace, then `faults`.
    QStringList sim_args(const QStringList &faults) const
    {
        return QStringList{QStringLiteral("--load"), load_file, QStringLiteral("--trace")} + faults;
    }
};

struct HostAnswer
{
    QByteArray ba;
    int status = -1;
    qint64 elapsed_ms = -1;
    int answers = 0;  // SigResponse emitted for this request: exactly one when sound
};

// One read a host asks for: a single-area read, or a mixed read when `groups` is not empty.
struct HostRead
{
    QString type;
    int addr = 0;
    int count = 1;
    int data_bits = 16;
    QList<DataElementGroup> groups;
    int station = 1;

    static HostRead words(const QString &type, int addr, int count = 1)
    {
        return HostRead{type, addr, count, 16, {}, 1};
    }
    static HostRead bits(const QString &type, int addr, int count = 1) { return HostRead{type, addr, count, 1, {}, 1}; }
    static HostRead mixed(const QString &type, int addr, int count = 1)
    {
        DataElementGroup g;
        g.type = type;
        g.addr = addr;
        g.count = count;
        return HostRead{{}, 0, 0, 16, {g}, 1};
    }
    HostRead at_station(int n) const
    {
        HostRead r = *this;
        r.station = n;
        return r;
    }
    QString name() const
    {
        const QString where = groups.isEmpty()
                                  ? type + QString::number(addr) + QLatin1Char('x') + QString::number(count)
                                  : groups.first().type + QString::number(groups.first().addr) + QLatin1Char('x')
                                        + QString::number(groups.first().count);
        return (groups.isEmpty() ? QString() : QStringLiteral("mixed ")) + where;
    }
};

// The host: its own request signals connected by text to the driver's, as hosts connect them.
class PluginHost : public krelt::test::HostSignals
{
    Q_OBJECT
public:
    bool attach(DrvInterface *driver)
    {
        return connect_to(driver)
               && connect(driver, SIGNAL(SigResponse(QString, QString, QByteArray, int)), this,
                          SLOT(take(QString, QString, QByteArray, int)));
    }

    // The driver answers within the signal (a direct connection): one answer, timed.
    HostAnswer ask(const HostRead &r)
    {
        answer = HostAnswer();
        QElapsedTimer clock;
        clock.start();
        const QString unit = QStringLiteral("{Unit}");
        const QString link = QStringLiteral("line");
        if (r.groups.isEmpty()) {
            const int len = r.data_bits == 1 ? r.count : 2 * r.count;
            emit SigGetValuesByteArray(unit, link, r.station, r.type, r.addr, len, r.data_bits, r.count);
        } else {
            emit SigGetValuesByteArrayMix(unit, link, r.station, r.groups);
        }
        answer.elapsed_ms = clock.elapsed();
        return answer;
    }

public slots:
    void take(QString, QString, QByteArray ba, int status)
    {
        answer.ba = ba;
        answer.status = status;
        ++answer.answers;
    }

private:
    HostAnswer answer;
};

struct SessionSettings
{
    QString link;          // "tcp" or "pty"
    QStringList sim_args;  // besides the link: --load, --fault, --seed, --trace ...
    int reply_timeout_ms = 1000;
    int retry_count = 0;
    QString driver_name = QStringLiteral("line-7");
};

// A simulator, its link and a driver made by the plug-in's factory. Members go in reverse
// order: the driver before its link, the link before the simulator.
class SimSession
{
public:
    bool open(const SessionSettings &settings, CreateDrvlibFunction create)
    {
        if (!create)
            return failed(QStringLiteral("no plug-in factory"));
        DrvBase *link = nullptr;
        const bool tcp = settings.link == QLatin1String("tcp");
        if (tcp) {
            if (!sim.start(settings.sim_args))
                return failed(QString::fromLocal8Bit(sim.error_text()));
            socket.connectToHost(sim.host(), sim.port());
            if (!socket.waitForConnected(20000))
                return failed(QStringLiteral("no TCP connection: ") + socket.errorString());
            link = &socket;
        } else {
            if (!pty.start())
                return failed(QString::fromLocal8Bit(pty.error_text()));
            if (!sim.start(QStringList{QStringLiteral("--serial"), pty.first(), QStringLiteral("--baud"),
                                       QStringLiteral("115200")}
                           + settings.sim_args))
                return failed(QString::fromLocal8Bit(sim.error_text()));
            port.setPortName(pty.second());
            if (!port.open(QIODevice::ReadWrite) || !port.setBaudRate(115200))
                return failed(QStringLiteral("cannot open the pty: ") + port.errorString());
            link = &port;
        }
        link->reply_timeout_ms = settings.reply_timeout_ms;
        link->retry_count = settings.retry_count;
        driver.reset(create(settings.driver_name, tcp ? nullptr : &port, tcp ? &socket : nullptr));
        driver->listed_units = &units;
        if (!host.attach(driver.get()))
            return failed(QStringLiteral("cannot connect the host's signals"));
        if (!tcp && !wait_for_probe_reply())
            return failed(QStringLiteral("no answer to the serial probe"));
        return true;
    }

    QString error() const { return error_; }

    SimProcess sim;
    PtyPair pty;
    DrvEthernet socket;
    DrvSerial port;
    std::unique_ptr<DrvInterface> driver;
    PluginHost host;
    QStringList units{QStringLiteral("{Unit}1")};

private:
    // A serial driver probes the line when it is made; the PLC's answer stays on the line for
    // the first exchange. Waiting until it is in, and the line quiet, keeps the probe's answer
    // (late or babbling when the simulator has faults) out of the first exchange's timing.
    bool wait_for_probe_reply()
    {
        QDeadlineTimer deadline(20000);
        while (port.bytesAvailable() < 9 && !deadline.hasExpired())
            port.waitForReadyRead(50);
        if (port.peek(5)
            != QByteArray("\x02"
                          "0144"))
            return false;
        while (port.waitForReadyRead(150) && !deadline.hasExpired()) {
        }
        return true;
    }

    bool failed(const QString &why)
    {
        error_ = why;
        return false;
    }

    QString error_;
};

}  // namespace krelt::test
