// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/publish_queue.h"

namespace krelt::gateway {

PublishQueue::PublishQueue(std::function<void(const OutgoingMessage &)> send) : send(std::move(send))
{
    thread = std::thread([this] { run(); });
}

PublishQueue::~PublishQueue()
{
    stop();
}

void PublishQueue::push(OutgoingMessage message)
{
    {
        std::lock_guard<std::mutex> locker(lock);
        if (!stopped) {
            queue.push_back(std::move(message));
            wake.notify_one();
            return;
        }
    }
    send(message);
}

void PublishQueue::stop()
{
    {
        std::lock_guard<std::mutex> locker(lock);
        if (stopping)
            return;
        stopping = true;
        wake.notify_one();
    }
    thread.join();
}

void PublishQueue::run()
{
    std::deque<OutgoingMessage> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> locker(lock);
            wake.wait(locker, [this] { return stopping || !queue.empty(); });
            if (queue.empty() && stopping) {
                stopped = true;
                return;
            }
            batch.swap(queue);
        }
        for (const OutgoingMessage &message : batch)
            send(message);
        batch.clear();
    }
}

}  // namespace krelt::gateway
