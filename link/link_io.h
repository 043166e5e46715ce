// SPDX-License-Identifier: Apache-2.0
// Small link helpers of the link exchange.
#pragma once

#include <QIODevice>
#include <QMutex>
#include <QWaitCondition>

namespace krelt {

// Sleeps by timed waits on a private condition that nothing signals, so a
// sleep lasts its full time and touches no event loop. The mutex is held
// only while sleeping, so one sleeper serves whatever thread runs the link.
class TimedSleeper
{
public:
    void sleep_ms(int ms)
    {
        QMutexLocker hold(&mutex);
        condition.wait(&mutex, static_cast<unsigned long>(ms));
    }

private:
    QMutex mutex;
    QWaitCondition condition;
};

// A Qt 5 device sees received bytes only through its event loop or a
// waitFor... call: let it take in what has arrived, then count.
inline qint64 bytes_arrived(QIODevice *link)
{
    link->waitForReadyRead(0);
    return link->bytesAvailable();
}

// A Qt 5 device sends what write() buffered only through its event loop or a
// waitFor... call: hand it to the line now, without waiting.
inline void push_out(QIODevice *link)
{
    link->waitForBytesWritten(0);
}

}  // namespace krelt
