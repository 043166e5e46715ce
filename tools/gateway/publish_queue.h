// SPDX-License-Identifier: Apache-2.0
// The messages the link threads publish, and the gateway's buffer while the broker is away: kept
// here in the order they came, at most `messages` of them with those in flight and `bytes` of
// topics and payloads of those not yet handed on (then the oldest go), and handed to the MQTT client by one thread of
// its own, only while the broker is there and only a `window` at a time. The client library is never given more than
// the window: it finds a message id by searching every message it holds, so that a long backlog in its hands slows each
// message down and, at its 65,535 ids, stops it altogether.
//
// A link thread only appends to a list under a short lock, and never waits for the client library
// (whose own locks a busy connection holds for long).
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>

#include <chrono>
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

    qint64 size() const { return topic.size() + payload.size(); }
};

struct QueueLimits
{
    qint64 messages = 100000;
    qint64 bytes = 64 << 20;
    int window = 1000;  // handed on and not yet settled
};

struct QueueCounts
{
    qint64 queued = 0;  // not handed on yet
    qint64 bytes = 0;
    qint64 in_flight = 0;  // handed on, not settled
    qint64 dropped = 0;    // the oldest, gone to make room
};

class PublishQueue
{
public:
    // `send` runs in the queue's thread, one message at a time; true when the client took the
    // message (it then owes one settled()), false when it refused it.
    PublishQueue(QueueLimits limits, std::function<bool(const OutgoingMessage &)> send);
    ~PublishQueue();
    PublishQueue(const PublishQueue &) = delete;
    PublishQueue &operator=(const PublishQueue &) = delete;

    // From any thread. After stop() a message is dropped.
    void push(OutgoingMessage message);
    // Ahead of everything queued: the gateway's "online" goes before the backlog.
    void push_first(OutgoingMessage message);
    // Drops every message not yet handed on (counted as dropped): a session's messages that mean
    // nothing on the next one.
    void clear();
    // Whether the broker is there: messages are handed on only while it is.
    void set_open(bool open);
    // The client finished with a message it took (delivered or failed): room in the window.
    void settled();
    // The client says how many of the messages it took it still holds (after a lost connection
    // some may have ended without a word): the window counts those, and nothing new is handed on
    // until they are settled (at most resend_limit): Paho sends them again on a new connection,
    // and a publish of ours written while it does so can go out torn (the broker then drops the
    // connection for a malformed packet).
    void resync(qint64 held);
    // Whether messages Paho sends again on a new connection are still unsettled (and within
    // resend_limit): nothing else of ours should be written to the broker until they are.
    bool resending_now() const;

    // Hands on what it can until everything is settled, the broker goes or `deadline` passes,
    // then ends the thread; what is left is dropped.
    void stop(QDeadlineTimer deadline = QDeadlineTimer(0));

    QueueCounts counts() const;

private:
    void run();
    void drop_past_limits();

    static constexpr std::chrono::seconds resend_limit{5};

    const QueueLimits limits;
    std::function<bool(const OutgoingMessage &)> send;
    mutable std::mutex lock;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<OutgoingMessage> queue;
    qint64 bytes = 0;
    qint64 in_flight = 0;
    qint64 dropped = 0;
    qint64 resending = 0;
    std::chrono::steady_clock::time_point resend_until;
    bool open = false;
    bool stopping = false;
    bool stopped = false;
    std::thread thread;
};

}  // namespace krelt::gateway
