// SPDX-License-Identifier: Apache-2.0
// When the polls of a poll or a tag poll start: on a grid of the interval, counted from the first.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace krelt::cli {

// After a poll, the next is due at the next point of the grid; a poll or a stall (a suspended
// process, a lost line) that ran past points of it (by more than half an interval) skips them:
// they are counted as missed, not made up in a burst.
struct NextPoll
{
    qint64 slot = 0;    // the grid point the next poll starts at (the first poll's is 0)
    qint64 missed = 0;  // grid points passed over
    qint64 wait_ms = 0;
};
NextPoll next_poll_after(qint64 elapsed_ms, int interval_ms, qint64 slot_done);

// The grid of one run: started with its first poll, it calls `due` at each next point.
class PollGrid
{
public:
    explicit PollGrid(std::function<void()> due);

    void start() { clock.start(); }  // the first poll starts now
    qint64 elapsed_ms() const { return clock.elapsed(); }
    // After a poll: `due` is called at the next point of the grid; returns the points missed.
    qint64 schedule_next(int interval_ms);
    void stop() { timer.stop(); }

private:
    QElapsedTimer clock;
    QTimer timer;
    qint64 slot = 0;  // of the poll in hand
};

}  // namespace krelt::cli
