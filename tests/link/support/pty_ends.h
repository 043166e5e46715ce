// Two connected pseudo-terminals made by socat: one end for the driver's
// serial link, the other for the PLC.
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// Keeps socat running for as long as the object lives, since both terminals vanish with it. Check
// `ready` before using the names: it stays false when socat does not start or does not report both
// ends.
class PtyEnds
{
public:
    PtyEnds()
    {
        socat.setProgram(QStringLiteral("socat"));
        socat.setArguments({QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("pty,raw,echo=0"),
                            QStringLiteral("pty,raw,echo=0")});
        // socat reports on standard error, and waitForReadyRead() watches the current read
        // channel.
        socat.setReadChannel(QProcess::StandardError);
        socat.start();
        if (!socat.waitForStarted(10000))
            return;
        const QRegularExpression pty_line(QStringLiteral("PTY is (\\S+)"));
        QByteArray log;
        while (!log.contains("starting data transfer loop") && socat.waitForReadyRead(10000))
            log += socat.readAllStandardError();
        auto it = pty_line.globalMatch(QString::fromLocal8Bit(log));
        while (it.hasNext())
            names << it.next().captured(1);
        // The names alone are not enough: until the transfer loop runs, nothing passes between the
        // two ends.
        ready = names.size() == 2 && log.contains("starting data transfer loop");
    }
    ~PtyEnds()
    {
        socat.terminate();
        if (!socat.waitForFinished(5000)) {
            socat.kill();
            socat.waitForFinished(5000);
        }
    }

    bool ready = false;
    QStringList names;  // driver's end first, then the PLC's
    QString driver_end() const { return names.value(0); }

    // The PLC's end as a raw, non-blocking descriptor.
    int open_plc_end() const
    {
        const int fd = ::open(names.value(1).toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // Raw mode matters for the frames: a terminal in its usual mode would treat 0x03 as
            // the interrupt character instead of passing it on.
            termios line{};
            tcgetattr(fd, &line);
            cfmakeraw(&line);
            tcsetattr(fd, TCSANOW, &line);
        }
        return fd;
    }

private:
    QProcess socat;
};
