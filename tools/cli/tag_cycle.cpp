// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/tag_cycle.h"

#include "protocol/register_model.h"
#include "tags/tag_status.h"
#include "tools/cli/tag_report.h"

#include <QTimer>

#include <algorithm>
#include <map>

namespace krelt::cli {

using namespace krelt::tags;

// Reads the tags of a job once per cycle, over as many links as they use. TagLinks holds a session
// for each link; TagCycle groups the tags by station, plans the frames and then works all links
// side by side, with one frame at a time on each. send_next() sends a frame, take() puts its
// readings into the record and queues send_next() again, until end_if_done() finds all links
// through and hands the record over. The links must be open before run(), and TagLinks::entries
// and `progress` share their index.
int CycleRecord::failures() const
{
    return int(
        std::count_if(readings.begin(), readings.end(), [](const TagReading &r) { return !r.problem.isEmpty(); }));
}

// Taken from the first failed reading in tag order, the same one problem() uses, so the two
// describe one failure.
int CycleRecord::status() const
{
    for (const TagReading &r : readings) {
        if (!r.problem.isEmpty())
            return r.reading.status;
    }
    return 0;
}

QString CycleRecord::problem() const
{
    for (const TagReading &r : readings) {
        if (!r.problem.isEmpty())
            return r.problem;
    }
    return QString();
}

// The link's address, timeout, retries and delay replace those of the command line; other options
// carry over. A link with neither TCP nor serial settings keeps the base's link.
Options link_options(const Options &base, const Link &link)
{
    Options o = base;
    // Commands and tag job are dropped from the copy, as a session of one link needs neither.
    o.commands.clear();
    o.tag_job.reset();
    if (link.tcp) {
        o.link = LinkKind::Tcp;
        o.tcp_host = link.tcp->host;
        o.tcp_port = link.tcp->port;
    } else if (link.serial) {
        o.link = LinkKind::Serial;
        o.serial_settings = *link.serial;
    }
    o.timeout_ms = link.timeout_ms;
    o.retries = link.retries;
    o.delay_ms = link.delay_ms;
    return o;
}

Command request_command(const HostRequest &request, int station, CommandKind kind)
{
    Area area;
    area.prefix = request.type;
    area.addr = request.addr;
    area.count = request.type_count;
    // A type not in the table leaves the area's kind at its default.
    if (const krelt::RegisterType *row = krelt::find_register_type(request.type))
        area.kind = row->kind;
    Command command;
    command.kind = kind;
    command.areas << area;
    command.data = request.data;
    command.station = station;
    command.text = QStringLiteral("%1 %2 %3")
                       .arg(kind == CommandKind::Write ? QStringLiteral("write") : QStringLiteral("read"))
                       .arg(area.text())
                       .arg(request.type_count);
    return command;
}

namespace {

// The request of a planned frame, as the driver takes it.
krelt::tools::DriverRequest driver_request(const FrameRequest &frame, int station)
{
    krelt::tools::DriverRequest request;
    request.station = station;
    // A mixed frame is described by its groups alone; the single-read fields below stay at their
    // defaults.
    if (frame.mixed) {
        request.kind = krelt::tools::DriverRequest::Kind::Mixed;
        request.groups = frame.groups;
        return request;
    }
    request.type = frame.read.type;
    request.addr = frame.read.addr;
    request.len = frame.read.len;
    request.data_bits = frame.read.data_bits;
    request.type_count = frame.read.type_count;
    return request;
}

}  // namespace

TagLinks::TagLinks(const Options &options, const krelt::tools::InterruptSignals *interrupts)
    : options(options),
      interrupts(interrupts)
{
    const TagJob &job = *options.tag_job;
    std::vector<int> used;
    for (const TagRef &ref : job.tags)
        used.push_back(ref.link);
    for (const TagWrite &write : job.writes)
        used.push_back(write.ref.link);
    // One entry per link, however many tags share it: links 2, 0, 2 become 0, 2. Sorting comes
    // first because std::unique drops only neighbours that are equal.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    for (const int link : used) {
        Entry entry;
        entry.link = link;
        // Without a tag file there is no link table to look in, so the command line's own link is
        // used.
        entry.options = job.from_file ? link_options(options, job.map.links.at(size_t(link))) : options;
        entries.push_back(std::move(entry));
    }
}

// Stops at the first link that fails to open and names it if the links come from a file. The
// entries after it then have no session.
bool TagLinks::open(QString *error)
{
    for (Entry &entry : entries) {
        entry.session = std::make_unique<HostSession>(entry.options, interrupts);
        QString why;
        if (!entry.session->open(&why)) {
            *error =
                options.tag_job->from_file
                    ? QStringLiteral("link %1: %2").arg(options.tag_job->map.links.at(size_t(entry.link)).name, why)
                    : why;
            return false;
        }
    }
    return true;
}

// A link without an entry falls back to the first session, so there must be at least one entry.
HostSession &TagLinks::session(int link)
{
    for (Entry &entry : entries) {
        if (entry.link == link)
            return *entry.session;
    }
    return *entries.front().session;
}

const Options &TagLinks::options_of(int link) const
{
    for (const Entry &entry : entries) {
        if (entry.link == link)
            return entry.options;
    }
    return options;
}

void TagLinks::forget_answers()
{
    for (Entry &entry : entries)
        entry.session->forget_answer();
}

bool TagLinks::interrupted() const
{
    // The session is tested first because this may be asked before open() has made them all.
    return std::any_of(entries.begin(), entries.end(),
                       [](const Entry &entry) { return entry.session && entry.session->interrupted(); });
}

// Needs the sessions made by open(). The reason for a failed attempt is kept in `down`, where
// send_next() finds it for the tags of that link; success clears it.
void TagLinks::restore_lost()
{
    for (Entry &entry : entries) {
        if (entry.session->link_up())
            continue;
        QString why;
        entry.down = entry.session->restore_link(&why) ? QString() : why;
    }
}

TagCycle::TagCycle(const TagJob &job, TagLinks &links) : job(job), links(links)
{
    // Maps link and station to an index into `stations`. An index stays good when the vector grows
    // and moves its plans, which a pointer would not.
    std::map<std::pair<int, int>, size_t> by_station;
    for (size_t r = 0; r < job.tags.size(); ++r) {
        const TagRef &ref = job.tags[r];
        const auto key = std::make_pair(ref.link, ref.station);
        auto it = by_station.find(key);
        if (it == by_station.end()) {
            StationPlan plan;
            plan.link = ref.link;
            plan.station = job.station(ref);
            // The plan keeps the station's settings but only the tags the job asks for, added one
            // by one below.
            plan.station.tags.clear();
            stations.push_back(std::move(plan));
            it = by_station.emplace(key, stations.size() - 1).first;
        }
        StationPlan &plan = stations[it->second];
        plan.station.tags.push_back(job.tag(ref));
        // Kept in step with plan.station.tags: place k there is tag reading_of[k] of the job. With
        // tags on stations 1, 2, 1, station 1 gets {0, 2} and station 2 gets {1}.
        plan.reading_of.push_back(int(r));
    }
    // A cycle reads every poll group: planned together, a word two groups share is read once.
    for (StationPlan &plan : stations)
        plan.plan = plan_reads(plan.station, tags::every_group);
    progress.resize(links.entries.size());
}

// Starts a cycle with a fresh record, one empty reading per tag, so nothing of the cycle before
// shows through. It returns once the first frames are handed over; the result comes through
// `when_done`.
void TagCycle::run(int number, Done when_done)
{
    done = std::move(when_done);
    record = CycleRecord{};
    record.number = number;
    record.started = QDateTime::currentDateTime();
    record.readings.assign(job.tags.size(), TagReading{});
    splits = 0;
    clock.start();
    // All entries are reset before any is sent: a link that is down calls end_if_done() from
    // inside send_next(), and a `done` left from the last cycle would end this one too early.
    for (size_t e = 0; e < links.entries.size(); ++e)
        progress[e] = Progress{0, false};
    // The driver spends the link's retries on each frame; a silent frame does not end the cycle.
    const PollCycle::Rules rules{0, false};
    for (StationPlan &plan : stations)
        plan.cycle.emplace(plan.plan, plan.station, rules);
    for (size_t e = 0; e < links.entries.size(); ++e)
        send_next(e);
    // With no links there is no send_next() to end the cycle, so it is ended here.
    if (links.entries.empty())
        end_if_done();
}

// Marks all tags of the link, also those read earlier in this cycle. The status -1 is not 0, so it
// cannot pass for a good reading. The other links go on.
void TagCycle::mark_link_down(size_t entry, const QString &problem)
{
    for (const StationPlan &plan : stations) {
        if (plan.link != links.entries[entry].link)
            continue;
        for (const int r : plan.reading_of) {
            record.readings[size_t(r)].problem = problem;
            record.readings[size_t(r)].reading.status = -1;
        }
    }
    progress[entry].done = true;
    end_if_done();
}

void TagCycle::send_next(size_t entry)
{
    Progress &at = progress[entry];
    const int link = links.entries[entry].link;
    // Moves past stations of other links and those whose cycle is done. The position only goes
    // forward, so a station gets all its frames before the next one on the link starts.
    while (at.station < stations.size() && (stations[at.station].link != link || stations[at.station].cycle->done()))
        ++at.station;
    if (at.station >= stations.size()) {
        at.done = true;
        end_if_done();
        return;
    }
    HostSession &session = *links.entries[entry].session;
    // Checked before each frame, as the link may have closed since the last one.
    if (!session.link_up()) {
        const QString why = links.entries[entry].down;
        mark_link_down(
            entry, QStringLiteral("the link is down: %1").arg(why.isEmpty() ? QStringLiteral("not connected") : why));
        return;
    }
    const size_t s = at.station;
    const PollCycle &cycle = *stations[s].cycle;
    // The lambda for the text holds its own copy of the frame, so it does not depend on how far
    // the cycle has moved when it is called.
    session.send(
        driver_request(cycle.request(), stations[s].station.number),
        [frame = cycle.frame()] { return frame_text(frame); },
        [this, entry, s](const Answer &answer) { take(entry, s, answer); });
}

void TagCycle::take(size_t entry, size_t s, const Answer &answer)
{
    StationPlan &plan = stations[s];
    const PlannedFrame &frame = plan.cycle->frame();
    // Worked out before answered() is called, which takes the cycle on from this frame.
    const QString problem = answer_problem(answer, links.entries[entry].options, frame_data_bytes(frame), frame.mixed);
    for (const CarriedReading &each : plan.cycle->answered(answer.data, answer.status)) {
        // each.tag counts within the station; reading_of turns it into the job's tag. With {0, 2},
        // tag 1 of the station goes to readings[2].
        TagReading &out = record.readings[size_t(plan.reading_of[size_t(each.tag)])];
        out.reading = each.reading;
        // The answer's own problem comes first; if the answer was good but the tag's reading was
        // not, the tag status gives the words.
        if (each.reading.status != 0)
            out.problem = problem.isEmpty() ? tag_status_text(each.reading.status) : problem;
    }
    // From the event loop, not from inside this answer's handler.
    QTimer::singleShot(0, links.entries[entry].session.get(), [this, entry] { send_next(entry); });
}

// Called whenever a link is through; only the call that finds no link still at work goes on to
// complete the record.
void TagCycle::end_if_done()
{
    for (const Progress &p : progress) {
        if (!p.done)
            return;
    }
    // Each station's cycle is closed and its return value added to `splits` before the callback,
    // so the sum is complete when the callback runs.
    for (StationPlan &plan : stations)
        if (plan.cycle)
            splits += plan.cycle->finish();
    record.ms = clock.nsecsElapsed() / 1e6;
    if (done)
        done(record);
}

}  // namespace krelt::cli
