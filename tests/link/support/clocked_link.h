// SPDX-License-Identifier: Apache-2.0
// A link whose far end is a script in time: each frame written may be
// answered with bytes that arrive at given moments of a clock that only the
// waits move. A wait of n ms moves the clock n ms on, or to the first arrival
// before that; nothing depends on how fast the machine running the test is.
// The exchange is given this clock for the books of owed replies and this
// link's waits for the rest of its poll passes.
#pragma once

#include "link/link_exchange.h"

#include <QIODevice>
#include <QList>

#include <algorithm>
#include <functional>

class ClockedLink : public QIODevice
{
public:
    struct Arrival
    {
        qint64 at_ms = 0;
        QByteArray bytes;
    };
    // Called for each frame written, at the clock's time of writing.
    std::function<QList<Arrival>(const QByteArray &frame, qint64 now_ms)> on_frame;
    QList<QByteArray> written;
    qint64 now_ms = 1000;

    ClockedLink() { open(QIODevice::ReadWrite | QIODevice::Unbuffered); }

    void attach(krelt::LinkExchange &exchange)
    {
        exchange.set_clock([this] { return now_ms; });
        exchange.set_input_wait([this](int ms) { return waitForReadyRead(ms); });
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return received.size() + QIODevice::bytesAvailable(); }
    bool waitForBytesWritten(int) override { return true; }
    bool waitForReadyRead(int msecs) override
    {
        if (deliver_due())
            return true;
        if (msecs <= 0)
            return false;
        qint64 next = now_ms + msecs;
        for (const Arrival &arrival : pending)
            next = std::min(next, arrival.at_ms);
        now_ms = std::max(now_ms, next);
        return deliver_due();
    }

protected:
    qint64 readData(char *data, qint64 max) override
    {
        const int n = int(qMin<qint64>(max, received.size()));
        memcpy(data, received.constData(), size_t(n));
        received.remove(0, n);
        return n;
    }
    qint64 writeData(const char *data, qint64 size) override
    {
        const QByteArray frame(data, int(size));
        written << frame;
        if (on_frame)
            pending += on_frame(frame, now_ms);
        return size;
    }

private:
    bool deliver_due()
    {
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Arrival &a, const Arrival &b) { return a.at_ms < b.at_ms; });
        bool any = false;
        while (!pending.isEmpty() && pending.first().at_ms <= now_ms) {
            received += pending.takeFirst().bytes;
            any = true;
        }
        return any;
    }

    QByteArray received;
    QList<Arrival> pending;
};
