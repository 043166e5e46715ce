// SPDX-License-Identifier: Apache-2.0
#include "link/owed_replies.h"

#include "protocol/vocabulary.h"

#include <algorithm>

namespace krelt {

void OwedReplies::owe(int expected)
{
    owed.push_back(Reply{qMax(1, expected), 0, unended});
}

bool OwedReplies::completes(const Reply &reply, char byte)
{
    return ends_reply(reply.taken + 1, byte, reply.expected);
}

int OwedReplies::credit(const char *bytes, int size)
{
    int completed = 0;
    for (int i = 0; i < size && !owed.empty(); ++i) {
        Reply &oldest = owed.front();
        if (oldest.taken == 0 && bytes[i] != frame_start)
            continue;  // noise between frames: a reply begins with its start character
        if (completes(oldest, bytes[i])) {
            owed.pop_front();
            ++completed;
        } else {
            ++oldest.taken;
        }
    }
    return completed;
}

int OwedReplies::tail_length(const char *bytes, int size) const
{
    if (owed.empty() || owed.front().taken == 0)
        return 0;
    Reply oldest = owed.front();
    for (int i = 0; i < size; ++i) {
        if (completes(oldest, bytes[i]))
            return i + 1;
        ++oldest.taken;
    }
    return size;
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
