// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/publish_queue.h"

namespace krelt::gateway {

// Buffers outgoing messages and hands them to `send` from a thread of its own. push() and
// push_first() fill `queue`; run() empties it from the front while the queue is open and the
// window has room, and settled() gives that room back. The changing state is guarded by `lock`,
// which is released around `send`. `wake` rouses run(), and `drained` rouses a stop() waiting for
// the last messages to settle.
PublishQueue::PublishQueue(QueueLimits limits, std::function<bool(const OutgoingMessage &)> send)
    : limits(limits),
      send(std::move(send))
{
    thread = std::thread([this] { run(); });
}

PublishQueue::~PublishQueue()
{
    // The default deadline has already passed, so this does not wait for messages to settle; after
    // an earlier stop() it returns at once.
    stop();
}

void PublishQueue::push(OutgoingMessage message)
{
    std::lock_guard<std::mutex> locker(lock);
    if (stopping) {
        ++dropped;
        return;
    }
    bytes += message.size();
    queue.push_back(std::move(message));
    drop_past_limits();
    wake.notify_one();
}

void PublishQueue::push_first(OutgoingMessage message)
{
    std::lock_guard<std::mutex> locker(lock);
    if (stopping) {
        ++dropped;
        return;
    }
    bytes += message.size();
    queue.push_front(std::move(message));
    drop_past_limits();
    wake.notify_one();
}

// Under the lock. The window in flight counts as kept; the newest message stays even when it
// alone is past the bytes.
void PublishQueue::drop_past_limits()
{
    // With a limit of 100000 and 1000 in flight, the 99001st queued message makes the front one
    // go.
    while (queue.size() > 1 && (qint64(queue.size()) + in_flight > limits.messages || bytes > limits.bytes)) {
        bytes -= queue.front().size();
        queue.pop_front();
        ++dropped;
    }
}

void PublishQueue::clear()
{
    std::lock_guard<std::mutex> locker(lock);
    dropped += qint64(queue.size());
    queue.clear();
    bytes = 0;
}

void PublishQueue::set_open(bool now_open)
{
    std::lock_guard<std::mutex> locker(lock);
    open = now_open;
    wake.notify_one();
    // A closed queue also ends the wait in stop(), as nothing more can be handed on.
    drained.notify_all();
}

void PublishQueue::settled()
{
    std::lock_guard<std::mutex> locker(lock);
    // resync() may have lowered the count already, so a settlement arriving after it must not take
    // it below zero.
    if (in_flight > 0)
        --in_flight;
    if (resending > 0)
        --resending;
    wake.notify_one();
    drained.notify_all();
}

void PublishQueue::resync(qint64 held)
{
    std::lock_guard<std::mutex> locker(lock);
    // Only ever lowers the count: with 10 in flight, 7 held gives 7, and 12 held leaves 10.
    in_flight = qMin(in_flight, held);
    resending = in_flight;
    resend_until = std::chrono::steady_clock::now() + resend_limit;
    wake.notify_one();
    drained.notify_all();
}

bool PublishQueue::resending_now() const
{
    std::lock_guard<std::mutex> locker(lock);
    return resending > 0 && std::chrono::steady_clock::now() < resend_until;
}

void PublishQueue::stop(QDeadlineTimer deadline)
{
    {
        std::unique_lock<std::mutex> locker(lock);
        if (stopped)
            return;
        // `stopping` refuses new messages while run() still hands on the old ones; `stopped`, set
        // after the wait, ends run().
        stopping = true;
        wake.notify_one();
        const auto done = [this] { return !open || (queue.empty() && in_flight == 0); };
        // An endless deadline reports -1 ms remaining, which wait_for would take as already past.
        if (deadline.isForever())
            drained.wait(locker, done);
        else
            drained.wait_for(locker, std::chrono::milliseconds(deadline.remainingTime()), done);
        stopped = true;
        dropped += qint64(queue.size());
        queue.clear();
        bytes = 0;
        wake.notify_one();
    }
    // Joined outside the lock, since run() needs the lock to see `stopped` and return.
    thread.join();
}

QueueCounts PublishQueue::counts() const
{
    std::lock_guard<std::mutex> locker(lock);
    return QueueCounts{qint64(queue.size()), bytes, in_flight, dropped};
}

void PublishQueue::run()
{
    std::unique_lock<std::mutex> locker(lock);
    for (;;) {
        const auto ready = [this] {
            return stopped
                   || (open && !queue.empty() && in_flight < limits.window
                       && (resending == 0 || std::chrono::steady_clock::now() >= resend_until));
        };
        // Nothing notifies when the resend limit passes, so the wait itself must end then.
        if (resending > 0)
            wake.wait_until(locker, resend_until, ready);
        else
            wake.wait(locker, ready);
        if (stopped)
            return;
        if (!ready())
            continue;
        resending = 0;
        OutgoingMessage message = std::move(queue.front());
        queue.pop_front();
        bytes -= message.size();
        // Counted before `send`, because settled() may come from another thread before `send`
        // returns. A refused message gives its place back below.
        ++in_flight;
        locker.unlock();
        const bool taken = send(message);
        locker.lock();
        if (!taken && in_flight > 0)
            --in_flight;
        drained.notify_all();
    }
}

}  // namespace krelt::gateway
