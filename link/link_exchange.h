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

#include <utility>

namespace krelt {

enum LinkState : int {
    LinkIdle = 0,           // no exchange under way
    LinkSending = 1,        // a request frame is being sent
    LinkAwaitingReply = 2,  // the frame is out, its reply is awaited
};

class LinkExchange
{
public:
    // The owner keeps the link state and the time-out flag where hosts and
    // tests see them; the exchange sets them as it goes.
    LinkExchange(QIODevice &device, const QString &link_name, int &link_state, bool &timed_out);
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
    };

    // One attempt. On an idle link: waits out the replies still owed when
    // this is a request's first attempt, drops stale input, writes `frame`
    // and polls until `expected` reply bytes or a shorter complete frame are
    // in, or the budget is spent. Awaiting a reply, it writes nothing and
    // collects what the link holds. `decode` judges the reply unless it timed
    // out. Any other link state: StatusLinkBusy, the link untouched.
    template <typename Decode>
    int transfer(const QByteArray &frame, int expected, const Attempt &attempt, Decode decode)
    {
        if (!send_and_collect(frame, expected, attempt))
            return StatusLinkBusy;
        const int status = timed_out ? int(StatusReplyTimeout) : decode(reply);
        end_attempt(expected, attempt, status);
        return status;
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

private:
    bool send_and_collect(const QByteArray &frame, int expected, const Attempt &attempt);
    void end_attempt(int expected, const Attempt &attempt, int status);

    qint64 now_ms() const;
    bool write_frame(const QByteArray &frame);
    // The frame is out: its reply is owed from now.
    void owe(int expected, const Attempt &attempt);
    void wait_out_owed_replies(int reply_timeout_ms);
    void drop_stale_input();
    // Polls in 3 ms steps; returns the budget left.
    int poll_for_reply(int expected, int budget);
    // The rest of a poll pass, `ms` long: ends as soon as the reply is complete.
    void wait_rest_of_pass(int ms);
    // Takes the bytes the device holds, or first lets it take in what has
    // arrived; they go to the reply, or are dropped as the tail of an older one.
    void take_held();
    void take_arrived();
    void take(const char *bytes, int size);
    // Bytes read only to be dropped: they settle replies still owed.
    // `arrived_ms`: when they came, if not just now.
    void drop(const QByteArray &chunk, const char *why, qint64 arrived_ms = 0);
    // Noise before a reply's start: dropped, unless it ends in a reply
    // whose start character was damaged or lost.
    void take_noise(const char *bytes, int size);
    // The reply is complete: whether it answers this request, a request
    // given up on before it (then it is dropped, and false returned), or
    // nothing (a frame that fails the head checks settles no reply owed).
    bool settle_reply();
    void suspect_shift(qint64 lateness_ms, const char *seen);
    void count_settled();

    QIODevice &link;
    const QString link_name;
    int &link_state;
    bool &timed_out;

    OwedReplies books;
    std::function<qint64()> books_clock;
    TimedSleeper sleeper;
    InputWait input_wait;
    // A connection that is closed or gone owes nothing any more.
    QList<QMetaObject::Connection> link_closed;

    // The attempt under way.
    QByteArray reply;
    QByteArray noise;  // skipped before the reply's start, the last of it
    int attempt_station = 0;
    int attempt_command = 0;
    int reply_timeout = 0;
    bool reply_started = false;
    bool reply_finished = false;  // the reply is complete: its last byte was taken
    int attempt_expected = 0;
    int late_replies_dropped = 0;
    qint64 waited_ms = 0;
    QElapsedTimer attempt_clock;

    int late_replies_total = 0;
    int shifts_seen = 0;
    bool shift_warned = false;
    bool counts_changed = false;
    qint64 last_sent_ms = 0;
    qint64 listened_until_ms = 0;  // the last time input was taken as it came

    // The request under way.
    int request_serial = 0;
    bool in_request = false;
    int request_attempts = 1;
    int attempt_number = 0;
};

} // namespace krelt
