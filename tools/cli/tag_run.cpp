// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/tag_run.h"

#include "tags/tag_status.h"
#include "tools/cli/dissector_export.h"
#include "tools/cli/host_capture.h"
#include "tools/cli/poll_grid.h"
#include "tools/cli/run.h"
#include "tools/cli/tag_output.h"
#include "tools/cli/tag_report.h"
#include "tools/cli/terminal_output.h"
#include "tools/common/interrupt_signals.h"

#include <QJsonObject>
#include <QTimer>

namespace krelt::cli {

using namespace krelt::tags;

namespace {

// A cycle of a one-shot read is run again while the PLC refuses frames that can be split: the
// halves that it takes still give their tags, in the same read.
constexpr int most_split_rounds = 16;

// A run on the links of a tag job: it finishes as every run does, by emitting `finished`.
class TagRun : public Run
{
public:
    // Only references are kept, so the options and the links must outlive the run. The options
    // must hold a tag job, because it is dereferenced here without a check.
    TagRun(const Options &options, TagLinks &links) : options(options), job(*options.tag_job), links(links) {}
    // The links are told to forget their answers before `finished` goes out, as an answer taken
    // after that could report a second end.
    void interrupt() override
    {
        links.forget_answers();
        print_error(QStringLiteral("krelt: interrupted\n"));
        emit finished(ExitInterrupted);
    }
    // Says nothing itself: print_out() has already told standard error why the write failed,
    // unless the reader of a pipe simply went away.
    void output_lost() override
    {
        links.forget_answers();
        emit finished(ExitRequestFailed);
    }

protected:
    const Options &options;
    const TagJob &job;
    TagLinks &links;
};

// A read once: one cycle, run again while the PLC refuses frames that can be split.
class TagReadRun : public TagRun
{
public:
    TagReadRun(const Options &options, TagLinks &links)
        : TagRun(options, links),
          cycle(job, links),
          sink(make_tag_sink(options, job))
    {}
    void start() override { run_cycle(); }

private:
    void run_cycle()
    {
        // Each further round is cycle 1 again, because the sink gets to see a single cycle however
        // many rounds it took.
        cycle.run(1, [this](const CycleRecord &record) { take(record); });
    }

    // Only the record of the last round reaches the sink; the records of rounds that are run again
    // are dropped.
    void take(const CycleRecord &record)
    {
        // The count goes up before it is compared: splits in rounds 1 to 15 start another round,
        // and round 16 is shown as it is, split or not. This bounds a read at 16 cycles.
        if (cycle.split_since_last() && ++split_rounds < most_split_rounds) {
            // The next round starts from the event loop, once this callback has returned, and not
            // from inside the cycle that is still reporting. With `this` as context the timer does
            // nothing if the run is gone.
            QTimer::singleShot(0, this, [this] { run_cycle(); });
            return;
        }
        sink->cycle(record);
        // Any failure in the record makes the exit code a failure, even though the sink has shown
        // the whole record.
        emit finished(record.failures() == 0 ? ExitOk : ExitRequestFailed);
    }

    TagCycle cycle;
    std::unique_ptr<TagSink> sink;
    int split_rounds = 0;
};

// A poll or a watch: a cycle at each point of the grid, until --repeat cycles or an interrupt,
// then the summary.
class TagPollRun : public TagRun
{
public:
    TagPollRun(const Options &options, TagLinks &links)
        : TagRun(options, links),
          cycle(job, links),
          sink(make_tag_sink(options, job))
    {}
    // The grid starts before the first cycle, because the end of that cycle already asks the grid
    // for the next point.
    void start() override
    {
        grid.start();
        run_cycle();
    }
    // An interrupt is the normal end of a poll without --repeat, so the summary is still printed
    // and the exit code comes from the results, not from ExitInterrupted. The grid stops first so
    // that it starts no further cycle.
    void interrupt() override
    {
        grid.stop();
        links.forget_answers();
        finish();
    }

private:
    void run_cycle()
    {
        // `done` is looked at after this call and not before it: if the run was ended in the
        // meantime, no cycle may start behind the summary.
        links.restore_lost();
        if (done)
            return;
        // `cycles` counts the finished ones, so the first cycle is number 1.
        cycle.run(cycles + 1, [this](const CycleRecord &record) { take(record); });
    }

    void take(const CycleRecord &record)
    {
        if (done)
            return;
        ++cycles;
        summary.add(record.status(), record.problem(), record.ms);
        sink->cycle(record);
        // Checked before the next point is scheduled, so the last cycle ends the run without
        // waiting out another interval. With --repeat 3 the first two cycles schedule a successor
        // and the third finishes; zero or less sets no limit.
        if (options.repeat > 0 && cycles >= options.repeat) {
            finish();
            return;
        }
        // On the grid of a plain poll: a cycle whose time passed (a stall) is skipped and counted.
        summary.add_missed(grid.schedule_next(options.interval_ms));
    }

    // `done` is set first so that a cycle or callback that still arrives returns early. Success
    // needs at least one answer and no failure: a poll interrupted before its first answer ends
    // with ExitRequestFailed.
    void finish()
    {
        done = true;
        sink->end(summary);
        emit finished(summary.answers() > 0 && summary.failures() == 0 ? ExitOk : ExitRequestFailed);
    }

    TagCycle cycle;
    std::unique_ptr<TagSink> sink;
    PollSummary summary;
    PollGrid grid{[this] { run_cycle(); }};
    int cycles = 0;
    bool done = false;  // the summary is out: nothing more is polled or printed
};

// Writes the values of the job one at a time, in their order. The next write is sent only after
// the answer to the one before, and after its read back when --verify is on. A refused write or
// read back ends the run and leaves the later writes unsent; a value that reads back differently
// is only counted, and the run goes on.
class TagWriteRun : public TagRun
{
public:
    using TagRun::TagRun;
    void start() override { send(0); }

private:
    // An index past the last write is the end of the run, so a job without writes finishes at once
    // with ExitOk.
    void send(size_t index)
    {
        if (index >= job.writes.size()) {
            emit finished(differing > 0 ? ExitRequestFailed : ExitOk);
            return;
        }
        const TagWrite &write = job.writes[index];
        const Command command = request_command(write.request, job.station(write.ref).number, CommandKind::Write);
        // The index and the command are captured by value, since the local command is gone once
        // send() returns and the answer may come later.
        links.session(write.ref.link).send(command, [this, index, command](const Answer &answer) {
            written(index, command, answer);
        });
    }

    void written(size_t index, const Command &command, const Answer &answer)
    {
        const TagWrite &write = job.writes[index];
        const QString problem = answer_problem(command, answer, links.options_of(write.ref.link));
        if (!problem.isEmpty()) {
            fail(write, problem, answer.status);
            return;
        }
        if (!options.verify) {
            report(write, nullptr);
            // Going through the event loop keeps a long list of writes from nesting each send()
            // inside the answer callback of the one before.
            QTimer::singleShot(0, this, [this, index] { send(index + 1); });
            return;
        }
        // The read back is the write request with its data emptied, so it covers exactly the
        // points that were written.
        HostRequest read = write.request;
        read.data.clear();
        const Command read_back = request_command(read, job.station(write.ref).number, CommandKind::Read);
        links.session(write.ref.link).send(read_back, [this, index, read_back](const Answer &back) {
            const TagWrite &w = job.writes[index];
            const QString why = answer_problem(read_back, back, links.options_of(w.ref.link));
            if (!why.isEmpty()) {
                fail(w, QStringLiteral("read back: %1").arg(why), back.status);
                return;
            }
            report(w, &back.data);
            QTimer::singleShot(0, this, [this, index] { send(index + 1); });
        });
    }

    void fail(const TagWrite &write, const QString &problem, int status)
    {
        const QString name = job.name_of(write.ref);
        // JSON failures go to standard output, where a program reads one object per write; the
        // plain text goes to standard error.
        if (options.format == Format::Json) {
            QJsonObject object = tag_json(job, write.ref, TagReading{Reading{write.value, status}, problem},
                                          QDateTime::currentDateTime());
            object.insert(QStringLiteral("written"), false);
            print_out(json_line(object));
        } else {
            print_error(QStringLiteral("krelt: write %1: %2\n").arg(name, problem_with_status(problem, status)));
        }
        emit finished(ExitRequestFailed);
    }

    // `read_back` is null when nothing was verified; it is used only during the call, so the
    // caller may pass data that lives no longer than its callback.
    void report(const TagWrite &write, const QByteArray *read_back)
    {
        const Tag &tag = job.tag(write.ref);
        const QString name = job.name_of(write.ref);
        // Compared as raw bytes against what was sent, not as decoded values, so a value that was
        // rounded to fit the tag does not count as a difference.
        const bool same = !read_back || *read_back == write.request.data;
        const Reading back = read_back ? decode_value(tag, *read_back) : Reading{};
        // Rounded to what the tag holds: the value written is the stored one.
        const std::optional<QVariant> stored = stored_value(tag, write.value, write.request);
        if (!same)
            ++differing;
        if (options.format == Format::Json) {
            QJsonObject object =
                tag_json(job, write.ref, TagReading{Reading{write.value, 0}, QString()}, QDateTime::currentDateTime());
            object.insert(QStringLiteral("written"), true);
            if (stored)
                object.insert(QStringLiteral("stored"), tag_json_value(tag, *stored));
            if (read_back) {
                object.insert(QStringLiteral("verified"), same);
                object.insert(QStringLiteral("read_back"), tag_json_value(tag, back.value));
            }
            print_out(json_line(object));
            return;
        }
        const QString rounded = stored ? QStringLiteral(" as %1, the nearest the tag holds")
                                             .arg(shown_value(tag, TagReading{Reading{*stored, 0}, QString()}))
                                       : QString();
        print_out(QStringLiteral("%1  %2  written%3%4\n")
                      .arg(name, shown_value(tag, TagReading{Reading{write.value, 0}, QString()}), rounded,
                           read_back && same ? QStringLiteral(", read back the same") : QString()));
        // The written line is already out at this point: the PLC took the write, and only the
        // comparison failed.
        if (!same)
            print_error(QStringLiteral("krelt: verify: %1: wrote %2, read back %3\n")
                            .arg(name, value_text(tag, stored ? *stored : write.value),
                                 back.status == 0 ? value_text(tag, back.value) : tag_status_text(back.status)));
    }

    // Writes whose read back did not match. Any such write turns the exit code into
    // ExitRequestFailed, but only once the last write is done.
    int differing = 0;
};

// Needs no link. The last branch is for Plan, as the caller passes on only the three actions that
// report.
int report_only(const TagJob &job)
{
    if (job.action == TagAction::Check)
        print_out(check_text(job.map));
    else if (job.action == TagAction::ExportDissector)
        print_out(dissector_table_text(job.map));
    else
        print_out(plan_text(job.map, job.group));
    return ExitOk;
}

}  // namespace

int run_tag_job(const Options &options)
{
    const TagJob &job = *options.tag_job;
    if (!job.file_errors.isEmpty()) {
        print_error(job.file_errors.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        return ExitUsage;
    }
    if (job.action == TagAction::Check || job.action == TagAction::Plan || job.action == TagAction::ExportDissector)
        return report_only(job);

    // Before the links open: a signal while one connects ends krelt at once (exit 130).
    krelt::tools::InterruptSignals interrupts({SIGINT, SIGTERM, SIGHUP});
    TagLinks links(options, &interrupts);
    QString error;
    HostCapture capture;
    // Applies to a tag map file only: a job typed on the command line is built with exactly one
    // link.
    if (!options.capture_file.isEmpty() && job.from_file && job.map.links.size() != 1) {
        print_error(QStringLiteral("krelt: --capture records one link, and %1 has %2\n")
                        .arg(job.map.file)
                        .arg(job.map.links.size()));
        return ExitUsage;
    }
    // Opened ahead of the links, so that a capture that cannot be opened ends krelt before any
    // link is opened.
    if (!capture.open(job.from_file ? link_options(options, job.map.links.front()) : options, &error)) {
        print_error(QStringLiteral("krelt: %1\n").arg(error));
        return ExitNoLink;
    }
    if (!links.open(&error)) {
        print_error(QStringLiteral("krelt: %1\n").arg(error));
        // Opening can also fail because a signal came while a link was connecting, which has its
        // own exit code.
        return links.interrupted() ? ExitInterrupted : ExitNoLink;
    }
    // Declared after the signals, the links and the capture, so it is destroyed before them; it
    // holds a reference to the links.
    std::unique_ptr<TagRun> run;
    if (job.action == TagAction::Write)
        run = std::make_unique<TagWriteRun>(options, links);
    else if (options.mode == Mode::Commands)
        run = std::make_unique<TagReadRun>(options, links);
    else
        run = std::make_unique<TagPollRun>(options, links);
    // Standard output gone (a closed pipe, a full disk): the run ends, main() gives the exit code.
    return run_until_finished(*run, interrupts);
}

}  // namespace krelt::cli
