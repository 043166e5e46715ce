// SPDX-License-Identifier: Apache-2.0
// The books of one link: which replies the PLC still owes. The protocol has
// no transaction number, so a reply that comes after its request gave up
// would be taken for the next request's answer; these books tell the link's
// bytes apart by order instead.
//
// When an owed reply can no longer come: the PLC answers one frame at a time,
// so it begins on a frame once the frame is out and the reply before it is
// done. From then on it is given a window: twice the reply timeout, or more
// when this link has shown slower replies (a quarter more than the slowest
// seen lately, at most four reply timeouts; it shrinks back slowly as
// replies come in time). Past its window a reply is no
// longer waited for, but it is remembered for as long again: if it still
// comes, it is recognised as late instead of being taken for an answer. A
// reply that never comes costs the next request to its station its answer
// once (that answer is taken for the late one); never a wrong answer.
#pragma once

#include <QtGlobal>

#include <deque>

namespace krelt {

class OwedReplies
{
public:
    // The frame of request `request` was written at `sent_ms`: the PLC owes
    // one reply of `expected` bytes to `command` at `station`.
    void owe(int expected, qint64 sent_ms, int request = 0, int station = -1, int command = -1);

    // What a credit settled, in order.
    struct Settled
    {
        int request = 0;
        int station = -1;
        int command = -1;
        bool lapsed = false;       // it was no longer waited for
        bool past_window = false;  // it came after its window
        qint64 lateness_ms = 0;    // from its frame going out to its last byte
    };

    // Credits bytes taken from the link at `now_ms`, in arrival order, to
    // the replies owed, oldest first; bytes before a reply's start character
    // are noise and count for none. Returns how many replies they completed.
    int credit(const char *bytes, int size, qint64 now_ms = 0, int reply_timeout_ms = 0);
    // The replies the last credit completed.
    const std::deque<Settled> &last_settled() const { return settled; }

    // How many of these next bytes finish a reply of which part was taken
    // before (the tail of an older reply); 0 when the oldest reply owed is
    // untouched or nothing is owed.
    int tail_length(const char *bytes, int size) const;

    // When the last reply still waited for can no longer come; 0 when none is.
    qint64 wait_deadline_ms(int reply_timeout_ms) const;

    // Replies whose window has passed by `now_ms` are no longer waited for;
    // those past their remembrance are forgotten.
    void lapse(qint64 now_ms, int reply_timeout_ms);

    // Whether the oldest reply owed is one no longer waited for, and whose
    // request it belongs to.
    bool oldest_lapsed() const { return !owed.empty() && owed.front().lapsed; }
    int oldest_request() const { return owed.empty() ? 0 : owed.front().request; }
    // Whether the whole reply in `bytes` would answer the oldest reply owed:
    // its head fits that one's station and command, and its length that
    // one's (or a refusal's, which is shorter).
    bool oldest_answered_by(const char *bytes, int size) const;
    // Forgets the oldest reply owed (it is known not to be coming as such).
    void forget_oldest();
    // A reply to `request` may have been taken for an earlier one's: its
    // own replies owed are waited for, but not remembered past their
    // window, so that one wrong guess cannot make another.
    void doubt_request(int request);

    // Nothing more can come: the connection is closed.
    void clear() { owed.clear(); }

    bool empty() const { return owed.empty(); }
    // Replies still waited for (not those past their window).
    int count() const;
    // How long this link's PLC has lately taken for a reply, at the most.
    qint64 slowest_reply_ms() const { return slowest_ms; }
    // How long a reply is waited for from when the PLC could begin on it.
    qint64 window_ms(int reply_timeout_ms) const;

private:
    struct Reply
    {
        int expected = 0;
        int taken = 0;
        qint64 sent_ms = 0;
        qint64 begins_ms = 0;  // when the PLC could begin on it
        int request = 0;
        int station = -1;
        int command = -1;
        bool lapsed = false;
        bool doubted = false;  // forgotten, not remembered, once its window has passed
        char head[4] = {};     // the station and command echo its reply must carry
    };

    // What `byte` is to the reply, taken as its next one.
    enum class Step { Noise, Taken, Completed, CutShort, OtherHead };
    static Step step(Reply &reply, char byte);
    void settle_oldest(qint64 now_ms, int reply_timeout_ms);

    std::deque<Reply> owed;
    std::deque<Settled> settled;
    qint64 slowest_ms = 0;
};

}  // namespace krelt
