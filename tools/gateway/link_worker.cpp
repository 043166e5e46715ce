// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/link_worker.h"

#include "framework/status.h"
#include "tags/tag_status.h"
#include "tools/common/driver_signals.h"
#include "tools/common/status_hex.h"

#include <QDateTime>

#include <algorithm>
#include <cstdio>

namespace krelt::gateway {

namespace {

constexpr int first_reopen_delay_ms = 250;
constexpr int last_reopen_delay_ms = 8000;
constexpr int tcp_connect_timeout_ms = 5000;
constexpr int backoff_bound_ms = 5000;

QString status_words(int status)
{
    return QStringLiteral("%1 (status %2)").arg(tags::tag_status_text(status), tools::status_hex(status));
}

}  // namespace

int backoff_interval_ms(int period_ms, int fails)
{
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

LinkWorker::LinkWorker(WorkerSetup setup)
    : worker_setup(std::move(setup)),
      link_index(worker_setup.link_index),
      link_stats([this] {
          QStringList names;
          for (const tags::Station &s : worker_setup.link.stations)
              names << s.name;
          return names;
      }())
{
    const tags::Link &l = link();
    link_name = l.tcp ? QStringLiteral("%1:%2").arg(l.tcp->host).arg(l.tcp->port) : l.serial->device;
    station_states.resize(l.stations.size());
    last_write_at.resize(l.stations.size());
    for (size_t s = 0; s < l.stations.size(); ++s) {
        const tags::Station &st = l.stations[s];
        last_write_at[s].assign(st.tags.size(), -min_write_interval_ms);
        for (size_t g = 0; g < worker_setup.groups.size(); ++g) {
            Schedule schedule;
            schedule.station = int(s);
            schedule.group = int(g);
            schedule.period_ms = worker_setup.groups[g].period_ms;
            schedule.plan = tags::plan_reads(st, int(g));
            if (!schedule.plan.frames.empty())
                schedules.push_back(std::move(schedule));
        }
    }
    poll_timer.setSingleShot(true);
    poll_timer.setTimerType(Qt::PreciseTimer);
    reopen_timer.setSingleShot(true);
    connect_timeout.setSingleShot(true);
}

LinkWorker::~LinkWorker() = default;

SinkPlace LinkWorker::place(int station, int tag) const
{
    SinkPlace out;
    out.link = link_index.load();
    out.station = station;
    out.tag = tag;
    out.link_entry = &link();
    if (station >= 0) {
        out.station_entry = &this->station(station);
        if (tag >= 0)
            out.tag_entry = &out.station_entry->tags[size_t(tag)];
    }
    return out;
}

void LinkWorker::say(const QString &line) const
{
    std::fprintf(stderr, "krelt-gateway: link %s: %s\n", link().name.toLocal8Bit().constData(),
                 line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void LinkWorker::start()
{
    clock.start();
    connect(&poll_timer, &QTimer::timeout, this, &LinkWorker::pump);
    connect(&reopen_timer, &QTimer::timeout, this, &LinkWorker::open_link);
    connect(&connect_timeout, &QTimer::timeout, this, [this] {
        if (ethernet && ethernet->state() != QAbstractSocket::ConnectedState) {
            ethernet->abort();
            link_failed(QStringLiteral("no connection within %1 ms").arg(tcp_connect_timeout_ms));
        }
    });
    const tags::Link &l = link();
    if (l.tcp) {
        ethernet = std::make_unique<DrvEthernet>();
        // Deferred: the socket may say so inside the driver's exchange, which must end first.
        connect(ethernet.get(), &QTcpSocket::connected, this,
                [this] { QTimer::singleShot(0, this, [this] { link_opened(); }); });
        connect(ethernet.get(), &QAbstractSocket::disconnected, this,
                [this] { QTimer::singleShot(0, this, [this] { check_link(); }); });
        connect(ethernet.get(), &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            const QString why = ethernet->errorString();
            QTimer::singleShot(0, this, [this, why] {
                if (!up && ethernet->state() == QAbstractSocket::UnconnectedState && !reopen_timer.isActive()) {
                    connect_timeout.stop();
                    link_failed(why);
                } else {
                    check_link();
                }
            });
        });
    } else {
        serial = std::make_unique<DrvSerial>();
        connect(serial.get(), &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
            if (error == QSerialPort::ResourceError)
                QTimer::singleShot(0, this, [this] { check_link(); });
        });
    }
    for (size_t s = 0; s < link().stations.size(); ++s)
        units << link().stations[s].name;
    open_link();
}

void LinkWorker::open_link()
{
    if (stopping)
        return;
    const tags::Link &l = link();
    // The link's settings go in before the driver exists: it copies them in create_drvlib.
    DrvBase &settings = ethernet ? static_cast<DrvBase &>(*ethernet) : static_cast<DrvBase &>(*serial);
    settings.reply_timeout_ms = l.timeout_ms;
    settings.retry_count = 0;  // reads are tried again here, writes never
    settings.send_delay_ms = l.delay_ms;
    if (ethernet) {
        ethernet->abort();
        ethernet->connectToHost(l.tcp->host, l.tcp->port);
        connect_timeout.start(tcp_connect_timeout_ms);
        return;
    }
    serial->close();
    serial->clearError();
    serial->setPortName(l.serial->device);
    if (!serial->open(QIODevice::ReadWrite)) {
        link_failed(QStringLiteral("cannot open %1: %2").arg(l.serial->device, serial->errorString()));
        return;
    }
    const bool set = serial->setBaudRate(l.serial->baud) && serial->setDataBits(l.serial->data_bits)
                     && serial->setParity(l.serial->parity) && serial->setStopBits(l.serial->stop_bits)
                     && serial->setFlowControl(QSerialPort::NoFlowControl);
    if (!set) {
        const QString why = serial->errorString();
        serial->close();
        link_failed(QStringLiteral("cannot set the line of %1: %2").arg(l.serial->device, why));
        return;
    }
    link_opened();
}

bool LinkWorker::make_driver()
{
    driver.reset(worker_setup.create_drvlib(link().name, serial.get(), ethernet.get()));
    if (!driver)
        return false;
    driver->listed_units = &units;
    const bool connected = krelt::tools::connect_host_to_driver(this, driver.get());
    if (!connected) {
        say(QStringLiteral("the plug-in does not offer the driver's signals"));
        driver.reset();
        return false;
    }
    return true;
}

void LinkWorker::link_opened()
{
    connect_timeout.stop();
    if (up || stopping || !link_is_up())
        return;
    if (!driver && !make_driver())
        return;
    up = true;
    said_down = false;
    reopen_delay_ms = first_reopen_delay_ms;
    if (ever_up) {
        link_stats.count_reconnect();
        say(QStringLiteral("%1 is back").arg(link_name));
    }
    ever_up = true;
    link_stats.set_link_up(true);
    const qint64 t = now();
    const SinkPlace whole = place();
    const QDateTime time = QDateTime::currentDateTimeUtc();
    tell([&](ValueSink &sink) { sink.link_state(whole, true, t, time); });
    for (Schedule &schedule : schedules) {
        schedule.next_due = t;
        schedule.queued = false;
        schedule.last_read = t;
        schedule.late = false;
    }
    for (StationState &state : station_states)
        state.retry_at = 0;
    pump();
}

void LinkWorker::link_failed(const QString &why)
{
    if (stopping)
        return;
    link_stats.count_link_failure();
    if (!said_down) {
        say(QStringLiteral("%1: %2; trying again, after a pause from %3 ms up to %4 s")
                .arg(link_name, why)
                .arg(first_reopen_delay_ms)
                .arg(last_reopen_delay_ms / 1000));
        said_down = true;
        all_stale();
    }
    reopen_timer.start(reopen_delay_ms);
    reopen_delay_ms = std::min(reopen_delay_ms * 2, last_reopen_delay_ms);
}

bool LinkWorker::link_is_up() const
{
    if (ethernet)
        return ethernet->state() == QAbstractSocket::ConnectedState;
    return serial && serial->isOpen() && serial->error() != QSerialPort::ResourceError;
}

void LinkWorker::check_link()
{
    if (!up || stopping || link_is_up())
        return;
    up = false;
    link_stats.set_link_up(false);
    poll_timer.stop();
    due.clear();
    current_cycle.reset();
    for (Schedule &schedule : schedules)
        schedule.queued = false;
    // A write still waiting is not kept for later: its sender hears so now.
    read_back.reset();
    while (!writes.empty()) {
        const WriteJob job = writes.front();
        writes.pop_front();
        publish_result(job, false, QStringLiteral("the link %1 went down before the write was sent").arg(link().name));
    }
    const QString why = ethernet ? QStringLiteral("the connection closed (%1)").arg(ethernet->errorString())
                                 : QStringLiteral("the device went away (%1)").arg(serial->errorString());
    if (ethernet)
        ethernet->abort();
    else
        serial->close();
    link_failed(why);
}

void LinkWorker::stop(const QString &why)
{
    stopping = true;
    read_back.reset();
    if (in_flight == InFlight::Write)
        publish_result(current_write, false,
                       QStringLiteral("%1 while the write was out: the PLC may or may not have taken it").arg(why));
    in_flight = InFlight::None;
    for (const WriteJob &job : writes)
        publish_result(job, false, QStringLiteral("%1 before the write was sent").arg(why));
    writes.clear();
    poll_timer.stop();
    reopen_timer.stop();
    connect_timeout.stop();
    driver.reset();  // in its own thread, and before its link
    if (ethernet)
        ethernet->abort();
    if (serial)
        serial->close();
    ethernet.reset();
    serial.reset();
}

void LinkWorker::write(int station, int tag, const tags::HostRequest &request, const QByteArray &id,
                       const QByteArray &stored)
{
    WriteJob job{station, tag, request, id, false, stored};
    if (!up || stopping) {
        publish_result(job, false, QStringLiteral("the link %1 is down: nothing was sent").arg(link().name));
        return;
    }
    for (WriteJob &waiting : writes) {
        if (waiting.station == station && waiting.tag == tag) {
            publish_result(waiting, false, QStringLiteral("a later write to the tag took its place: nothing was sent"));
            waiting = job;
            pump();
            return;
        }
    }
    if (writes.size() >= size_t(max_waiting_writes)) {
        publish_result(job, false,
                       QStringLiteral("%1 writes to other tags wait on the link %2: nothing was sent; try again later")
                           .arg(writes.size())
                           .arg(link().name));
        return;
    }
    writes.push_back(job);
    pump();
}

std::optional<LinkWorker::WriteJob> LinkWorker::take_write()
{
    const qint64 t = now();
    for (auto it = writes.begin(); it != writes.end(); ++it) {
        if (t - last_write_at[size_t(it->station)][size_t(it->tag)] >= min_write_interval_ms) {
            const WriteJob job = *it;
            writes.erase(it);
            return job;
        }
    }
    return std::nullopt;
}

void LinkWorker::mark_late()
{
    const qint64 t = now();
    const QDateTime time = QDateTime::currentDateTimeUtc();
    for (Schedule &schedule : schedules) {
        // A station that does not answer has its tags bad already.
        if (schedule.late || station_states[size_t(schedule.station)].fails > 0
            || t - schedule.last_read <= late_after_ms(schedule.period_ms, link().timeout_ms))
            continue;
        schedule.late = true;
        for (const tags::PlannedFrame &frame : schedule.plan.frames) {
            for (const tags::CarriedTag &carried : frame.tags) {
                const SinkPlace tag = place(schedule.station, carried.tag);
                tell([&](ValueSink &sink) { sink.late(tag, t, time); });
            }
        }
    }
}

void LinkWorker::collect_due()
{
    const qint64 t = now();
    std::vector<int> fresh;
    for (size_t i = 0; i < schedules.size(); ++i) {
        Schedule &schedule = schedules[i];
        if (schedule.queued || schedule.next_due > t)
            continue;
        const StationState &state = station_states[size_t(schedule.station)];
        if (state.retry_at > t) {
            schedule.next_due = state.retry_at;
            continue;
        }
        schedule.queued = true;
        fresh.push_back(int(i));
    }
    std::stable_sort(fresh.begin(), fresh.end(),
                     [this](int a, int b) { return schedules[size_t(a)].next_due < schedules[size_t(b)].next_due; });
    due.insert(due.end(), fresh.begin(), fresh.end());
}

void LinkWorker::arm_timer()
{
    qint64 earliest = -1;
    const auto consider = [&earliest](qint64 at) {
        if (earliest < 0 || at < earliest)
            earliest = at;
    };
    for (const Schedule &schedule : schedules) {
        if (!schedule.queued)
            consider(schedule.next_due);
        if (!schedule.late && station_states[size_t(schedule.station)].fails == 0)
            consider(schedule.last_read + late_after_ms(schedule.period_ms, link().timeout_ms) + 1);
    }
    for (const WriteJob &job : writes)
        consider(last_write_at[size_t(job.station)][size_t(job.tag)] + min_write_interval_ms);
    if (earliest >= 0)
        poll_timer.start(int(std::max<qint64>(0, earliest - now())));
}

void LinkWorker::pump()
{
    if (!up || stopping)
        return;
    mark_late();  // also while a request is out: a slow answer is no reason to keep a value good
    if (in_flight != InFlight::None)
        return;
    collect_due();
    if (read_back) {
        current_write = *read_back;
        read_back.reset();
        send_write(current_write);
        return;
    }
    const bool polls_waiting = current_cycle || !due.empty();
    if (!polls_waiting || !reads_owed) {
        if (std::optional<WriteJob> job = take_write()) {
            current_write = *job;
            last_write_at[size_t(job->station)][size_t(job->tag)] = now();
            reads_owed = true;
            send_write(current_write);
            return;
        }
    }
    if (!current_cycle && !due.empty()) {
        current_cycle = Cycle{};
        current_cycle->schedule = due.front();
        current_cycle->started = now();
        due.pop_front();
    }
    if (current_cycle) {
        reads_owed = false;
        send_frame();
        return;
    }
    arm_timer();
}

void LinkWorker::send_frame()
{
    const Schedule &schedule = schedules[size_t(current_cycle->schedule)];
    const tags::Station &st = station(schedule.station);
    const tags::PlannedFrame &frame = schedule.plan.frames[current_cycle->frame];
    in_flight = InFlight::Frame;
    request_clock.start();
    if (frame.mixed) {
        emit request_mixed(st.name, link_name, st.number, frame.groups);
    } else {
        const tags::HostRequest read = tags::host_read(frame);
        emit request_read(st.name, link_name, st.number, read.type, read.addr, read.len, read.data_bits,
                          read.type_count);
    }
}

void LinkWorker::send_write(const WriteJob &job)
{
    const tags::Station &st = station(job.station);
    const tags::HostRequest &r = job.request;
    in_flight = job.read_back ? InFlight::ReadBack : InFlight::Write;
    request_clock.start();
    if (job.read_back)
        emit request_read(st.name, link_name, st.number, r.type, r.addr, r.len, r.data_bits, r.type_count);
    else
        emit request_write(st.name, link_name, st.number, r.type, r.addr, r.data, r.len, r.data_bits, r.type_count);
}

void LinkWorker::on_response(QString, QString, QByteArray ba, int status)
{
    const InFlight answered = in_flight;
    in_flight = InFlight::None;
    if (stopping || answered == InFlight::None)
        return;
    const double latency_ms = request_clock.nsecsElapsed() / 1e6;
    if (driver)
        link_stats.set_driver_counts(driver->property("late_replies").toInt(),
                                     driver->property("shifts_suspected").toInt());
    if (answered == InFlight::Frame) {
        if (current_cycle)
            frame_answered(ba, status, latency_ms);
    } else {
        link_stats.count(current_write.station, status, latency_ms);
        SinkRequest request;
        request.place = place(current_write.station);
        request.status = status;
        request.latency_ms = latency_ms;
        request.write = true;
        tell([&](ValueSink &sink) { sink.request_done(request); });
        write_answered(ba, status);
    }
    if (!link_is_up()) {
        check_link();
        return;
    }
    pump();
}

void LinkWorker::frame_answered(const QByteArray &data, int status, double latency_ms)
{
    Cycle &cycle = *current_cycle;
    const Schedule &schedule = schedules[size_t(cycle.schedule)];
    const tags::Station &st = station(schedule.station);
    const auto &frames = schedule.plan.frames;
    link_stats.count(schedule.station, status, latency_ms);
    SinkRequest request;
    request.place = place(schedule.station);
    request.status = status;
    request.latency_ms = latency_ms;
    tell([&](ValueSink &sink) { sink.request_done(request); });
    if (status != StatusOk && !tags::is_refusal(status) && cycle.attempts < link().retries) {
        ++cycle.attempts;  // the same frame again, from pump()
        return;
    }
    cycle.attempts = 0;
    const tags::PlannedFrame &frame = frames[cycle.frame];
    publish_readings(schedule.station, frame.tags, tags::decode_frame(frame, st, data, status));
    if (status == StatusOk) {
        cycle.answered = true;
    } else if (tags::is_refusal(status) && status != StatusReplyRefused) {
        cycle.answered = true;  // the PLC answered: it refuses these points
        cycle.refused.push_back(int(cycle.frame));
    } else if (status == StatusReplyRefused) {
        // The PLC's refusal, or a reply that failed its checks: split, and count it against the
        // station only when no frame of the cycle is answered.
        cycle.refused.push_back(int(cycle.frame));
    } else {
        // No answer: the rest of the cycle is not asked; its tags say why.
        cycle.failed = true;
        for (size_t f = cycle.frame + 1; f < frames.size(); ++f)
            publish_readings(schedule.station, frames[f].tags, tags::decode_frame(frames[f], st, QByteArray(), status));
        cycle.frame = frames.size();
        end_cycle();
        return;
    }
    if (++cycle.frame >= frames.size())
        end_cycle();
}

void LinkWorker::end_cycle()
{
    const Cycle cycle = *current_cycle;
    current_cycle.reset();
    Schedule &schedule = schedules[size_t(cycle.schedule)];
    std::vector<int> refused = cycle.refused;
    std::sort(refused.rbegin(), refused.rend());
    for (int index : refused)
        tags::split_refused(schedule.plan, index, station(schedule.station));
    StationState &state = station_states[size_t(schedule.station)];
    const qint64 t = now();
    const SinkPlace whole_station = place(schedule.station);
    if (cycle.failed || !cycle.answered) {
        if (state.fails == 0)
            tell([&](ValueSink &sink) { sink.station_state(whole_station, false); });
        ++state.fails;
        const int interval = backoff_interval_ms(schedule.period_ms, state.fails);
        state.retry_at = t + interval;
        link_stats.set_backoff(schedule.station, interval);
    } else if (state.fails > 0) {
        state.fails = 0;
        state.retry_at = 0;
        link_stats.set_backoff(schedule.station, 0);
        tell([&](ValueSink &sink) { sink.station_state(whole_station, true); });
    }
    schedule.queued = false;
    schedule.last_read = t;
    schedule.late = false;
    schedule.next_due = std::max(cycle.started + schedule.period_ms, t);
    if (state.retry_at > schedule.next_due)
        schedule.next_due = state.retry_at;
    tell([&](ValueSink &sink) { sink.cycle_ended(whole_station); });
}

void LinkWorker::publish_readings(int station, const std::vector<tags::CarriedTag> &carried,
                                  const std::vector<tags::Reading> &readings)
{
    for (size_t k = 0; k < carried.size() && k < readings.size(); ++k)
        publish(station, carried[k].tag, readings[k], false);
}

void LinkWorker::publish(int station, int tag, const tags::Reading &reading, bool force)
{
    SinkReading out;
    out.place = place(station, tag);
    out.reading = reading;
    out.now_ms = now();
    out.time = QDateTime::currentDateTimeUtc();
    out.read_back = force;
    tell([&](ValueSink &sink) { sink.reading(out); });
}

void LinkWorker::all_stale()
{
    const SinkPlace whole = place();
    const qint64 t = now();
    const QDateTime time = QDateTime::currentDateTimeUtc();
    tell([&](ValueSink &sink) { sink.link_state(whole, false, t, time); });
}

void LinkWorker::write_answered(const QByteArray &data, int status)
{
    const WriteJob job = current_write;
    const tags::Tag &tag = station(job.station).tags[size_t(job.tag)];
    if (job.read_back) {
        tags::Reading reading = status == StatusOk ? tags::decode_value(tag, data) : tags::Reading{QVariant(), status};
        publish(job.station, job.tag, reading, true);
        return;
    }
    if (status == StatusOk) {
        publish_result(job, true, QString());
        WriteJob back = job;
        back.read_back = true;
        read_back = back;  // ahead of the polls: the value topic follows at once
        return;
    }
    if (status == StatusReplyTimeout)
        publish_result(job, false,
                       QStringLiteral("%1: the PLC may or may not have taken the write; it is not sent again")
                           .arg(status_words(status)));
    else
        publish_result(job, false, status_words(status));
}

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
