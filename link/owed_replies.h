// SPDX-License-Identifier: Apache-2.0
// The books of one link: which replies the PLC still owes. The protocol has
// no transaction number, so a reply that comes after its request gave up
// would be taken for the next request's answer; these books tell the link's
// bytes apart by order instead.
#pragma once

#include <QtGlobal>

#include <deque>

namespace krelt {

class OwedReplies
{
public:
    // A frame was written: the PLC owes one reply of `expected` bytes.
    void owe(int expected);

    // Credits bytes taken from the link, in arrival order, to the replies
    // owed, oldest first; bytes before a reply's start character are noise
    // and count for none. Returns how many replies they completed.
    int credit(const char *bytes, int size);

    // How many of these next bytes finish a reply of which part was taken
    // before (the tail of an older reply); 0 when the oldest reply owed is
    // untouched or nothing is owed.
    int tail_length(const char *bytes, int size) const;

    // An attempt has ended at `now_ms`: what it leaves owed lapses `window_ms` later.
    void attempt_ended(qint64 now_ms, int window_ms);

    // Forgets the replies whose window has passed by `now_ms`.
    void drop_lapsed(qint64 now_ms);

    // Nothing more can come: the connection is closed.
    void clear() { owed.clear(); }

    bool empty() const { return owed.empty(); }
    int count() const { return int(owed.size()); }
    // When the last reply owed lapses; meaningful when none is left unended.
    qint64 last_lapse_ms() const;

private:
    struct Reply
    {
        int expected = 0;
        int taken = 0;
        qint64 lapses_at_ms = unended;
    };
    static constexpr qint64 unended = -1;

    // Whether `byte`, taken as the reply's next one, completes it.
    static bool completes(const Reply &reply, char byte);

    std::deque<Reply> owed;
};

} // namespace krelt
