// SPDX-License-Identifier: Apache-2.0
// A link whose far end is a script counted in waits, for checking the reply
// budget without timing anything. A Qt 5 device takes in received bytes only
// in a waitForReadyRead; so does this one:
// - bytes scheduled at wait n arrive during the n-th timed wait (a
//   waitForReadyRead of more than 0 ms) after the write of their frame, which
//   returns true; a later write does not cancel them (a late reply);
// - bytes marked late arrive just after that wait has returned: they lie
//   "in the kernel" until the next waitForReadyRead of any length;
// - `unpulled` holds bytes already in the kernel (stale input).
// Every call made on the device is logged by name and argument.
#pragma once

#include <QIODevice>
#include <QStringList>

#include <functional>

class FakeLink : public QIODevice
{
public:
    struct Arrival
    {
        int at_wait = 1;
        QByteArray bytes;
        bool late = false;
    };
    std::function<QList<Arrival>(const QByteArray &frame)> on_frame;
    QByteArray unpulled;
    QList<QByteArray> written;
    mutable QStringList calls;

    FakeLink() { open(QIODevice::ReadWrite | QIODevice::Unbuffered); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        calls << QStringLiteral("bytesAvailable");
        return received.size() + QIODevice::bytesAvailable();
    }
    bool waitForBytesWritten(int msecs) override
    {
        calls << QStringLiteral("waitForBytesWritten(%1)").arg(msecs);
        return true;
    }
    bool waitForReadyRead(int msecs) override
    {
        calls << QStringLiteral("waitForReadyRead(%1)").arg(msecs);
        if (!unpulled.isEmpty()) {
            received += unpulled;
            unpulled.clear();
            return true;
        }
        if (msecs <= 0)
            return false;
        ++timed_waits;
        bool arrived = false;
        for (const Arrival &arrival : pending) {
            if (arrival.at_wait != timed_waits)
                continue;
            if (arrival.late) {
                unpulled += arrival.bytes;
            } else {
                received += arrival.bytes;
                arrived = true;
            }
        }
        return arrived;
    }
    int count(const QString &call) const { return calls.count(call); }
    // Timed waits made so far, over every frame.
    int timed_wait_count() const { return timed_waits; }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const int n = int(qMin<qint64>(max, received.size()));
        memcpy(data, received.constData(), size_t(n));
        received.remove(0, n);
        if (n > 0)
            calls << QStringLiteral("read");
        return n;
    }
    qint64 writeData(const char *data, qint64 size) override
    {
        calls << QStringLiteral("write");
        const QByteArray frame(data, int(size));
        written << frame;
        for (Arrival arrival : on_frame ? on_frame(frame) : QList<Arrival>()) {
            if (arrival.at_wait == 0) {
                unpulled += arrival.bytes;
                continue;
            }
            arrival.at_wait += timed_waits;  // counted from this write on
            pending << arrival;
        }
        return size;
    }

private:
    QByteArray received;
    QList<Arrival> pending;
    int timed_waits = 0;
};
