// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/link_worker.h"

#include "framework/status.h"
#include "tags/tag_status.h"
#include "tools/common/status_hex.h"
#include "tools/gateway/link_connection.h"

#include <QDateTime>

namespace krelt::gateway {

namespace {

// Gives the text for people and the hexadecimal status beside it, for the errors of writes.
QString status_words(int status)
{
    return QStringLiteral("%1 (status %2)").arg(tags::tag_status_text(status), tools::status_hex(status));
}

// Adds the station's name and number to a request the tags code prepared. The data is copied for a
// write only.
tools::DriverRequest driver_request(const tags::HostRequest &r, const tags::Station &station, bool write)
{
    tools::DriverRequest request;
    request.kind = write ? tools::DriverRequest::Kind::Write : tools::DriverRequest::Kind::Read;
    request.unit = station.name;
    request.station = station.number;
    request.type = r.type;
    request.addr = r.addr;
    request.len = r.len;
    request.data_bits = r.data_bits;
    request.type_count = r.type_count;
    if (write)
        request.data = r.data;
    return request;
}

}  // namespace

// The station names and the scheduler are both made from worker_setup, so it has to be declared,
// and thereby initialised, ahead of them.
LinkWorker::LinkWorker(WorkerSetup setup)
    : worker_setup(std::move(setup)),
      link_index(worker_setup.link_index),
      link_stats([this] {
          QStringList names;
          for (const tags::Station &s : worker_setup.link.stations)
              names << s.name;
          return names;
      }()),
      scheduler(worker_setup.link, worker_setup.groups)
{
    // Single shot, because pump() works out the next wake-up anew each time it has nothing to
    // send.
    poll_timer.setSingleShot(true);
    poll_timer.setTimerType(Qt::PreciseTimer);
}

LinkWorker::~LinkWorker() = default;

// A negative station names the whole link and a negative tag the whole station; the entries that
// do not apply are not set here. The pointers lead into this worker's own copy of the link, so
// they hold only while the worker lives.
SinkPlace LinkWorker::place(int station, int tag) const
{
    SinkPlace out;
    out.link = link_index.load();
    out.station = station;
    out.tag = tag;
    out.link_entry = &link();
    if (station >= 0) {
        out.station_entry = &link().stations[size_t(station)];
        if (tag >= 0)
            out.tag_entry = &out.station_entry->tags[size_t(tag)];
    }
    return out;
}

void LinkWorker::start()
{
    // Started first, since the signals connected below lead to code that asks for now().
    clock.start();
    connect(&poll_timer, &QTimer::timeout, this, &LinkWorker::pump);
    // Made here and not in the constructor, so that its timers and link belong to the thread that
    // runs start().
    connection = new LinkConnection(link(), worker_setup.create_drvlib, this);
    connect(connection, &LinkConnection::came_up, this, &LinkWorker::came_up);
    connect(connection, &LinkConnection::dropped, this, &LinkWorker::dropped);
    connect(connection, &LinkConnection::failed, this, [this](const QString &, bool first) {
        link_stats.count_link_failure();
        // Every failed attempt is counted, but the sinks hear of an outage once, at its first
        // failure.
        if (!first)
            return;
        // Its tags turn stale.
        const SinkPlace whole = place();
        const qint64 t = now();
        const QDateTime time = QDateTime::currentDateTimeUtc();
        tell([&](ValueSink &sink) { sink.link_state(whole, false, t, time); });
    });
    connection->open();
}

void LinkWorker::came_up(bool again)
{
    if (again)
        link_stats.count_reconnect();
    link_stats.set_link_up(true);
    const qint64 t = now();
    const SinkPlace whole = place();
    const QDateTime time = QDateTime::currentDateTimeUtc();
    // The sinks are told before the scheduler is started and pumped, so they know the link is up
    // before the first reading arrives.
    tell([&](ValueSink &sink) { sink.link_state(whole, true, t, time); });
    scheduler.link_up(t);
    pump();
}

// Deals with the counts, the timer and the waiting writes only; the sinks learn of the outage from
// failed(), which follows.
void LinkWorker::dropped()
{
    link_stats.set_link_up(false);
    poll_timer.stop();
    // A write still waiting is not kept for later: its sender hears so now.
    for (const WriteJob &job : scheduler.link_down())
        publish_result(job, false, QStringLiteral("the link %1 went down before the write was sent").arg(link().name));
}

void LinkWorker::stop(const QString &why)
{
    // Set first, so that an answer arriving during the teardown is ignored by answered() and the
    // write that is out does not get a second result.
    stopping = true;
    bool write_out = false;
    // Each write the scheduler still has gets one result: those waiting were surely not sent,
    // while the one that is out may have reached the PLC, so its text says that this is unknown.
    const std::vector<WriteJob> waiting = scheduler.stop(&write_out);
    if (write_out)
        publish_result(scheduler.current_write(), false,
                       QStringLiteral("%1 while the write was out: the PLC may or may not have taken it").arg(why));
    for (const WriteJob &job : waiting)
        publish_result(job, false, QStringLiteral("%1 before the write was sent").arg(why));
    poll_timer.stop();
    if (connection)
        connection->stop();
}

// Every path that does not queue the job answers it at once, so the sender is not left waiting. A
// queued job is answered by write_answered(), dropped(), stop() or a later write that replaces it.
void LinkWorker::write(int station, int tag, const tags::HostRequest &request, const QByteArray &id,
                       const QByteArray &stored)
{
    const WriteJob job{station, tag, request, id, false, stored};
    if (!connection || !connection->is_up() || stopping) {
        publish_result(job, false, QStringLiteral("the link %1 is down: nothing was sent").arg(link().name));
        return;
    }
    WriteJob replaced;
    // Replaced means the new job is queued and the older one to the same tag is answered here,
    // after which pumping goes on. Full means the new job itself is turned away.
    switch (scheduler.queue_write(job, &replaced)) {
    case PollScheduler::Queued::Replaced:
        publish_result(replaced, false, QStringLiteral("a later write to the tag took its place: nothing was sent"));
        break;
    case PollScheduler::Queued::Full:
        publish_result(job, false,
                       QStringLiteral("%1 writes to other tags wait on the link %2: nothing was sent; try again later")
                           .arg(scheduler.writes_waiting())
                           .arg(link().name));
        return;
    case PollScheduler::Queued::Waiting: break;
    }
    pump();
}

// The step that drives the link: it reports late values, sends the next request if none is out, or
// else sets the timer. It is called when the link comes up, after an answer, after a queued write
// and by the timer, so calling it once too often does no harm.
void LinkWorker::pump()
{
    if (!connection || !connection->is_up() || stopping)
        return;
    // Also while a request is out: a slow answer is no reason to keep a value good.
    const qint64 t = now();
    const std::vector<std::pair<int, int>> late = scheduler.late(t);
    if (!late.empty()) {
        const QDateTime time = QDateTime::currentDateTimeUtc();
        for (const auto &[station, tag] : late) {
            const SinkPlace where = place(station, tag);
            tell([&](ValueSink &sink) { sink.late(where, t, time); });
        }
    }
    // One request is out at a time; answered() calls pump() again when it is done.
    if (scheduler.busy())
        return;
    switch (scheduler.next(t)) {
    case PollScheduler::Send::Frame: send_frame(); return;
    case PollScheduler::Send::Write:
    case PollScheduler::Send::ReadBack: send_write(scheduler.current_write()); return;
    case PollScheduler::Send::Nothing: break;
    }
    // Negative means there is nothing to wake up for. The clock is read again because time has
    // passed since t: with a wake-up at 1000 and the clock at 1004, the wait is raised from -4 to
    // 0 and the timer fires at once.
    const qint64 wake = scheduler.wake_at();
    if (wake >= 0)
        poll_timer.start(int(std::max<qint64>(0, wake - now())));
}

void LinkWorker::send_frame()
{
    const tags::Station &station = link().stations[size_t(scheduler.frame_station())];
    const tags::FrameRequest frame = scheduler.frame_request();
    tools::DriverRequest request;
    // A mixed frame carries its groups as they are; any other is a plain read.
    if (frame.mixed) {
        request.kind = tools::DriverRequest::Kind::Mixed;
        request.unit = station.name;
        request.station = station.number;
        request.groups = frame.groups;
    } else {
        request = driver_request(frame.read, station, false);
    }
    connection->host().send(request, [this](const tools::DriverAnswer &answer) { answered(answer); });
}

void LinkWorker::send_write(const WriteJob &job)
{
    const tags::Station &station = link().stations[size_t(job.station)];
    // A write and its read back share this path: read_back set turns the request into a read of
    // the same place, without the data.
    connection->host().send(driver_request(job.request, station, !job.read_back),
                            [this](const tools::DriverAnswer &answer) { answered(answer); });
}

void LinkWorker::answered(const tools::DriverAnswer &answer)
{
    // The scheduler is no longer busy if the request was given up in the meantime, and then the
    // answer belongs to nothing.
    if (stopping || !scheduler.busy())
        return;
    tools::DriverHost &host = connection->host();
    link_stats.set_driver_counts(host.driver_count("late_replies"), host.driver_count("shifts_suspected"));
    if (scheduler.sent() == PollScheduler::Send::Frame)
        frame_answered(answer);
    else
        write_answered(answer);
    // Looked at after the answer is handled, so the request is counted and closed first. check()
    // then raises dropped() and failed(), and came_up() resumes the pumping.
    if (!host.link_up()) {
        connection->check();
        return;
    }
    pump();
}

// Every exchange passes here once, whatever its outcome: it is counted for the stats and told to
// the sinks. A read back is told as a write, since it belongs to one.
void LinkWorker::tell_request(int station, const tools::DriverAnswer &answer, bool write)
{
    link_stats.count(station, answer.status, answer.latency_ms);
    SinkRequest request;
    request.place = place(station);
    request.status = answer.status;
    request.latency_ms = answer.latency_ms;
    request.write = write;
    tell([&](ValueSink &sink) { sink.request_done(request); });
}

void LinkWorker::frame_answered(const tools::DriverAnswer &answer)
{
    const int station = scheduler.frame_station();
    tell_request(station, answer, false);
    PollScheduler::CycleEnd end;
    for (const tags::CarriedReading &each : scheduler.frame_answered(answer.data, answer.status, now(), &end))
        publish(station, each.tag, each.reading, false);
    // A cycle can take several frames, and only the one that ends it changes the station's state.
    if (!end.ended)
        return;
    const SinkPlace whole = place(station);
    // The state is told only when it changes. After three failed cycles and a good one,
    // fails_before runs 0, 1, 2, 3: the first tells the sinks the station is down, the next two
    // only update the backoff, and the last clears it and tells them it is up.
    if (end.failed) {
        link_stats.set_backoff(station, end.backoff_ms);
        if (end.fails_before == 0)
            tell([&](ValueSink &sink) { sink.station_state(whole, false); });
    } else if (end.fails_before > 0) {
        link_stats.set_backoff(station, 0);
        tell([&](ValueSink &sink) { sink.station_state(whole, true); });
    }
    tell([&](ValueSink &sink) { sink.cycle_ended(whole); });
}

void LinkWorker::write_answered(const tools::DriverAnswer &answer)
{
    // A copy, because scheduler.write_answered() below moves on to the read back or to the next
    // job.
    const WriteJob job = scheduler.current_write();
    const int status = answer.status;
    tell_request(job.station, answer, true);
    scheduler.write_answered(status == StatusOk);
    const tags::Tag &tag = link().stations[size_t(job.station)].tags[size_t(job.tag)];
    // A read back yields a value and no write result, as the sender had its result when the write
    // was answered. If it fails, the reading has no value and carries the status.
    if (job.read_back) {
        const tags::Reading reading =
            status == StatusOk ? tags::decode_value(tag, answer.data) : tags::Reading{QVariant(), status};
        publish(job.station, job.tag, reading, true);
        return;
    }
    if (status == StatusOk)
        publish_result(job, true, QString());  // its read back goes next: the value follows at once
    else if (status == StatusReplyTimeout)
        publish_result(job, false,
                       QStringLiteral("%1: the PLC may or may not have taken the write; it is not sent again")
                           .arg(status_words(status)));
    else
        publish_result(job, false, status_words(status));
}

// Used for polled values and read backs alike; the flag tells the sinks which it is. Both times
// are taken now, when the answer is handled, and not when the request was sent.
void LinkWorker::publish(int station, int tag, const tags::Reading &reading, bool read_back)
{
    SinkReading out;
    out.place = place(station, tag);
    out.reading = reading;
    out.now_ms = now();
    out.time = QDateTime::currentDateTimeUtc();
    out.read_back = read_back;
    tell([&](ValueSink &sink) { sink.reading(out); });
}

// The id goes back unchanged so that the sender can match the result to its write.
void LinkWorker::publish_result(const WriteJob &job, bool ok, const QString &error)
{
    SinkWriteResult result;
    result.place = place(job.station, job.tag);
    result.id = job.id;
    result.ok = ok;
    result.error = error;
    result.stored = job.stored;
    tell([&](ValueSink &sink) { sink.write_result(result); });
}

}  // namespace krelt::gateway
