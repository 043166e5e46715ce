// SPDX-License-Identifier: Apache-2.0
// Test fixture: a socat pty pair, two connected pseudo terminals that behave like the two ends of
// a serial cable.
//
//   PtyPair pty;
//   QVERIFY2(pty.start(), pty.error_text());
//   sim.start({"--serial", pty.first()});   // one end for the PLC
//   port.setPortName(pty.second());         // the other for the host
//
// socat runs until the fixture is destroyed (or stop() is called); vanish() kills it at once, so
// that both ends disappear as when a cable is pulled. socat dies with the test process too, even
// when the test crashes.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

namespace krelt::test {

class PtyPair
{
public:
    PtyPair() = default;
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;
    ~PtyPair() { stop(); }

    bool start(int timeout_ms = 30000)
    {
        if (!dir_.isValid())
            return failed("no temporary directory");
        const QString log = dir_.filePath(QStringLiteral("socat.txt"));
        socat_.setStandardErrorFile(log);  // a file: socat's log never blocks it
        auto end = [](const QString &link) {
            return link.isEmpty() ? QStringLiteral("pty,raw,echo=0") : QStringLiteral("pty,raw,echo=0,link=") + link;
        };
        socat_.start(QStringLiteral("socat"),
                     {QStringLiteral("-d"), QStringLiteral("-d"), end(links_.value(0)), end(links_.value(1))});
        if (!socat_.waitForStarted(timeout_ms))
            return failed("cannot start socat: " + socat_.errorString().toLocal8Bit());
        socat_pid_ = socat_.processId();
        const QRegularExpression pty_line(QStringLiteral("PTY is (\\S+)"));
        QDeadlineTimer deadline(timeout_ms);
        QByteArray text;
        for (;;) {
            QFile file(log);
            if (file.open(QIODevice::ReadOnly))
                text = file.readAll();
            names_.clear();
            auto it = pty_line.globalMatch(QString::fromLocal8Bit(text));
            while (it.hasNext())
                names_ << it.next().captured(1);
            // socat opens both ends before it starts its transfer loop
            if (names_.size() >= 2 && text.contains("starting data transfer loop")) {
                if (!links_.isEmpty())
                    names_ = links_;
                return true;
            }
            if (socat_.state() == QProcess::NotRunning || deadline.hasExpired())
                return failed("socat gave no pty pair: " + text);
            QThread::msleep(20);
        }
    }

    // Names the two ends by these paths (symbolic links socat makes), so that a pair started
    // again under the same names stands for a cable plugged in again. Call before start().
    void set_link_names(const QString &first_end, const QString &second_end)
    {
        links_ = QStringList{first_end, second_end};
    }

    void stop()
    {
        if (socat_.state() != QProcess::NotRunning) {
            socat_.terminate();
            if (!socat_.waitForFinished(10000)) {
                socat_.kill();
                socat_.waitForFinished(10000);
            }
        }
    }

    // Kills socat by its process id, without waiting: callable from any thread (a peer's hook).
    // The link names go first: socat killed leaves them behind, pointing at pty numbers the
    // kernel gives to the next pair, often another test's, which a host opening the same name
    // again would then read from.
    void vanish()
    {
        for (const QString &link : links_)
            ::unlink(link.toLocal8Bit().constData());
        const qint64 pid = socat_pid_.load();
        if (pid > 0)
            ::kill(pid_t(pid), SIGKILL);
    }

    QString first() const { return names_.value(0); }
    QString second() const { return names_.value(1); }
    const char *error_text() const { return error_.constData(); }

    // Opens the end `name` as a raw, non-blocking descriptor (for a peer on plain POSIX calls);
    // -1 on failure. The caller closes it.
    static int open_raw(const QString &name)
    {
        const int fd = ::open(name.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            termios line{};
            ::tcgetattr(fd, &line);
            ::cfmakeraw(&line);
            ::tcsetattr(fd, TCSANOW, &line);
        }
        return fd;
    }

private:
    bool failed(const QByteArray &why)
    {
        error_ = why;
        return false;
    }

    // Asks the kernel to kill socat when the test process ends (in the child, between fork and exec).
    class TiedProcess : public QProcess
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    public:
        TiedProcess()
        {
            setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        }
#else
    protected:
        void setupChildProcess() override
        {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        }
#endif
    };

    TiedProcess socat_;
    std::atomic<qint64> socat_pid_{0};
    QTemporaryDir dir_;
    QStringList names_;
    QStringList links_;
    QByteArray error_;
};

}  // namespace krelt::test
