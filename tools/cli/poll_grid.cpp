// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/poll_grid.h"

#include <limits>

namespace krelt::cli {

NextPoll next_poll_after(qint64 elapsed_ms, int interval_ms, qint64 slot_done)
{
    NextPoll next;
    next.slot = slot_done + 1;
    if (interval_ms <= 0)
        return next;  // one poll after the other: no grid to fall behind
    // A grid point is passed when more than half an interval has gone since: a poll a little
    // late still runs, late.
    const qint64 since_half = qMax<qint64>(0, elapsed_ms - interval_ms / 2);
    const qint64 first_to_come = (since_half + interval_ms - 1) / interval_ms;
    if (first_to_come > next.slot) {
        next.missed = first_to_come - next.slot;
        next.slot = first_to_come;
    }
    next.wait_ms = qMax<qint64>(0, next.slot * interval_ms - elapsed_ms);
    return next;
}

PollGrid::PollGrid(std::function<void()> due)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, std::move(due));
}

qint64 PollGrid::schedule_next(int interval_ms)
{
    const NextPoll next = next_poll_after(clock.elapsed(), interval_ms, slot);
    slot = next.slot;
    timer.start(int(qMin<qint64>(next.wait_ms, std::numeric_limits<int>::max())));
    return next.missed;
}

}  // namespace krelt::cli
