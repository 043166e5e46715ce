// SPDX-License-Identifier: Apache-2.0
// Test fixture: one krelt-sim process, started with its arguments and stopped with SIGTERM.
//
//   SimProcess sim;
//   QVERIFY2(sim.start({"--stations", "1", "--load", file}), sim.error_text());
//   socket.connectToHost(sim.host(), sim.port());
//   ...
//   QVERIFY(sim.stop());   // SIGTERM, then true when it exited with code 0
//
// Without --tcp or --serial in the arguments the simulator listens on 127.0.0.1 with a free port.
// Its standard error (the --trace lines) goes to a file, so that a long trace never blocks it;
// stderr_text() reads it back. Link the CMake target krelt_sim_fixture to get KRELT_SIM_PATH.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>

namespace krelt::test {

class SimProcess
{
public:
#ifdef KRELT_SIM_PATH
    SimProcess() : program_(QStringLiteral(KRELT_SIM_PATH)) {}
#endif
    explicit SimProcess(const QString &program) : program_(program) {}
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;
    ~SimProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    // Starts the simulator and waits for its first line ("listening on HOST:PORT" or "serving DEVICE").
    bool start(const QStringList &arguments = {}, int timeout_ms = 30000)
    {
        QStringList args = arguments;
        if (!args.contains(QStringLiteral("--tcp")) && !args.contains(QStringLiteral("--serial")))
            args << QStringLiteral("--tcp") << QStringLiteral("127.0.0.1:0");
        if (!dir_.isValid())
            return failed("no temporary directory");
        process_.setStandardErrorFile(stderr_path());
        process_.start(program_, args);
        if (!process_.waitForStarted(timeout_ms))
            return failed("cannot start " + program_.toLocal8Bit() + ": " + process_.errorString().toLocal8Bit());
        QDeadlineTimer deadline(timeout_ms);
        while (!process_.canReadLine()) {
            if (process_.state() == QProcess::NotRunning || deadline.hasExpired())
                return failed("no first line; stderr: " + stderr_text());
            process_.waitForReadyRead(100);
        }
        first_line_ = process_.readLine().trimmed();
        const QByteArray prefix = "listening on ";
        if (first_line_.startsWith(prefix)) {
            const QByteArray address = first_line_.mid(prefix.size());
            const int colon = address.lastIndexOf(':');
            host_ = QString::fromLatin1(address.left(colon));
            port_ = quint16(address.mid(colon + 1).toUInt());
        }
        return true;
    }

    // Sends SIGTERM and waits; true when the process exited normally with code 0.
    bool stop(int timeout_ms = 30000)
    {
        return signal_and_wait(SIGTERM, timeout_ms);
    }
    bool signal_and_wait(int signal_number, int timeout_ms = 30000)
    {
        if (process_.state() == QProcess::NotRunning)
            return false;
        ::kill(pid_t(process_.processId()), signal_number);
        if (!process_.waitForFinished(timeout_ms)) {
            process_.kill();
            process_.waitForFinished(10000);
            return false;
        }
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }

    bool running() const
    {
        return process_.state() == QProcess::Running;
    }
    QString host() const
    {
        return host_;
    }
    quint16 port() const
    {
        return port_;
    }
    QByteArray first_line() const
    {
        return first_line_;
    }
    QProcess &process()
    {
        return process_;
    }
    QString stderr_path() const
    {
        return dir_.filePath(QStringLiteral("sim-stderr.txt"));
    }
    QByteArray stderr_text() const
    {
        QFile file(stderr_path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Waits until standard error holds `needle` (with --trace: e.g. "rx <STX>01" or "drop").
    bool wait_for_stderr(const QByteArray &needle, int timeout_ms = 30000) const
    {
        QDeadlineTimer deadline(timeout_ms);
        while (!stderr_text().contains(needle)) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        return true;
    }
    // The reason of the last failed start, for QVERIFY2.
    const char *error_text() const
    {
        return error_.constData();
    }

private:
    bool failed(const QByteArray &why)
    {
        error_ = why;
        return false;
    }

    QString program_;
    QProcess process_;
    QTemporaryDir dir_;
    QString host_;
    quint16 port_ = 0;
    QByteArray first_line_;
    QByteArray error_;
};

}  // namespace krelt::test
