// SPDX-License-Identifier: Apache-2.0
#include "link/link_exchange.h"

#include "link/character_time.h"
#include "link/link_log.h"
#include "protocol/frame_notation.h"
#include "protocol/reply_decoder.h"
#include "protocol/reply_head.h"
#include "protocol/request_composer.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QSerialPort>
#include <QTime>

#include <climits>
#include <cstring>

namespace krelt {

namespace {

constexpr int write_wait_ms = 100;
constexpr int first_reply_wait_ms = 10;
constexpr int poll_step_ms = 3;
// The longest a wait lasts without looking whether the host asked the request to stop.
constexpr int stop_check_ms = 50;
// Room the reply keeps from one attempt to the next: more than most replies take.
constexpr int reply_reserve = 512;
// Bytes taken from the device at a time.
constexpr int take_piece_size = 4096;
// Noise kept to find a reply whose start character was lost: more than any reply.
constexpr int noise_kept = 2048;


QString upper_hex(uint value, int digits)
{
    return QString::number(value, 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

QString time_stamp()
{
    return trace_time_stamp();
}

// Whether `chunk` holds a whole frame: a start character, then at least a
// refusal's length up to an end character.
bool holds_whole_frame(const QByteArray &chunk)
{
    const int start = chunk.indexOf(frame_start);
    return start >= 0 && chunk.indexOf(frame_end, start + reply_overhead - 1) >= 0;
}

// A reply timeout that would have let this reply come in its own attempt:
// the lateness and a tenth more, rounded up to 10 ms.
qint64 timeout_covering(qint64 lateness_ms)
{
    const qint64 wanted = lateness_ms + lateness_ms / 10;
    return (wanted + 9) / 10 * 10;
}

}  // namespace

LinkExchange::LinkExchange(QIODevice &device, const QString &link_name) : link(device), link_name(link_name)
{
    reply.reserve(reply_reserve);
    const auto forget_owed = [this] { books.clear(); };
    link_closed << QObject::connect(&link, &QIODevice::aboutToClose, forget_owed)
                << QObject::connect(&link, &QIODevice::readChannelFinished, forget_owed);
    direct_socket = connects_directly(link);
    if (auto *socket = qobject_cast<QAbstractSocket *>(&link)) {
        link_closed << QObject::connect(socket, &QAbstractSocket::disconnected, forget_owed)
                    << QObject::connect(socket, &QAbstractSocket::connected,
                                        [this] { direct_socket = connects_directly(link); });
    }
    if (auto *port = qobject_cast<QSerialPort *>(&link)) {
        // The adapter was unplugged or the line's far end is gone.
        link_closed << QObject::connect(port, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError e) {
            if (e == QSerialPort::ResourceError)
                books.clear();
        });
    }
}

LinkExchange::~LinkExchange()
{
    for (const QMetaObject::Connection &connection : link_closed)
        QObject::disconnect(connection);
}

LinkExchange::Request::Request(LinkExchange &exchange, int attempts) : exchange(exchange)
{
    exchange.in_request = true;
    exchange.request_attempts = qMax(1, attempts);
    exchange.attempt_number = 0;
}

LinkExchange::Request::~Request()
{
    exchange.in_request = false;
}

// Milliseconds on a clock that never jumps, for the windows of replies owed.
qint64 LinkExchange::now_ms() const
{
    return books_clock ? books_clock() : QDeadlineTimer::current().deadline();
}

bool LinkExchange::stop_asked() const
{
    return stop_descriptor >= 0 && wait_readable(stop_descriptor, 0);
}

void LinkExchange::pause_ms(int ms)
{
    if (stop_descriptor >= 0)
        wait_readable(stop_descriptor, qint64(ms) * 1000);  // ends when the host asks the request to stop
    else
        sleeper.sleep_ms(ms);
}

bool LinkExchange::send_and_collect(const QByteArray &frame, int expected, const Attempt &attempt)
{
    start_attempt(expected, attempt);
    if (attempt.send_delay_ms > 0)
        pause_ms(attempt.send_delay_ms);

    switch (attempt.link_state) {
    case LinkIdle: send(frame, expected, attempt); break;
    case LinkAwaitingReply: attempt_clock.start(); break;  // collect and judge what the link holds; send nothing
    default: qDebug("%s", link_busy_line); return false;
    }

    reply_timed_out = false;
    tell(attempt, AttemptStage::Polling);
    const int budget = poll_for_reply(expected, attempt.reply_timeout_ms);
    if (budget <= 0 && !reply_finished && !reply_complete(reply, expected))
        reply_timed_out = true;
    return true;
}

void LinkExchange::start_attempt(int expected, const Attempt &attempt)
{
    if (!in_request) {
        request_attempts = 1;
        attempt_number = 0;
    }
    ++attempt_number;
    if (attempt_number == 1)
        ++request_serial;
    reply.resize(0);  // keeps the room reserved for it
    // Most attempts leave these empty: nothing to clear then.
    if (!noise.isEmpty())
        noise.resize(0);
    reply_started = false;
    reply_finished = false;
    reply_limit = 0;
    if (!attempt_frame.isNull())
        attempt_frame = QByteArray();
    if (!bad_frame.isEmpty())
        bad_frame.resize(0);
    if (!doubtful.isEmpty())
        doubtful.resize(0);
    if (!copy_held.isEmpty())
        copy_held.resize(0);
    answer_doubted = false;
    not_taken_why = nullptr;
    late_replies_dropped = 0;
    waited_ms = 0;
    attempt_expected = expected;
    attempt_station = attempt.station_no;
    attempt_command = attempt.command;
    reply_timeout = attempt.reply_timeout_ms;
}

void LinkExchange::send(const QByteArray &frame, int expected, const Attempt &attempt)
{
    tell(attempt, AttemptStage::Sending);
    // A reply owed to an earlier request must not be taken for this
    // one's answer. A retry waits for nothing: its request's earlier
    // replies carry the same data.
    attempt_frame = frame;
    drain_until_quiet();
    if (attempt_number == 1)
        wait_out_owed_replies(attempt.reply_timeout_ms);
    // Stale input is dropped before the reply is owed. A socket that reads
    // while it sends holds, once the frame is out, only what came before it.
    const bool reads_first = reads_before_sending(link, direct_socket);
    if (!reads_first)
        drop_stale_input();
    attempt_clock.start();
    const bool written = write_frame(frame);  // a frame that never went out is owed no reply
    const bool sent = link.waitForBytesWritten(write_wait_ms);
    if (reads_first)
        sent ? drop_held_input() : drop_stale_input();
    if (written)
        owe(expected, attempt);
    tell(attempt, AttemptStage::FrameOut);
    link.waitForReadyRead(first_reply_wait_ms);
}

void LinkExchange::tell(const Attempt &attempt, AttemptStage stage)
{
    if (attempt.on_stage)
        attempt.on_stage(stage);
}

void LinkExchange::owe(int expected, const Attempt &attempt)
{
    last_sent_ms = now_ms();
    books.owe(expected, last_sent_ms, request_serial, attempt.station_no, attempt.command, attempt_frame);
}

LinkExchange::Outcome LinkExchange::end_attempt(int expected, const Attempt &attempt, int status)
{
    // A reply cut short counts in the books all the same: its tail is known
    // when it comes. A frame of another head changes nothing in them.
    if (reply_started && !reply_finished
        && reply_head_fits(reply.constData(), reply.size(), attempt_station, attempt_command))
        books.credit(reply.constData(), reply.size(), now_ms(), reply_timeout);
    Outcome outcome;
    outcome.status = status;
    outcome.link_state = LinkIdle;
    outcome.timed_out = reply_timed_out;
    outcome.bytes_taken = reply.size();
    outcome.elapsed_ms = attempt_clock.elapsed();
    outcome.owed_wait_ms = waited_ms;
    outcome.late_replies_dropped = late_replies_dropped;
    if (exchange_log().isDebugEnabled())
        trace_attempt(outcome, expected, attempt);
    return outcome;
}

LinkExchange::Outcome LinkExchange::busy_outcome(const Attempt &attempt)
{
    Outcome outcome;
    outcome.status = StatusLinkBusy;
    outcome.link_busy = true;
    outcome.link_state = attempt.link_state;
    return outcome;
}

void LinkExchange::trace_attempt(const Outcome &outcome, int expected, const Attempt &attempt) const
{
    const int status = outcome.status;
    QString text;
    if (status == StatusOk)
        text = QStringLiteral("ok");
    else if (status == StatusReplyTimeout)
        text = QStringLiteral("status 0x%1 (no complete reply, %2 of %3 bytes)")
                   .arg(upper_hex(uint(status), 8))
                   .arg(outcome.bytes_taken)
                   .arg(expected);
    else
        text = QStringLiteral("status 0x%1 (%2)")
                   .arg(upper_hex(uint(status), 8))
                   .arg(not_taken_why ? QLatin1String(not_taken_why)
                                      : refusal_reason(reply, attempt.station_no, attempt.command));
    QString line = QStringLiteral("%1 station %2 command %3 attempt %4 of %5: %6 after %7 ms")
                       .arg(link_name)
                       .arg(attempt.station_no)
                       .arg(upper_hex(uint(attempt.command), 2))
                       .arg(attempt_number)
                       .arg(request_attempts)
                       .arg(text)
                       .arg(outcome.elapsed_ms);
    if (outcome.owed_wait_ms > 0)
        line += QStringLiteral(", waited %1 ms for replies still owed").arg(outcome.owed_wait_ms);
    if (outcome.late_replies_dropped > 0)
        line += QStringLiteral(", %1 late %2 dropped")
                    .arg(outcome.late_replies_dropped)
                    .arg(outcome.late_replies_dropped == 1 ? QStringLiteral("reply") : QStringLiteral("replies"));
    qCDebug(exchange_log).noquote() << line;
}

void LinkExchange::probe(const QByteArray &frame, int expected, const Attempt &attempt, float character_time)
{
    reply_timeout = attempt.reply_timeout_ms;
    attempt_frame = frame;
    drop_stale_input();
    ++request_serial;
    if (write_frame(frame))
        owe(expected, attempt);
    push_out(&link);

    sleeper.sleep_ms(int(character_time * float(frame.size()) + 1.0f));
    sleeper.sleep_ms(int(character_time * 10.0f + 1.0f));
    constexpr qint64 reply_threshold = 9;
    if (bytes_arrived(&link) <= reply_threshold) {
        for (int i = 0; i < 100; ++i) {
            sleeper.sleep_ms(1);
            if (bytes_arrived(&link) > reply_threshold)
                break;
        }
    }
    // Owed like any reply: a PLC slow to answer the probe would otherwise
    // have its answer taken for the first request's. A line without station
    // 1 never answers it, and its first request waits out the window once.
    listened_until_ms = now_ms();
}

bool LinkExchange::write_frame(const QByteArray &frame)
{
    qCDebug(frames_log).noquote() << time_stamp() << link_name << "tx" << frame_notation(frame);
    const qint64 written = link.write(frame.constData(), frame.size());
    trace_wire(link_name, WireEvent::Written, frame.constData(), written);
    return written == frame.size();
}

void LinkExchange::wait_out_owed_replies(int reply_timeout_ms)
{
    if (books.empty())  // the usual case: no clock to read
        return;
    books.lapse(now_ms(), reply_timeout_ms);
    if (books.wait_deadline_ms(reply_timeout_ms) == 0)
        return;

    // Each reply owed is waited for until its window has passed; a reply
    // that comes lets the PLC begin on the next, whose window then runs
    // from there. Noise that keeps coming makes no window longer.
    const qint64 began = now_ms();
    for (;;) {
        if (bytes_arrived(&link) > 0)
            drop(read_all_dropped(link, link_name), "late");
        const qint64 now = now_ms();
        books.lapse(now, reply_timeout_ms);
        const qint64 deadline = books.wait_deadline_ms(reply_timeout_ms);
        if (deadline == 0 || now >= deadline || stop_asked())
            break;
        const int left = int(qMin<qint64>(deadline - now, stop_descriptor >= 0 ? stop_check_ms : poll_step_ms * 100));
        // A device that cannot wait returns at once: sleep instead of spinning.
        if (!link.waitForReadyRead(left) && now_ms() - now < left)
            sleeper.sleep_ms(1);
    }
    waited_ms = now_ms() - began;
    listened_until_ms = now_ms();
}

void LinkExchange::drop_stale_input()
{
    // Nobody listened since the last exchange: these bytes came at some
    // time after it, which is all that can be said of how late they are.
    if (bytes_arrived(&link) != 0)
        drop(read_all_dropped(link, link_name), "stale", listened_until_ms);
}

void LinkExchange::drop_held_input()
{
    if (link.bytesAvailable() > 0)
        drop(link.readAll(), "stale", listened_until_ms);
}

void LinkExchange::drop(const QByteArray &chunk, const char *why, qint64 arrived_ms)
{
    if (chunk.isEmpty())
        return;
    const bool none_owed = books.empty();
    books.credit(chunk.constData(), chunk.size(), arrived_ms > 0 ? arrived_ms : now_ms(), reply_timeout);
    count_settled();
    qCDebug(frames_log).noquote() << time_stamp() << link_name << "drop" << frame_notation(chunk)
                                  << QStringLiteral("(%1)").arg(QLatin1String(why));
    // Input that lay unread came at some time before now: at most this late.
    if (none_owed && holds_whole_frame(chunk))
        suspect_shift(last_sent_ms > 0 ? now_ms() - last_sent_ms : -1, "a whole reply came when none was owed");
}

void LinkExchange::count_settled()
{
    for (const OwedReplies::Settled &settled : books.last_settled()) {
        ++late_replies_dropped;
        ++late_replies_total;
        counts_changed = true;
        // Recognised and dropped: no answer took it. The warning is for a
        // reply_timeout_ms that lets such a reply come in its own attempt.
        if (settled.past_window && settled.proven)
            warn_once(settled.lateness_ms,
                      QStringLiteral("a reply came %1 ms after its request, later than the driver waits for one, "
                                     "and was dropped as late")
                          .arg(settled.lateness_ms));
    }
}

void LinkExchange::suspect_shift(qint64 lateness_ms, const char *seen)
{
    ++shifts_seen;
    counts_changed = true;
    // Whatever else is on its way is drained before the next frame goes out.
    quiet_wanted_ms = qBound<qint64>(first_reply_wait_ms, lateness_ms, books.window_ms(reply_timeout));
    if (lateness_ms < 0) {  // before any frame of this driver went out
        warn_once(-1, QStringLiteral("%1: an answer may have carried another request's data").arg(QLatin1String(seen)));
        return;
    }
    warn_once(lateness_ms, QStringLiteral("%1, %2 ms after the last frame sent: an answer may have carried another "
                                          "request's data")
                               .arg(QLatin1String(seen))
                               .arg(lateness_ms));
}

void LinkExchange::warn_once(qint64 lateness_ms, const QString &what)
{
    if (shift_warned)
        return;
    shift_warned = true;
    QString advice;
    if (lateness_ms > reply_timeout)
        advice = QStringLiteral(" A reply_timeout_ms of %1 would cover it.").arg(timeout_covering(lateness_ms));
    else if (lateness_ms >= 0)
        advice = QStringLiteral(" A longer reply_timeout_ms would not: a reply sent twice, or another master on the "
                                "line, looks like this.");
    qCWarning(exchange_log).noquote()
        << QStringLiteral("%1: %2 (reply_timeout_ms is %3).%4").arg(link_name, what).arg(reply_timeout).arg(advice);
}

void LinkExchange::drain_until_quiet()
{
    if (quiet_wanted_ms <= 0)
        return;
    // Evidence of a shift: what is still coming belongs to no request sent
    // from now on. A line that never falls quiet is given up on after one
    // such spell, or a reply timeout.
    const qint64 quiet = quiet_wanted_ms;
    const qint64 began = now_ms();
    const qint64 give_up = began + qMax<qint64>(quiet, reply_timeout);
    qint64 quiet_since = began;
    for (;;) {
        if (bytes_arrived(&link) > 0) {
            drop(link.readAll(), "drained");
            quiet_since = now_ms();
        }
        const qint64 now = now_ms();
        if (now - quiet_since >= quiet || now >= give_up)
            break;
        const int left = int(qMin(quiet - (now - quiet_since), give_up - now));
        if (!link.waitForReadyRead(left) && now_ms() - now < left)
            sleeper.sleep_ms(1);
    }
    quiet_wanted_ms = 0;
    waited_ms += now_ms() - began;
    listened_until_ms = now_ms();
}

void LinkExchange::take_noise(const char *bytes, int size)
{
    drop(QByteArray::fromRawData(bytes, size), "noise");
    noise.append(bytes, size);
    if (noise.size() > noise_kept)
        noise.remove(0, noise.size() - noise_kept);
    // A reply whose start character never came is no answer: the decoder
    // says so at once, instead of the whole budget passing.
    const int length =
        startless_reply_length(noise.constData(), noise.size(), attempt_expected, attempt_station, attempt_command);
    if (length == 0)
        return;
    reply = noise.right(length);
    reply_started = true;
    reply_finished = true;
    // Its station and command fit: it is this request's reply, with a
    // damaged start or none, and settles what it answers.
    QByteArray restored = reply;
    if (restored.size() == attempt_expected || restored.size() == reply_overhead)
        restored[0] = frame_start;
    else
        restored.prepend(frame_start);
    books.credit(restored.constData(), restored.size(), now_ms(), reply_timeout);
    qCDebug(frames_log).noquote() << time_stamp() << link_name << "rx" << frame_notation(reply)
                                  << "(no start character)";
}

void LinkExchange::settle_fitting(const QByteArray &frame, OwedReplies::Known known, qint64 came_ms)
{
    const OwedReplies::Fits fits = books.fitting(frame.constData(), frame.size());
    if (!fits.isEmpty())
        books.settle(fits.first(), came_ms > 0 ? came_ms : now_ms(), reply_timeout, known);
}

LinkExchange::Frame LinkExchange::judge_frame()
{
    // A frame after one that may have been an earlier request's: the PLC
    // answers in order, so that one was the earlier reply.
    if (!doubtful.isEmpty()) {
        settle_fitting(doubtful, OwedReplies::Known::Proven, doubtful_ms);
        count_settled();
        doubtful.resize(0);
    }
    const OwedReplies::Fits fits = books.fitting(reply.constData(), reply.size());
    if (!copy_held.isEmpty()
        && (!fits.isEmpty() || reply_head_fits(reply.constData(), reply.size(), attempt_station, attempt_command))) {
        // A frame for this request after one of the answer before's bytes:
        // the PLC answers in order, so the first was that answer's copy and
        // this request's own reply may be this one or still to come. Neither
        // is taken; the line is drained before the next frame.
        if (!fits.isEmpty())
            books.settle(fits.first(), now_ms(), reply_timeout, OwedReplies::Known::Unknown);
        answer_doubted = true;
        suspect_shift(now_ms() - last_sent_ms, "a second reply came for one request");
        return Frame::Answer;
    }
    int alike = 0;  // replies owed to a request of this attempt's frame
    for (int index : fits)
        alike += books.owed_to_frame(index, attempt_frame) ? 1 : 0;
    const char *dropped = nullptr;
    if (fits.isEmpty()) {
        // Its head fits this request, its length no reply owed: this
        // request's answer, damaged; the decoder says what is wrong.
        if (reply_head_fits(reply.constData(), reply.size(), attempt_station, attempt_command))
            return Frame::Answer;
        // Another station's or command's frame, or noise with a start
        // character in it: it settles nothing, and the answer may follow.
        bad_frame = reply;
        dropped = "(not this request's answer)";
    } else if (alike == fits.size()) {
        if (hold_if_copy()) {
            qCDebug(frames_log).noquote() << time_stamp() << link_name << "hold" << frame_notation(reply)
                                          << "(the bytes of the answer before: its copy, or the same values)";
            return Frame::Dropped;
        }
        // Either reply owed answers this request's registers: the other one
        // stays owed, and is dropped when it comes.
        // Which of them it was is a guess. Taken as the oldest (the PLC
        // answers in order), it widens the window as a late reply would, so
        // that the other's reply, if it comes, still comes within it. The
        // other is remembered past its window only when this PLC had shown
        // itself late before, or this frame came after this attempt's own
        // timeout; else it is likely one that never comes, and is forgotten
        // once waited out.
        const bool late_shown =
            fits.size() > 1
            && (now_ms() - books.sent_ms(fits.last()) > reply_timeout || books.late_proven(reply_timeout));
        books.settle(fits.first(), now_ms(), reply_timeout,
                     fits.size() == 1 ? OwedReplies::Known::Proven : OwedReplies::Known::Guessed);
        if (fits.size() > 1 && !late_shown)
            books.doubt_request(request_serial);
        note_answer();
        return Frame::Answer;
    } else if (alike == 0) {
        books.settle(fits.first(), now_ms(), reply_timeout, OwedReplies::Known::Proven);
        count_settled();
        dropped = "(a late reply to an earlier request)";
    } else {
        // Head and length fit this request and an earlier one of another
        // frame: only a frame after it could tell which it is.
        doubtful = reply;
        doubtful_ms = now_ms();
        dropped = "(this request's answer, or a late reply to an earlier request)";
    }
    qCDebug(frames_log).noquote() << time_stamp() << link_name << "drop" << frame_notation(reply) << dropped;
    return Frame::Dropped;
}

bool LinkExchange::hold_if_copy()
{
    if (!copy_held.isEmpty() || last_answer_frame.isEmpty() || attempt_frame == last_answer_frame)
        return false;
    if (last_answer.size() != reply.size()
        || memcmp(last_answer.constData(), reply.constData(), size_t(reply.size())) != 0)
        return false;
    copy_held = reply;
    copy_held_at = now_ms();
    copy_held_until = copy_held_at + copy_listen_ms();
    return true;
}

qint64 LinkExchange::copy_listen_ms() const
{
    // This request's own reply, behind a copy on the line, needs its time
    // there and the PLC's time to answer, as the answer before did.
    const auto *port = qobject_cast<const QSerialPort *>(&link);
    const float seconds = port ? character_time(*port) : 0.0f;
    const qint64 on_the_line = qint64(1000.0f * seconds * float(reply.size())) + 1;
    return qMax<qint64>(first_reply_wait_ms, 2 * (on_the_line + last_answer_ms));
}

void LinkExchange::note_answer()
{
    // The same bytes as the answer before, to a request of another frame:
    // the registers may hold the same values, or the PLC sent its reply
    // twice and this request's own is still on its way. Taken, but the line
    // is listened to until quiet before the next frame, so that a reply
    // still coming shows itself instead of answering the next request.
    const bool same_bytes = last_answer.size() == reply.size()
                            && memcmp(last_answer.constData(), reply.constData(), size_t(reply.size())) == 0;
    if (same_bytes && attempt_frame != last_answer_frame && !last_answer_frame.isEmpty()) {
        const auto *port = qobject_cast<const QSerialPort *>(&link);
        const float seconds = port ? character_time(*port) : 0.0f;
        const qint64 on_the_line = qint64(2.0f * 1000.0f * seconds * float(reply.size())) + 1;
        quiet_wanted_ms = qMax(quiet_wanted_ms, qMax<qint64>(first_reply_wait_ms, on_the_line));
    }
    last_answer.resize(reply.size());
    memcpy(last_answer.data(), reply.constData(), size_t(reply.size()));
    last_answer_frame = attempt_frame;
    last_answer_ms = qMax<qint64>(0, now_ms() - last_sent_ms);
}

void LinkExchange::restart_reply()
{
    reply.resize(0);
    reply_started = false;
    reply_finished = false;
    reply_limit = 0;
}

LinkExchange::Verdict LinkExchange::verdict()
{
    if (reply_finished && !answer_doubted)
        return Verdict::Judge;
    if (answer_doubted) {
        not_taken_why = "a second reply came with it";
        return Verdict::NotTaken;
    }
    if (!copy_held.isEmpty()) {
        if (reply_started) {  // another frame was on its way: one of them is not this request's
            not_taken_why = "a second reply came with it";
            return Verdict::NotTaken;
        }
        // Nothing followed it: the registers hold the values of the answer
        // before, and this is the reply.
        reply = copy_held;
        settle_fitting(reply, books.fitting(reply.constData(), reply.size()).size() == 1 ? OwedReplies::Known::Proven
                                                                                         : OwedReplies::Known::Guessed);
        // The line was listened to for a copy just now: it is not drained
        // for one again before the next frame.
        const qint64 wanted = quiet_wanted_ms;
        note_answer();
        quiet_wanted_ms = wanted;
        // The PLC's time to answer is when the frame came, not when the
        // listening for its copy ended: else each equal answer would be
        // listened after twice as long as the one before.
        last_answer_ms = qMax<qint64>(0, copy_held_at - last_sent_ms);
        return Verdict::Judge;
    }
    if (!doubtful.isEmpty()) {
        // Nothing came after it: it may have been this request's answer or
        // the earlier reply, whose request's frame differs. Settled as the
        // earlier one (the order the PLC answers in), as a guess: its
        // lateness widens the window, so that this request's reply, still
        // owed, comes within it if this PLC is that late. From a PLC not
        // proven late, that reply is in doubt (likely the earlier reply
        // never came): forgotten once waited out.
        const bool late_shown = books.late_proven(reply_timeout);
        settle_fitting(doubtful, OwedReplies::Known::Guessed, doubtful_ms);
        if (!late_shown)
            books.doubt_request(request_serial);
        doubtful.resize(0);
        not_taken_why = "the reply may be a late reply to an earlier request";
        return Verdict::NotTaken;
    }
    if (!bad_frame.isEmpty() && !reply_started) {
        reply = bad_frame;  // no answer of its own came: this frame's status is the answer
        return Verdict::Judge;
    }
    return reply_timed_out ? Verdict::TimedOut : Verdict::Judge;
}

void LinkExchange::take(const char *bytes, int size)
{
    int at = 0;
    while (!reply_finished && at < size) {
        if (!reply_started) {
            at += skip_to_reply_start(bytes + at, size - at);
            if (reply_finished)  // the noise ended in a reply without its start
                return;
            if (at == size)
                return;
        }
        at = take_into_reply(bytes, at, size);
        if (!reply_finished)
            return;  // the books are credited once the reply is whole, or its attempt over
        if (judge_frame() == Frame::Dropped)
            restart_reply();  // not this request's answer: it may follow
    }
    take_after_reply(bytes + at, size - at);
}

int LinkExchange::skip_to_reply_start(const char *bytes, int size)
{
    // The tail of a reply begun in an earlier attempt can start no
    // answer, nor can noise before a start character.
    const int tail = books.tail_length(bytes, size);
    if (tail > 0)
        drop(QByteArray::fromRawData(bytes, tail), "tail of an earlier reply");
    int start = tail;
    while (start < size && bytes[start] != frame_start)
        ++start;
    if (start > tail)
        take_noise(bytes + tail, start - tail);
    return start;
}

int LinkExchange::frame_limit()
{
    // A frame is taken up to its end character, or up to the longest reply
    // whose head it carries: never cut to this request's length, so that a
    // longer reply to an earlier request is seen whole.
    if (reply_limit == 0 && reply.size() > reply_error_offset)
        reply_limit = qMax(attempt_expected, books.longest_fitting(reply.constData(), reply.size()));
    return reply_limit == 0 ? INT_MAX : qMax(reply_limit, reply_overhead);
}

int LinkExchange::take_into_reply(const char *bytes, int at, int size)
{
    // No reply holds a start character but its first: one in the middle
    // means the frame before it was cut short, and is no reply. Taken in
    // runs up to the next start or end character, or to where the frame's
    // limit is known or reached.
    int i = at;
    while (i < size && attempt_expected > 0) {
        const int before_limit =
            reply_limit == 0 ? reply_error_offset + 1 - reply.size() : frame_limit() - reply.size();
        const int span = qMin(size - i, qMax(1, before_limit));
        int run = 0;
        while (run < span && bytes[i + run] != frame_start && bytes[i + run] != frame_end)
            ++run;
        if (run > 0) {
            reply.append(bytes + i, run);
            i += run;
            if (reply.size() >= frame_limit()) {
                reply_finished = true;
                break;
            }
            continue;
        }
        const char byte = bytes[i];
        if (byte == frame_start && !reply.isEmpty()) {
            qCDebug(frames_log).noquote()
                << time_stamp() << link_name << "drop" << frame_notation(reply) << "(a frame cut short)";
            restart_reply();
            at = i;
        }
        reply.append(byte);
        ++i;
        if ((byte == frame_end && reply.size() >= reply_overhead) || reply.size() >= frame_limit()) {
            reply_finished = true;
            break;
        }
    }
    if (attempt_expected <= 0) {  // nothing expected: what the link holds is taken as it is
        reply.append(bytes + at, size - at);
        i = size;
    }
    reply_started = true;
    qCDebug(frames_log).noquote() << time_stamp() << link_name << "rx"
                                  << frame_notation(QByteArray::fromRawData(bytes + at, i - at));
    return i;
}

void LinkExchange::take_after_reply(const char *bytes, int size)
{
    // What follows a complete reply belongs to a reply still owed when
    // there is one (a retry's own reply right behind its earlier attempt's);
    // else it is dropped. A second reply of this request's head with it
    // shows that one of the two answers another request: neither is taken.
    if (size == 0)
        return;
    const QByteArray extra = QByteArray::fromRawData(bytes, size);
    if (books.empty() && holds_whole_frame(extra)) {
        const int start = extra.indexOf(frame_start);
        if (reply_head_fits(extra.constData() + start, size - start, attempt_station, attempt_command)) {
            answer_doubted = true;  // and the drop counts it as a possible shift
            drop(extra, "a second reply for one request");
            return;
        }
    }
    drop(extra, books.empty() ? "after the reply" : "a reply still owed");
}

void LinkExchange::take_held()
{
    // Through a buffer on the stack: readAll() would allocate a 16 KiB chunk
    // on every call.
    char piece[take_piece_size];
    while (link.bytesAvailable() > 0) {
        const qint64 got = link.read(piece, sizeof piece);
        if (got <= 0)
            break;
        trace_wire(link_name, WireEvent::Read, piece, got);
        take(piece, int(got));
    }
}

void LinkExchange::take_arrived()
{
    link.waitForReadyRead(0);
    take_held();
}


void LinkExchange::wait_rest_of_pass(int ms)
{
    const int descriptor = input_descriptor(link);
    if (descriptor < 0 && !input_wait) {
        sleeper.sleep_ms(ms);
        return;
    }
    // Instead of sleeping blind, take input in as it comes: at a fast line
    // the reply is complete long before the pass is over.
    const QDeadlineTimer pass(ms, Qt::PreciseTimer);
    for (;;) {
        const qint64 left_us = pass.remainingTimeNSecs() / 1000;
        if (left_us <= 0)
            return;
        const bool arrived =
            descriptor >= 0 ? wait_readable(descriptor, left_us) : input_wait(int((left_us + 999) / 1000));
        if (!arrived)
            return;
        const int before = reply.size();
        take_arrived();
        if (reply_finished)
            return;
        if (reply.size() == before) {  // readable but nothing to read (an error, the peer gone)
            sleeper.sleep_ms(int((pass.remainingTimeNSecs() + 999999) / 1000000));
            return;
        }
    }
}

// A pass in which no data arrived costs 6 of the budget, one with too little
// data 3. The reply is tested before any wait, so a reply already complete
// ends the poll at once. With nothing expected, what the link holds is taken
// in all the same.
int LinkExchange::poll_for_reply(int expected, int budget)
{
    while (budget > 0) {
        if (stop_asked()) {  // the request ends here, as if its reply timed out
            budget = 0;
            break;
        }
        if (!copy_held.isEmpty() && !reply_started && now_ms() >= copy_held_until)
            break;  // nothing followed the frame held: it is the answer
        take_held();
        if (reply_finished)
            break;
        take_arrived();
        if (expected <= 0 || reply_finished)
            break;
        if (!link.waitForReadyRead(poll_step_ms))
            budget -= poll_step_ms;
        take_held();
        if (reply_finished)
            break;
        wait_rest_of_pass(poll_step_ms);
        if (reply_finished)
            break;
        budget -= poll_step_ms;
    }
    // A reply still short may have been completed during the last sleep.
    if (!reply_finished)
        take_arrived();
    listened_until_ms = now_ms();
    return budget;
}

}  // namespace krelt
