// SPDX-License-Identifier: Apache-2.0
// The real krelt binary in tests: run to its end, or kept running while the test acts on it.
#pragma once

#include "tests/support_common/program_run.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>

namespace krelt::test {

constexpr int krelt_run_timeout_ms = 120000;

inline ProgramRun run_krelt(const QStringList &args,
                            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    return run_program(QStringLiteral(KRELT_CLI_PATH), args, env, krelt_run_timeout_ms);
}

inline QString describe(const ProgramRun &run)
{
    return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3").arg(run.exit_code).arg(run.out, run.err);
}

// Writes `text` to the file `name` in `dir`; its path, or empty when it cannot be written.
inline QString write_test_file(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return file.fileName();
}

inline QStringList split_args(const QString &line)
{
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A krelt that keeps running (an endless poll): the test waits for its output and ends it with a signal.
class KreltProcess
{
public:
    ~KreltProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    bool start(const QStringList &args)
    {
        process.start(QStringLiteral(KRELT_CLI_PATH), args);
        return process.waitForStarted(30000);
    }

    // Waits until standard output matches `pattern` (multi-line), at most `timeout_ms`.
    bool wait_for_output(const QString &pattern, int timeout_ms = 30000)
    {
        const QRegularExpression expression(pattern, QRegularExpression::MultilineOption);
        QDeadlineTimer deadline(timeout_ms);
        while (!expression.match(take_output()).hasMatch()) {
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(50);
        }
        return true;
    }

    // Waits until standard error matches `pattern` (multi-line), at most `timeout_ms`.
    bool wait_for_error(const QString &pattern, int timeout_ms = 30000)
    {
        const QRegularExpression expression(pattern, QRegularExpression::MultilineOption);
        QDeadlineTimer deadline(timeout_ms);
        for (;;) {
            take_output();
            if (expression.match(err).hasMatch())
                return true;
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(50);
        }
        return true;
    }

    // Sends `signal_number` and waits for the end; the result is what it printed and its exit code.
    ProgramRun stop_with(int signal_number)
    {
        ::kill(pid_t(process.processId()), signal_number);
        ProgramRun run;
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(10000);
            run.err = QStringLiteral("did not end after the signal\n");
        } else {
            run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        }
        take_output();
        run.out = out;
        run.err += err + QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    // Waits for a krelt that ends by itself; result() then has what it printed and its exit code.
    bool wait_for_end(int timeout_ms = 60000) { return process.waitForFinished(timeout_ms); }
    ProgramRun result()
    {
        ProgramRun run;
        run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
        take_output();
        run.out = out;
        run.err = err;
        return run;
    }

    QString output() { return take_output(); }
    qint64 process_id() const { return process.processId(); }

private:
    QString take_output()
    {
        out += QString::fromLocal8Bit(process.readAllStandardOutput());
        err += QString::fromLocal8Bit(process.readAllStandardError());
        return out;
    }

    QProcess process;
    QString out;
    QString err;
};

}  // namespace krelt::test
