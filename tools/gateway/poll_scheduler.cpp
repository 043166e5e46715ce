// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/poll_scheduler.h"

#include <algorithm>

namespace krelt::gateway {

namespace {

// Picks the one request a link may have out. next() moves schedules that fell due into `due`,
// chooses a read back, a write or a frame of the cycle in hand, and records the choice in `out`.
// It gives nothing more until an answer, stop() or forget_out() clears `out`. A finished cycle
// sets its schedule's next due time and the station's back-off, which collect_due() and wake_at()
// read. `due` and Cycle hold indexes into `schedules`, so that vector must keep its order once the
// constructor has filled it.
constexpr int backoff_bound_ms = 5000;

}  // namespace

int backoff_interval_ms(int period_ms, int fails)
{
    // Doubling ends at the bound, so a long run of failures cannot overflow. With a period of
    // 1000, one failure gives 2000, two give 4000, and three reach 8000, cut to 5000. A period of
    // 10000 is its own bound and never grows.
    const qint64 bound = std::max(period_ms, backoff_bound_ms);
    qint64 interval = period_ms;
    for (int k = 0; k < fails && interval < bound; ++k)
        interval *= 2;
    return int(std::min(interval, bound));
}

int late_after_ms(int period_ms, int timeout_ms)
{
    return 2 * period_ms + timeout_ms;
}

// `link` is kept by reference, so it must outlive the scheduler.
PollScheduler::PollScheduler(const tags::Link &link, const std::vector<tags::PollGroup> &groups) : link(link)
{
    stations.resize(link.stations.size());
    last_write_at.resize(link.stations.size());
    for (size_t s = 0; s < link.stations.size(); ++s) {
        const tags::Station &station = link.stations[s];
        // Starting one interval before zero lets a tag's first write go even at time 0: 0 - (-100)
        // is already 100.
        last_write_at[s].assign(station.tags.size(), -min_write_interval_ms);
        for (size_t g = 0; g < groups.size(); ++g) {
            Schedule schedule;
            schedule.station = int(s);
            schedule.period_ms = groups[g].period_ms;
            schedule.plan = tags::plan_reads(station, int(g));
            // A group whose plan is empty for this station gets no schedule, so it neither falls
            // due nor turns late.
            if (!schedule.plan.frames.empty())
                schedules.push_back(std::move(schedule));
        }
    }
}

void PollScheduler::link_up(qint64 now)
{
    for (Schedule &schedule : schedules) {
        schedule.next_due = now;
        schedule.queued = false;
        // Counts as a read, so that values get a full late interval from now, not from before the
        // link was lost.
        schedule.last_read = now;
        schedule.late = false;
    }
    // Only the pause is lifted. `fails` stays, so a station that fails again goes on from its
    // former count.
    for (StationState &state : stations)
        state.retry_at = 0;
}

std::vector<WriteJob> PollScheduler::link_down()
{
    // `due` and the `queued` flags are cleared together: a schedule left flagged but not in `due`
    // would be skipped by collect_due() until the next link_up().
    due.clear();
    cycle.reset();
    for (Schedule &schedule : schedules)
        schedule.queued = false;
    read_back.reset();
    std::vector<WriteJob> dropped(writes.begin(), writes.end());
    writes.clear();
    return dropped;
}

// `out` is read before it is cleared. A read back that is out does not count as a write out.
std::vector<WriteJob> PollScheduler::stop(bool *write_is_out)
{
    *write_is_out = out == Send::Write;
    out = Send::Nothing;
    read_back.reset();
    std::vector<WriteJob> dropped(writes.begin(), writes.end());
    writes.clear();
    return dropped;
}

PollScheduler::Queued PollScheduler::queue_write(const WriteJob &job, WriteJob *replaced)
{
    for (WriteJob &waiting : writes) {
        // The later write keeps the place of the one it replaces, so frequent writes to a tag do
        // not lose their turn. This search comes before the limit, so a replacement is taken even
        // when the queue is full.
        if (waiting.station == job.station && waiting.tag == job.tag) {
            *replaced = waiting;
            waiting = job;
            return Queued::Replaced;
        }
    }
    if (writes.size() >= size_t(max_waiting_writes))
        return Queued::Full;
    writes.push_back(job);
    return Queued::Waiting;
}

std::optional<WriteJob> PollScheduler::take_write(qint64 now)
{
    for (auto it = writes.begin(); it != writes.end(); ++it) {
        // Passes over tags written too recently and takes the oldest write that may go: a tag
        // written at 1000 is passed over until 1100, while others behind it can go.
        if (now - last_write_at[size_t(it->station)][size_t(it->tag)] >= min_write_interval_ms) {
            const WriteJob job = *it;
            writes.erase(it);
            return job;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<int, int>> PollScheduler::late(qint64 now)
{
    std::vector<std::pair<int, int>> out_late;
    for (Schedule &schedule : schedules) {
        // Tags of a failing station are left out. The `late` flag set below keeps a schedule from
        // being told again until end_cycle() or link_up() clears it.
        if (schedule.late || stations[size_t(schedule.station)].fails > 0
            || now - schedule.last_read <= late_after_ms(schedule.period_ms, link.timeout_ms))
            continue;
        schedule.late = true;
        for (const tags::PlannedFrame &frame : schedule.plan.frames)
            for (const tags::CarriedTag &carried : frame.tags)
                out_late.emplace_back(schedule.station, carried.tag);
    }
    return out_late;
}

void PollScheduler::collect_due(qint64 now)
{
    std::vector<int> fresh;
    for (size_t i = 0; i < schedules.size(); ++i) {
        Schedule &schedule = schedules[i];
        if (schedule.queued || schedule.next_due > now)
            continue;
        const StationState &state = stations[size_t(schedule.station)];
        // Moves the due time to the end of the pause. Left in the past, it would make wake_at()
        // name a moment at which there is nothing to send.
        if (state.retry_at > now) {
            schedule.next_due = state.retry_at;
            continue;
        }
        schedule.queued = true;
        fresh.push_back(int(i));
    }
    // Only the newly due are sorted; those already in `due` stay ahead of them. Equal times keep
    // the order of `schedules`.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [this](int a, int b) { return schedules[size_t(a)].next_due < schedules[size_t(b)].next_due; });
    due.insert(due.end(), fresh.begin(), fresh.end());
}

qint64 PollScheduler::wake_at() const
{
    qint64 earliest = -1;
    const auto consider = [&earliest](qint64 at) {
        if (earliest < 0 || at < earliest)
            earliest = at;
    };
    for (const Schedule &schedule : schedules) {
        if (!schedule.queued)
            consider(schedule.next_due);
        // late() wants strictly more than the interval, hence the 1: with a period of 1000, a
        // time-out of 500 and a last read at 0, the values turn late at 2501.
        if (!schedule.late && stations[size_t(schedule.station)].fails == 0)
            consider(schedule.last_read + late_after_ms(schedule.period_ms, link.timeout_ms) + 1);
    }
    for (const WriteJob &job : writes)
        consider(last_write_at[size_t(job.station)][size_t(job.tag)] + min_write_interval_ms);
    return earliest;
}

PollScheduler::Send PollScheduler::next(qint64 now)
{
    if (out != Send::Nothing)
        return Send::Nothing;
    // Done before any early return below, so that schedules join `due` as they expire even while
    // writes are being sent.
    collect_due(now);
    if (read_back) {
        write_out = *read_back;
        read_back.reset();
        out = Send::ReadBack;
        return out;
    }
    const bool polls_waiting = cycle || !due.empty();
    // After a write, a waiting poll frame goes before the next write. With no poll waiting, writes
    // follow each other. When no write's interval has passed, control falls through to the polls.
    if (!polls_waiting || !reads_owed) {
        if (std::optional<WriteJob> job = take_write(now)) {
            write_out = *job;
            // The interval runs from the sending, not from the answer.
            last_write_at[size_t(job->station)][size_t(job->tag)] = now;
            reads_owed = true;
            out = Send::Write;
            return out;
        }
    }
    // A new cycle starts only when none is in hand. Its frames go out one per call, and a write
    // may go between two of them.
    if (!cycle && !due.empty()) {
        Schedule &schedule = schedules[size_t(due.front())];
        tags::PollCycle::Rules rules;
        rules.retries = link.retries;
        cycle.emplace(
            Cycle{due.front(), tags::PollCycle(schedule.plan, link.stations[size_t(schedule.station)], rules), now});
        due.pop_front();
    }
    if (cycle) {
        reads_owed = false;
        out = Send::Frame;
        return out;
    }
    return Send::Nothing;
}

// Needs a cycle in hand, as there is after next() returned Send::Frame; so does frame_station().
const tags::FrameRequest PollScheduler::frame_request() const
{
    return cycle->walk.request();
}

int PollScheduler::frame_station() const
{
    return schedules[size_t(cycle->schedule)].station;
}

std::vector<tags::CarriedReading> PollScheduler::frame_answered(const QByteArray &data, int status, qint64 now,
                                                                CycleEnd *ended)
{
    out = Send::Nothing;
    *ended = CycleEnd{};
    // link_down() may have dropped the cycle while its frame was out; the late answer then gives
    // no readings.
    if (!cycle)
        return {};
    std::vector<tags::CarriedReading> readings = cycle->walk.answered(data, status);
    if (cycle->walk.done())
        end_cycle(now, ended);
    return readings;
}

void PollScheduler::end_cycle(qint64 now, CycleEnd *ended)
{
    Cycle done = std::move(*cycle);
    cycle.reset();
    done.walk.finish();
    Schedule &schedule = schedules[size_t(done.schedule)];
    StationState &state = stations[size_t(schedule.station)];
    ended->ended = true;
    ended->station = schedule.station;
    ended->failed = done.walk.failed();
    // Taken before the count changes below, so the caller can tell a first failure or a recovery
    // from a repeat.
    ended->fails_before = state.fails;
    if (ended->failed) {
        ++state.fails;
        const int interval = backoff_interval_ms(schedule.period_ms, state.fails);
        state.retry_at = now + interval;
        ended->backoff_ms = interval;
    } else if (state.fails > 0) {
        state.fails = 0;
        state.retry_at = 0;
    }
    schedule.queued = false;
    schedule.last_read = now;
    schedule.late = false;
    // Counted from the cycle's start, so its length does not shift the rhythm: started at 5000
    // with a period of 1000 and ended at 5300, it is due at 6000. Ended at 6400, it is due at
    // once, and missed periods are not made up.
    schedule.next_due = std::max(done.started + schedule.period_ms, now);
    // A back-off later than the period wins: a first failure at 5300 with a period of 1000 puts
    // the next try at 7300.
    if (state.retry_at > schedule.next_due)
        schedule.next_due = state.retry_at;
}

void PollScheduler::write_answered(bool ok)
{
    const Send answered = out;
    out = Send::Nothing;
    // The answer to a read back queues no further one, and a refused write has none.
    if (answered == Send::Write && ok) {
        WriteJob back = write_out;
        back.read_back = true;
        read_back = back;  // ahead of the polls: the value follows at once
    }
}

}  // namespace krelt::gateway
