// SPDX-License-Identifier: Apache-2.0
// The transport of one link: writes request frames, drops stale input,
// polls for the reply, keeps the books of replies still owed and writes the
// trace. It knows frames and their expected reply lengths, not what they
// mean: framing and judging replies stay with the codec.
#pragma once

#include "framework/status.h"
#include "link/input_wait.h"
#include "link/link_io.h"
#include "link/owed_replies.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QVarLengthArray>

#include <functional>
#include <utility>

namespace krelt {

enum LinkState : int {
    LinkIdle = 0,           // no exchange under way
    LinkSending = 1,        // a request frame is being sent
    LinkAwaitingReply = 2,  // the frame is out, its reply is awaited
};

// Where an attempt stands, told to its owner as the attempt gets there: a
// host that looks at the owner from the device's signals meanwhile sees the
// link's state move with it.
enum class AttemptStage {
    Sending,   // the link is taken: replies still owed, stale input, then the frame's write
    FrameOut,  // the frame is written; its reply is awaited
    Polling,   // polling for the reply begins; it has not timed out yet
};

class LinkExchange
{
public:
    LinkExchange(QIODevice &device, const QString &link_name);
    ~LinkExchange();
    LinkExchange(const LinkExchange &) = delete;
    LinkExchange &operator=(const LinkExchange &) = delete;

    QIODevice &device() const { return link; }

    // What one attempt needs besides its frame: the settings as they stand
    // now, and for the trace the station and the command.
    struct Attempt
    {
        int send_delay_ms = 0;
        int reply_timeout_ms = 0;
        int station_no = 0;
        int command = 0;
        // The owner's link state as the attempt begins: idle, or awaiting
        // the reply to a frame sent before (then nothing is sent).
        int link_state = LinkIdle;
        // Told each stage as the attempt reaches it; none for a refused attempt.
        std::function<void(AttemptStage)> on_stage = nullptr;
    };

    // What one attempt did, for its owner to keep.
    struct Outcome
    {
        int status = StatusOk;
        // Refused: the link was neither idle nor awaiting a reply, and was
        // left untouched; nothing below but `link_state` says anything then.
        bool link_busy = false;
        // The link's state after the attempt: idle, or as it was when refused.
        int link_state = LinkIdle;
        bool timed_out = false;        // no complete reply within the reply timeout
        int bytes_taken = 0;           // the reply's bytes, as judged
        qint64 elapsed_ms = 0;         // from the write (or the start of collecting) to the end
        qint64 owed_wait_ms = 0;       // spent waiting out replies still owed, before the write
        int late_replies_dropped = 0;  // late replies to earlier requests dropped on the way
    };

    // One attempt. On an idle link: waits out the replies still owed when
    // this is a request's first attempt, drops stale input, writes `frame`
    // and polls until this request's answer is in (a whole frame, up to its
    // end character), or the budget is spent. Frames that are not its answer
    // (late replies to earlier requests, noise, another station's) are
    // dropped on the way. Awaiting a reply, it writes nothing and collects
    // what the link holds. `decode` judges the reply; given no bytes, it
    // gives its status for a reply that does not answer the request (a frame
    // that may be another request's is not taken). A time-out when nothing
    // came. Any other link state: StatusLinkBusy, the link untouched.
    // The link state is the attempt's own (`Attempt::link_state`): what the
    // owner keeps of it comes back in the outcome.
    template <typename Decode>
    Outcome transfer(const QByteArray &frame, int expected, const Attempt &attempt, Decode decode)
    {
        if (!send_and_collect(frame, expected, attempt))
            return busy_outcome(attempt);
        int status = StatusReplyTimeout;
        switch (verdict()) {
        case Verdict::Judge: status = decode(reply); break;
        case Verdict::NotTaken: status = decode(QByteArray()); break;
        case Verdict::TimedOut: break;
        }
        return end_attempt(expected, attempt, status);
    }

    // Writes the probe frame of a serial line (the attempt's command at its
    // station) and gives the line a short time, paced by its character time, to answer;
    // reads nothing back. Its reply is owed like any other.
    void probe(const QByteArray &frame, int expected, const Attempt &attempt, float character_time);

    // Marks the attempts of one request: only before the first of them are
    // the replies still owed waited out. Attempts made outside such a scope
    // are each a request of their own.
    class Request
    {
    public:
        Request(LinkExchange &exchange, int attempts);
        ~Request();
        Request(const Request &) = delete;
        Request &operator=(const Request &) = delete;

    private:
        LinkExchange &exchange;
    };

    int replies_owed() const { return books.count(); }
    // Late replies dropped so far, and the times the link showed that an
    // answer may have carried another request's data: a whole reply when
    // none was owed, or a reply later than the driver waits for one.
    int late_replies() const { return late_replies_total; }
    int shifts_suspected() const { return shifts_seen; }
    // Whether either count changed since the last call.
    bool take_counts_changed() { return std::exchange(counts_changed, false); }

    // For links without a descriptor: how the rest of a poll pass waits for
    // input (a test's scripted link counts these waits).
    void set_input_wait(InputWait wait) { input_wait = std::move(wait); }
    // The clock of the books' windows, in milliseconds (a test's scripted
    // link keeps time of its own); by default one that never jumps.
    void set_clock(std::function<qint64()> clock) { books_clock = std::move(clock); }

    // A descriptor the host makes readable to end the request under way
    // (a pipe its signal handler writes to), or -1. Once it is readable,
    // every wait ends at once or within stop_check_ms, the attempt counts
    // as timed out, and stop_asked() tells the request to make no more.
    void set_stop_descriptor(int descriptor) { stop_descriptor = descriptor; }
    bool stop_asked() const;

private:
    // What the attempt's answer is made of: the reply as collected (or the
    // last frame that was plainly not this request's answer), no frame taken
    // (one came that may be another request's), or nothing in time.
    enum class Verdict { Judge, NotTaken, TimedOut };
    Verdict verdict();
    // What a whole frame is to this attempt.
    enum class Frame { Answer, Dropped };
    Frame judge_frame();
    bool send_and_collect(const QByteArray &frame, int expected, const Attempt &attempt);
    void start_attempt(int expected, const Attempt &attempt);
    // Waits out what is owed, drops stale input and writes the frame.
    void send(const QByteArray &frame, int expected, const Attempt &attempt);
    static void tell(const Attempt &attempt, AttemptStage stage);
    Outcome end_attempt(int expected, const Attempt &attempt, int status);
    static Outcome busy_outcome(const Attempt &attempt);
    void trace_attempt(const Outcome &outcome, int expected, const Attempt &attempt) const;

    qint64 now_ms() const;
    // Sleeps `ms`, or less when the host asks the request to stop.
    void pause_ms(int ms);
    bool write_frame(const QByteArray &frame);
    // The frame is out: its reply is owed from now.
    void owe(int expected, const Attempt &attempt);
    void wait_out_owed_replies(int reply_timeout_ms);
    void drop_stale_input();
    // The same for what the device already holds, without a look at the line.
    void drop_held_input();
    // Polls in 3 ms steps; returns the budget left.
    int poll_for_reply(int expected, int budget);
    // The rest of a poll pass, `ms` long: ends as soon as the reply is complete.
    void wait_rest_of_pass(int ms);
    // Takes the bytes the device holds, or first lets it take in what has
    // arrived; they go to the reply, or are dropped as the tail of an older one.
    void take_held();
    void take_arrived();
    void take(const char *bytes, int size);
    // Before the reply has started: drops the tail of an earlier reply and
    // the noise before a start character; returns where the reply starts.
    int skip_to_reply_start(const char *bytes, int size);
    // Adds `bytes` from `at` to the reply, up to where it is complete (then
    // it is finished); returns where what it took ends.
    int take_into_reply(const char *bytes, int at, int size);
    // The bytes that follow a complete reply.
    void take_after_reply(const char *bytes, int size);
    // Bytes read only to be dropped: they settle replies still owed.
    // `arrived_ms`: when they came, if not just now.
    void drop(const QByteArray &chunk, const char *why, qint64 arrived_ms = 0);
    // Noise before a reply's start: dropped, unless it ends in a reply
    // whose start character was damaged or lost.
    void take_noise(const char *bytes, int size);
    // The frame in `reply` is taken as this request's answer.
    void note_answer();
    // Whether the frame in `reply` may be a copy of the answer before (its
    // bytes, to a request of another frame); if so it is held, not taken.
    bool hold_if_copy();
    // How long the line is listened to after a frame that may be a copy.
    qint64 copy_listen_ms() const;
    // The frame in `reply` is whole: starts over for the next one.
    void restart_reply();
    // The longest a frame whose head is in `reply` can be.
    int frame_limit();
    // Settles the oldest reply owed that `frame` fits (the PLC answers in
    // order); `known`: how sure that is (proven when a frame after it showed
    // it was that one).
    // `came_ms`: when the frame came, if not just now.
    void settle_fitting(const QByteArray &frame, OwedReplies::Known known, qint64 came_ms = 0);
    // Evidence that an answer may have carried another request's data: the
    // line is drained before the next frame goes out.
    void suspect_shift(qint64 lateness_ms, const char *seen);
    void warn_once(qint64 lateness_ms, const QString &what);
    // Before the next frame: drops what comes until the line has been quiet
    // for the lateness seen.
    void drain_until_quiet();
    void count_settled();

    QIODevice &link;
    const QString link_name;
    bool direct_socket = false;  // a socket with no proxy between it and its peer, as of its connection

    OwedReplies books;
    std::function<qint64()> books_clock;
    TimedSleeper sleeper;
    InputWait input_wait;
    int stop_descriptor = -1;
    // A connection that is closed or gone owes nothing any more.
    QList<QMetaObject::Connection> link_closed;

    // The attempt under way.
    QByteArray reply;
    QByteArray noise;          // skipped before the reply's start, the last of it
    QByteArray attempt_frame;  // the request frame written, if any
    QByteArray bad_frame;      // the last frame plainly not this request's answer
    QByteArray doubtful;       // a frame that may be this request's answer or an earlier one's
    qint64 doubtful_ms = 0;    // when it came
    // A frame of the same bytes as the answer before, to another frame: a
    // copy of that reply, or this request's answer with the same values.
    // Held while the line is listened to for another frame until
    // `copy_held_until`: if none comes, it is the answer.
    QByteArray copy_held;
    qint64 copy_held_until = 0;
    qint64 copy_held_at = 0;      // when the frame held came
    bool answer_doubted = false;  // a second frame for this request came with its answer
    int reply_limit = 0;          // the longest the frame in `reply` can be; 0 until its head is in
    const char *not_taken_why = nullptr;
    int attempt_station = 0;
    int attempt_command = 0;
    int reply_timeout = 0;
    bool reply_started = false;
    bool reply_finished = false;  // the reply is complete: its last byte was taken
    bool reply_timed_out = false;
    int attempt_expected = 0;
    int late_replies_dropped = 0;
    qint64 waited_ms = 0;
    QElapsedTimer attempt_clock;

    int late_replies_total = 0;
    int shifts_seen = 0;
    bool shift_warned = false;
    qint64 quiet_wanted_ms = 0;  // evidence of a shift: how long the line must be quiet before the next frame
    // The last frame taken as an answer (a copy: `reply` is written over),
    // and the request frame it answered.
    QVarLengthArray<char, 64> last_answer;
    QByteArray last_answer_frame;
    qint64 last_answer_ms = 0;  // how long after its frame went out it came
    bool counts_changed = false;
    qint64 last_sent_ms = 0;
    qint64 listened_until_ms = 0;  // the last time input was taken as it came

    // The request under way.
    int request_serial = 0;
    bool in_request = false;
    int request_attempts = 1;
    int attempt_number = 0;
};

}  // namespace krelt
