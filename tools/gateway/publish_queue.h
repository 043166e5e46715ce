// SPDX-License-Identifier: Apache-2.0
// The messages the link threads publish, handed to the MQTT client by one thread of its own, in
// the order they came: a link thread only appends to a list under a short lock, and never waits
// for the client library (whose own locks a busy connection holds for long).
#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace krelt::gateway {

struct OutgoingMessage
{
    QByteArray topic;  // UTF-8
    QByteArray payload;
    bool retained = false;
    int qos = 0;
};

class PublishQueue
{
public:
    // `send` runs in the queue's thread, one message at a time.
    explicit PublishQueue(std::function<void(const OutgoingMessage &)> send);
    ~PublishQueue();
    PublishQueue(const PublishQueue &) = delete;
    PublishQueue &operator=(const PublishQueue &) = delete;

    // From any thread; after stop() the message is sent at once, in the caller's thread.
    void push(OutgoingMessage message);
    // Sends what is queued, then ends the thread.
    void stop();

private:
    void run();

    std::function<void(const OutgoingMessage &)> send;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<OutgoingMessage> queue;
    bool stopping = false;
    bool stopped = false;
    std::thread thread;
};

}  // namespace krelt::gateway
