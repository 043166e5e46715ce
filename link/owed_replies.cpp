// SPDX-License-Identifier: Apache-2.0
#include "link/owed_replies.h"

#include "protocol/hex_digits.h"
#include "protocol/reply_head.h"
#include "protocol/vocabulary.h"

#include <algorithm>
#include <cstring>

namespace krelt {

namespace {

// The window never falls below twice the reply timeout, so that a reply
// taking up to twice the timeout is never taken for another's answer, and
// never grows past four: a PLC slower than that is given up on.
constexpr int window_floor_timeouts = 2;
constexpr int window_cap_timeouts = 4;

}  // namespace

void OwedReplies::owe(int expected, qint64 sent_ms, int request, int station, int command, const QByteArray &frame)
{
    Reply reply;
    reply.expected = qMax(1, expected);
    reply.sent_ms = sent_ms;
    // Behind another reply owed, the PLC begins once that one is done (see settle_oldest).
    reply.begins_ms = sent_ms;
    reply.request = request;
    reply.station = station;
    reply.command = command;
    reply.frame = frame;
    if (station >= 0 && command >= 0) {
        put_hex(reply.head, quint32(station) & 0xFFu, 2);
        put_hex(reply.head + 2, quint32(command) & 0xFFu, 2);
    }
    owed.push_back(reply);
}

OwedReplies::Step OwedReplies::step(Reply &reply, char byte)
{
    if (reply.taken == 0) {
        if (byte != frame_start)
            return Step::Noise;  // between frames: a reply begins with its start character
    } else if (byte == frame_start) {
        return Step::CutShort;  // no reply holds a start character but its first
    } else if (reply.taken <= int(sizeof reply.head) && reply.head[0] != 0 && byte != reply.head[reply.taken - 1]) {
        // A frame of another station or command is no reply to this one.
        return Step::OtherHead;
    }
    // A reply is whole at its end character, at its own length or a
    // refusal's; a frame of any other length is some other request's.
    const int taken = reply.taken + 1;
    if (byte == frame_end && taken >= reply_overhead)
        return taken == reply.expected || taken == reply_overhead ? Step::Completed : Step::OtherHead;
    if (taken > qMax(reply.expected, reply_overhead))
        return Step::OtherHead;  // longer than any reply to it
    ++reply.taken;
    return Step::Taken;
}

qint64 OwedReplies::window_ms(int reply_timeout_ms) const
{
    const qint64 timeout = qMax(0, reply_timeout_ms);
    return qBound(window_floor_timeouts * timeout, slowest_ms + slowest_ms / 4, window_cap_timeouts * timeout);
}

bool OwedReplies::late_proven(int reply_timeout_ms) const
{
    return slowest_proven_ms + slowest_proven_ms / 4 > window_floor_timeouts * qint64(qMax(0, reply_timeout_ms));
}

void OwedReplies::settle_oldest(qint64 now_ms, int reply_timeout_ms, Known known)
{
    const bool proven = known == Known::Proven;
    const Reply done = owed.front();
    owed.pop_front();
    const bool past_window = now_ms > done.begins_ms + window_ms(reply_timeout_ms);
    settled.push_back(
        Settled{done.request, done.station, done.command, done.lapsed, past_window, now_ms - done.sent_ms, proven});

    // What this PLC takes: a reply later than the timeout widens the window
    // at once; each reply in time lets it shrink by a 32nd, so that a PLC
    // slow now and then keeps the window it needs. Only a reply known to be
    // this one tells: a guess between twins never widens the window.
    const qint64 took = now_ms - done.begins_ms;
    if (took > reply_timeout_ms) {
        if (known != Known::Unknown)
            slowest_ms = qMax(slowest_ms, took);
        if (proven)
            slowest_proven_ms = qMax(slowest_proven_ms, took);
    } else {
        slowest_ms -= (slowest_ms + 31) / 32;
        slowest_proven_ms -= (slowest_proven_ms + 31) / 32;
    }

    if (!owed.empty())
        owed.front().begins_ms = qMax(owed.front().begins_ms, now_ms);
}

int OwedReplies::credit(const char *bytes, int size, qint64 now_ms, int reply_timeout_ms)
{
    settled.clear();
    for (int i = 0; i < size && !owed.empty(); ++i) {
        switch (step(owed.front(), bytes[i])) {
        case Step::Noise:
        case Step::Taken: break;
        case Step::Completed: settle_oldest(now_ms, reply_timeout_ms, Known::Proven); break;
        case Step::CutShort:
            owed.pop_front();  // a new frame begins here: weigh it against the next reply owed
            --i;
            break;
        case Step::OtherHead: {
            // A reply no longer waited for may never come: the frame is
            // weighed, from its start, against the next reply owed. For a
            // reply still waited for, the frame's start was noise.
            Reply &oldest = owed.front();
            const int frame_begin = i - oldest.taken;
            oldest.taken = 0;
            if (oldest.lapsed) {
                owed.pop_front();
                i = frame_begin - 1;
            }
            break;
        }
        }
    }
    return int(settled.size());
}

int OwedReplies::tail_length(const char *bytes, int size) const
{
    if (owed.empty() || owed.front().taken == 0)
        return 0;
    Reply oldest = owed.front();
    for (int i = 0; i < size; ++i) {
        switch (step(oldest, bytes[i])) {
        case Step::Completed: return i + 1;
        case Step::CutShort:
        case Step::OtherHead:
        case Step::Noise: return i;  // not its tail after all
        case Step::Taken: break;
        }
    }
    return size;
}

qint64 OwedReplies::wait_deadline_ms(int reply_timeout_ms) const
{
    const qint64 window = window_ms(reply_timeout_ms);
    qint64 deadline = 0;
    for (const Reply &reply : owed) {
        if (!reply.lapsed)
            deadline = qMax(deadline, reply.begins_ms + window);
    }
    return deadline;
}

void OwedReplies::lapse(qint64 now_ms, int reply_timeout_ms)
{
    const qint64 window = window_ms(reply_timeout_ms);
    for (Reply &reply : owed) {
        if (reply.begins_ms + window <= now_ms)
            reply.lapsed = true;
    }
    owed.erase(std::remove_if(owed.begin(), owed.end(),
                              [&](const Reply &reply) {
                                  return (reply.lapsed && reply.doubted) || reply.begins_ms + 2 * window <= now_ms;
                              }),
               owed.end());
}

OwedReplies::Fits OwedReplies::fitting(const char *bytes, int size) const
{
    Fits fits;
    const bool refusal = size == reply_overhead && bytes[size - 1] == frame_end;
    for (size_t i = 0; i < owed.size(); ++i) {
        const Reply &reply = owed[i];
        if ((size == reply.expected || refusal) && reply.station >= 0
            && reply_head_fits(bytes, size, reply.station, reply.command))
            fits.append(int(i));
    }
    return fits;
}

int OwedReplies::longest_fitting(const char *bytes, int size) const
{
    int longest = 0;
    for (const Reply &reply : owed) {
        if (reply.station >= 0 && reply_head_fits(bytes, size, reply.station, reply.command))
            longest = qMax(longest, reply.expected);
    }
    return longest;
}

bool OwedReplies::owed_to_frame(int index, const QByteArray &frame) const
{
    return index >= 0 && size_t(index) < owed.size() && !frame.isEmpty() && owed[size_t(index)].frame == frame;
}

void OwedReplies::settle(int index, qint64 now_ms, int reply_timeout_ms, Known known)
{
    settled.clear();
    if (index < 0 || size_t(index) >= owed.size())
        return;
    owed.erase(owed.begin(), owed.begin() + index);
    settle_oldest(now_ms, reply_timeout_ms, known);
}

void OwedReplies::doubt_request(int request)
{
    for (Reply &reply : owed) {
        if (reply.request == request)
            reply.doubted = true;
    }
}

int OwedReplies::count() const
{
    return int(std::count_if(owed.begin(), owed.end(), [](const Reply &reply) { return !reply.lapsed; }));
}

}  // namespace krelt
