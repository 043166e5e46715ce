// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/pacer.h"

#include <QSocketNotifier>

#include <cmath>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace krelt::sim {

// A timerfd wakes the event loop to the microsecond; a QTimer counts whole milliseconds, which is
// more than ten characters at 115200 baud.
Pacer::Pacer(double character_ns, QObject *parent) : QObject(parent), character_ns(character_ns)
{
    if (!on())
        return;
    timer_fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_fd < 0)
        qFatal("krelt-sim: no timer for pacing");
    notifier = new QSocketNotifier(timer_fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &Pacer::on_timer);
}

Pacer::~Pacer()
{
    if (timer_fd >= 0) {
        delete notifier;
        ::close(timer_fd);
    }
}

qint64 Pacer::now_ns()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void Pacer::begin()
{
    next_due_ns = std::max(next_due_ns, double(now_ns()) + character_ns);
    started = false;
}

int Pacer::take(int remaining)
{
    double now = double(now_ns());
    const double last_due = next_due_ns + (remaining - 1) * character_ns;
    if (last_due - now <= spin_ns) {
        // The rest is due shortly: wait for the last character to the microsecond, as a wake-up
        // may come late by as much, and send the rest with it.
        while (now < last_due)
            now = double(now_ns());
        next_due_ns = last_due + character_ns;
        started = true;
        return remaining;
    }
    int count = 0;
    if (now >= next_due_ns)
        count = int(1 + std::floor((now - next_due_ns) / character_ns));  // fewer than remaining
    next_due_ns += count * character_ns;
    started = started || count > 0;
    // The first character of a piece starts the reply for the host: it goes out alone, on time.
    const double wake = started ? std::max(next_due_ns, now + burst_ns) : next_due_ns;
    arm(std::min(last_due - spin_ns, wake));
    return count;
}

void Pacer::arm(double at_ns)
{
    const qint64 at = qint64(std::ceil(at_ns));
    itimerspec when{};
    when.it_value.tv_sec = at / 1'000'000'000;
    when.it_value.tv_nsec = at % 1'000'000'000;
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1;  // zero would disarm the timer
    ::timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &when, nullptr);
    armed = true;
}

void Pacer::on_timer()
{
    quint64 expirations = 0;
    if (::read(timer_fd, &expirations, sizeof expirations) != sizeof expirations)
        return;  // spurious wake-up: the timer has not expired
    armed = false;
    emit due();
}

}  // namespace krelt::sim
