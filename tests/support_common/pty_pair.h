// Test fixture: a socat pty pair, two connected pseudo terminals that behave like the two ends of
// a serial cable.
//
//   PtyPair pty;
//   QVERIFY2(pty.start(), pty.error_text());
//   sim.start({"--serial", pty.first()});   // one end for the PLC
//   port.setPortName(pty.second());         // the other for the host
//
// socat runs until the fixture is destroyed (or stop() is called).
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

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
        socat_.start(QStringLiteral("socat"),
                     {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("pty,raw,echo=0"),
                      QStringLiteral("pty,raw,echo=0")});
        if (!socat_.waitForStarted(timeout_ms))
            return failed("cannot start socat: " + socat_.errorString().toLocal8Bit());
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
            if (names_.size() >= 2 && text.contains("starting data transfer loop"))
                return true;
            if (socat_.state() == QProcess::NotRunning || deadline.hasExpired())
                return failed("socat gave no pty pair: " + text);
            QThread::msleep(20);
        }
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

    QString first() const { return names_.value(0); }
    QString second() const { return names_.value(1); }
    const char *error_text() const { return error_.constData(); }

private:
    bool failed(const QByteArray &why)
    {
        error_ = why;
        return false;
    }

    QProcess socat_;
    QTemporaryDir dir_;
    QStringList names_;
    QByteArray error_;
};

} // namespace krelt::test
