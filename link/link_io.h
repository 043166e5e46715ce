// Small link helpers shared by the exchanges and the serial probe.
#pragma once

#include <QIODevice>
#include <QMutex>
#include <QWaitCondition>

namespace krelt {

// Sleeps by timed waits on a private condition that nothing signals, so a
// sleep lasts its full time and touches no event loop.
class TimedSleeper
{
public:
    TimedSleeper() { mutex.lock(); }
    ~TimedSleeper() { mutex.unlock(); }
    TimedSleeper(const TimedSleeper &) = delete;
    TimedSleeper &operator=(const TimedSleeper &) = delete;

    void sleep_ms(int ms) { condition.wait(&mutex, static_cast<unsigned long>(ms)); }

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

// Drops input left on the link by earlier exchanges (late or extra replies).
inline void discard_stale_input(QIODevice *link)
{
    if (bytes_arrived(link) != 0)
        link->readAll();
}

// Whether the device already holds a reply of `expected` bytes, so that it
// need not be asked to take more in (each such zero-time wait is a system
// call). With nothing expected, the link's bytes are to be taken in all the same.
inline bool holds_enough(QIODevice *link, qint64 expected)
{
    return expected > 0 && link->bytesAvailable() >= expected;
}

// Polls the link in 3 ms steps until `expected` bytes are there or the budget
// is spent. A pass in which no data arrived costs 6, one with too little data 3.
// The length is tested at the top of every pass, before any wait, so a reply
// that is already complete ends the poll at once. Returns the budget left.
inline int poll_for_reply(QIODevice *link, qint64 expected, int budget, TimedSleeper &sleeper)
{
    constexpr int step_ms = 3;
    while (budget > 0) {
        if (holds_enough(link, expected) || bytes_arrived(link) >= expected)
            break;
        if (!link->waitForReadyRead(step_ms))
            budget -= step_ms;
        if (link->bytesAvailable() >= expected)
            break;
        sleeper.sleep_ms(step_ms);
        budget -= step_ms;
    }
    return budget;
}

// Everything the link holds once the poll is over. A reply still short may
// have been completed during the last sleep: take those bytes in first.
// Later bytes stay in the link.
inline QByteArray collect_reply(QIODevice *link, qint64 expected)
{
    if (!holds_enough(link, expected))
        link->waitForReadyRead(0);
    return link->readAll();
}

} // namespace krelt
