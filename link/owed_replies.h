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
// comes, its whole frame (head and length) is recognised as late instead of
// being taken for an answer. Where a frame could be the late reply of an
// earlier request as well as this one's, and the two requests' frames differ,
// the frame is not taken: a reply that never comes may cost the next request
// of the same head and length its answer once; never a wrong answer.
#pragma once

#include <QByteArray>
#include <QVarLengthArray>
#include <QtGlobal>

#include <deque>

namespace krelt {

class OwedReplies
{
public:
    // The frame of request `request` was written at `sent_ms`: the PLC owes
    // one reply of `expected` bytes to `command` at `station`.
    // `frame`: the request frame itself, so that a reply is known to answer
    // the same registers as another request of the same frame.
    void owe(int expected, qint64 sent_ms, int request = 0, int station = -1, int command = -1,
             const QByteArray &frame = QByteArray());

    // What a credit settled, in order.
    struct Settled
    {
        int request = 0;
        int station = -1;
        int command = -1;
        bool lapsed = false;       // it was no longer waited for
        bool past_window = false;  // it came after its window
        qint64 lateness_ms = 0;    // from its frame going out to its last byte
        // No other reply owed could have been this one: its lateness is known.
        bool proven = true;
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

    // Whether the oldest reply owed is one no longer waited for.
    bool oldest_lapsed() const { return !owed.empty() && owed.front().lapsed; }

    // The replies owed that the whole frame in `bytes` may be, oldest first:
    // its head fits their station and command, and its length their reply's
    // (or a refusal's, which carries no data). Every one of them is
    // remembered, also those no longer waited for.
    using Fits = QVarLengthArray<int, 8>;
    Fits fitting(const char *bytes, int size) const;
    // The longest reply owed whose station and command the head in `bytes`
    // fits; 0 when none does. A frame is taken up to that length at the most.
    int longest_fitting(const char *bytes, int size) const;
    // When the frame of the reply at `index` went out.
    qint64 sent_ms(int index) const { return owed[size_t(index)].sent_ms; }
    // Whether the reply at `index` is owed to a request of the frame `frame`.
    bool owed_to_frame(int index, const QByteArray &frame) const;
    // How much a settled reply's lateness is known.
    enum class Known {
        Proven,  // no other reply owed fits the frame: its lateness tells how slow the PLC is
        // A guess (among replies owed to one frame, the oldest; or a frame
        // that may be this request's answer as well, the earlier): the
        // window widens as for a late reply, so that the others, if they
        // come, come within it; but the PLC is not held to be late, nor is a
        // late reply reported
        Guessed,
        Unknown,  // tells nothing of the PLC
    };
    // The whole frame that fits the reply at `index` came at `now_ms`: that
    // reply is settled, and those before it are forgotten (the PLC answers in
    // order, so they are not coming).
    void settle(int index, qint64 now_ms, int reply_timeout_ms, Known known);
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
    // Whether a reply known to be the one it was (never a guess between
    // replies owed to one frame) came lately so late that it would widen the window.
    bool late_proven(int reply_timeout_ms) const;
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
        QByteArray frame;      // the request frame (shared with the request, not copied)
    };

    // What `byte` is to the reply, taken as its next one.
    enum class Step { Noise, Taken, Completed, CutShort, OtherHead };
    static Step step(Reply &reply, char byte);
    void settle_oldest(qint64 now_ms, int reply_timeout_ms, Known known);

    std::deque<Reply> owed;
    std::deque<Settled> settled;
    qint64 slowest_ms = 0;
    qint64 slowest_proven_ms = 0;  // the same, of proven replies only
};

}  // namespace krelt
