// SPDX-License-Identifier: Apache-2.0
// A poll cycle of tags: each station with chosen tags walked by its tags::PollCycle on its link's
// own session (the links at once, the frames of one link one after another), each planned frame
// sent as the driver takes it. A frame the PLC refuses is split in halves for the next cycle, so
// that a bad address marks only its own tags bad; a frame with no answer does not stop the
// station's cycle (the driver has spent the link's retries on it).
#pragma once

#include "tags/poll_cycle.h"
#include "tags/read_plan.h"
#include "tools/cli/host_session.h"
#include "tools/cli/tag_job.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace krelt::cli {

struct TagReading
{
    krelt::tags::Reading reading;
    QString problem;  // empty for a good value: the request's problem in words
};

struct CycleRecord
{
    int number = 0;  // from 1
    QDateTime started;
    double ms = 0;                     // the whole cycle
    std::vector<TagReading> readings;  // in the order of the job's tags
    int failures() const;
    int status() const;       // the first bad tag's status, 0 when all are good
    QString problem() const;  // the first bad tag's problem
};

// The session options of a tag map's link: the command line's, with the link's line and timings.
Options link_options(const Options &base, const krelt::tags::Link &link);
// The command that sends a tag's write, or the read of it.
Command request_command(const krelt::tags::HostRequest &request, int station, CommandKind kind);

class TagLinks
{
public:
    // One session per link the job uses; with --type the command line's own link. `interrupts`
    // may end a connect under way (see connect_tcp()).
    TagLinks(const Options &options, const krelt::tools::InterruptSignals *interrupts);
    bool open(QString *error);
    bool interrupted() const;        // open() or restore_lost() ended by a signal
    HostSession &session(int link);  // a link of the job's map
    const Options &options_of(int link) const;
    void forget_answers();
    void restore_lost();  // a lost link connected again before a cycle

private:
    struct Entry
    {
        int link = -1;
        Options options;
        std::unique_ptr<HostSession> session;
        QString down;  // why it could not be restored
    };
    const Options &options;
    const krelt::tools::InterruptSignals *interrupts;
    std::vector<Entry> entries;
    friend class TagCycle;
};

class TagCycle
{
public:
    using Done = std::function<void(const CycleRecord &)>;
    TagCycle(const TagJob &job, TagLinks &links);

    // Reads every chosen tag once; `done` gets the readings.
    void run(int number, Done done);
    bool split_since_last() const { return splits > 0; }

private:
    struct StationPlan
    {
        int link = 0;
        krelt::tags::Station station;  // the chosen tags only
        std::vector<int> reading_of;   // a tag of `station` -> its place in the readings
        krelt::tags::ReadPlan plan;
        std::optional<krelt::tags::PollCycle> cycle;  // the cycle in hand
    };
    void send_next(size_t entry);
    void take(size_t entry, size_t station, const Answer &answer);
    void mark_link_down(size_t entry, const QString &problem);
    void end_if_done();

    const TagJob &job;
    TagLinks &links;
    std::vector<StationPlan> stations;
    // Per link entry: where its cycle is, station by station.
    struct Progress
    {
        size_t station = 0;
        bool done = true;
    };
    std::vector<Progress> progress;
    CycleRecord record;
    QElapsedTimer clock;
    Done done;
    int splits = 0;
};

}  // namespace krelt::cli
