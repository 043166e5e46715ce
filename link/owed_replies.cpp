#include "owed_replies.h"

#include "request_composer.h"

#include <algorithm>

namespace krelt {

void OwedReplies::owe(int expected)
{
    owed.push_back(Reply{qMax(1, expected), 0, unended});
}

bool OwedReplies::completes(const Reply &reply, char byte)
{
    const int taken = reply.taken + 1;
    return taken >= reply.expected || (taken >= reply_overhead && byte == frame_end);
}

int OwedReplies::completing_length(const Reply &reply, const char *bytes, int size)
{
    Reply counted = reply;
    for (int i = 0; i < size; ++i) {
        if (completes(counted, bytes[i]))
            return i + 1;
        ++counted.taken;
    }
    return 0;
}

int OwedReplies::credit(const char *bytes, int size)
{
    int completed = 0;
    int at = 0;
    while (at < size && !owed.empty()) {
        Reply &oldest = owed.front();
        const int used = completing_length(oldest, bytes + at, size - at);
        if (used == 0) {
            oldest.taken += size - at;
            break;
        }
        owed.pop_front();
        ++completed;
        at += used;
    }
    return completed;
}

int OwedReplies::tail_length(const char *bytes, int size) const
{
    if (owed.empty() || owed.front().taken == 0)
        return 0;
    const int used = completing_length(owed.front(), bytes, size);
    return used > 0 ? used : size;
}

void OwedReplies::attempt_ended(qint64 now_ms, int window_ms)
{
    for (Reply &reply : owed) {
        if (reply.lapses_at_ms == unended)
            reply.lapses_at_ms = now_ms + qMax(0, window_ms);
    }
}

void OwedReplies::drop_lapsed(qint64 now_ms)
{
    owed.erase(std::remove_if(owed.begin(), owed.end(),
                              [now_ms](const Reply &reply) {
                                  return reply.lapses_at_ms != unended && reply.lapses_at_ms <= now_ms;
                              }),
               owed.end());
}

qint64 OwedReplies::last_lapse_ms() const
{
    qint64 last = 0;
    for (const Reply &reply : owed)
        last = qMax(last, reply.lapses_at_ms);
    return last;
}

} // namespace krelt
