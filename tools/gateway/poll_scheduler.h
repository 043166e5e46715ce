// SPDX-License-Identifier: Apache-2.0
// What a link of the gateway sends next, and when: no link, no driver, no clock of its own (the
// time is given in every call, in monotonic milliseconds), so that it is tried out alone.
//
// One request at a time: the frames of the poll cycles that are due, in the order they fell due,
// and the writes waiting, taking turns while both wait (a write and the read of its value back,
// then a poll frame), so that no flood of writes stops the polls. A tag has at most one write
// waiting: a later one takes its place, and it is sent min_write_interval_ms after the tag's
// previous write at the soonest; at most max_waiting_writes writes wait, one more is refused.
//
// Each station and poll group has the read planner's frames, walked by a PollCycle: the link's
// `retries` are spent on reads (a write that gets no answer may have been taken by the PLC, and
// is never sent again), a frame the PLC refuses is split for the next cycle. A station whose
// cycle fails is asked again after an interval that doubles from its period up to max(period,
// 5 s); the other stations keep their periods. A good value not read again within late_after_ms
// of its cycle's last end is late.
#pragma once

#include "tags/poll_cycle.h"
#include "tags/tag_map.h"

#include <QByteArray>

#include <deque>
#include <optional>
#include <vector>

namespace krelt::gateway {

constexpr int min_write_interval_ms = 100;
constexpr int max_waiting_writes = 64;

// A station's back-off: the pause before it is asked again after `fails` failed cycles in a row.
int backoff_interval_ms(int period_ms, int fails);
// How long a value read every `period_ms` on a link answering within `timeout_ms` stays good
// unread: two periods and one time-out.
int late_after_ms(int period_ms, int timeout_ms);

struct WriteJob
{
    int station = 0;
    int tag = 0;
    tags::HostRequest request;
    QByteArray id;  // JSON text of the writer's "id", or empty
    bool read_back = false;
    QByteArray stored;  // JSON text of the value stored when the write rounds, or empty
};

class PollScheduler
{
public:
    PollScheduler(const tags::Link &link, const std::vector<tags::PollGroup> &groups);

    // The link is up at `now`: every cycle is due at once, no station backs off.
    void link_up(qint64 now);
    // The link went down: the cycle in hand and the cycles due are dropped, and the writes that
    // wait are handed back to be answered (none is kept for later).
    std::vector<WriteJob> link_down();
    // The link stops: the writes waiting are handed back, and `out` says whether a write is out
    // (current_write()).
    std::vector<WriteJob> stop(bool *write_out);

    enum class Queued { Waiting, Replaced, Full };
    // A write to wait its turn; Replaced puts the write it took the place of in *replaced.
    Queued queue_write(const WriteJob &job, WriteJob *replaced);
    size_t writes_waiting() const { return writes.size(); }

    enum class Send { Nothing, Frame, Write, ReadBack };
    // What goes now, when nothing is out: a poll frame (frame()), a write or a write's read back
    // (current_write()), or nothing until wake_at().
    Send next(qint64 now);
    bool busy() const { return out != Send::Nothing; }
    Send sent() const { return out; }  // what is out
    const tags::FrameRequest frame_request() const;
    int frame_station() const;
    const WriteJob &current_write() const { return write_out; }
    // When next() may have something to send, or to say late; -1: never of itself.
    qint64 wake_at() const;

    // The answer to the frame out: the readings of the station's tags it gives (none when the
    // frame goes again). *ended tells when it ended the station's cycle, with the station's
    // state after it.
    struct CycleEnd
    {
        bool ended = false;
        int station = 0;
        bool failed = false;
        int fails_before = 0;  // failed cycles in a row before this one
        int backoff_ms = 0;    // the pause now in force, 0 when none
    };
    std::vector<tags::CarriedReading> frame_answered(const QByteArray &data, int status, qint64 now, CycleEnd *ended);
    // The answer to the write or read back out; a write taken has its read back go next.
    void write_answered(bool ok);
    // A request out that no answer is coming for (the link stopped).
    void forget_out() { out = Send::Nothing; }

    // The tags (station, tag) whose good values turned late at `now`, each once until read again;
    // those of a station that fails are bad already.
    std::vector<std::pair<int, int>> late(qint64 now);

private:
    struct Schedule
    {
        int station = 0;
        int period_ms = 1000;
        tags::ReadPlan plan;
        qint64 next_due = 0;
        bool queued = false;
        qint64 last_read = 0;  // when its last cycle ended
        bool late = false;     // its tags said late since
    };
    struct StationState
    {
        int fails = 0;
        qint64 retry_at = 0;
    };
    struct Cycle
    {
        int schedule = 0;
        tags::PollCycle walk;
        qint64 started = 0;
    };

    void collect_due(qint64 now);
    std::optional<WriteJob> take_write(qint64 now);
    void end_cycle(qint64 now, CycleEnd *ended);

    const tags::Link &link;
    std::vector<Schedule> schedules;
    std::vector<StationState> stations;
    std::deque<int> due;
    std::optional<Cycle> cycle;
    std::deque<WriteJob> writes;                     // one a tag at most
    std::optional<WriteJob> read_back;               // of the write just taken: it goes next
    std::vector<std::vector<qint64>> last_write_at;  // [station][tag], when its last write was sent
    bool reads_owed = false;                         // a write went: a poll frame waiting goes next
    WriteJob write_out;
    Send out = Send::Nothing;
};

}  // namespace krelt::gateway
