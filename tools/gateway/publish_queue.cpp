// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/publish_queue.h"

namespace krelt::gateway {

PublishQueue::PublishQueue(std::function<void(const OutgoingMessage &)> send) : send_(std::move(send))
{
    thread_ = std::thread([this] { run(); });
}

PublishQueue::~PublishQueue()
{
    stop();
}

void PublishQueue::push(OutgoingMessage message)
{
    {
        std::lock_guard<std::mutex> locker(lock_);
        if (!stopped_) {
            queue_.push_back(std::move(message));
            wake_.notify_one();
            return;
        }
    }
    send_(message);
}

void PublishQueue::stop()
{
    {
        std::lock_guard<std::mutex> locker(lock_);
        if (stopping_)
            return;
        stopping_ = true;
        wake_.notify_one();
    }
    thread_.join();
}

void PublishQueue::run()
{
    std::deque<OutgoingMessage> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> locker(lock_);
            wake_.wait(locker, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty() && stopping_) {
                stopped_ = true;
                return;
            }
            batch.swap(queue_);
        }
        for (const OutgoingMessage &message : batch)
            send_(message);
        batch.clear();
    }
}

}  // namespace krelt::gateway
