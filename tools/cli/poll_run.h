// SPDX-License-Identifier: Apache-2.0
// A poll: one command every --interval, --repeat times or until interrupted, then the summary.
// A link that is lost (the PLC restarted, a cable pulled) is restored between polls with a
// growing pause; each poll while it is down counts as failed.
#pragma once

#include "tools/cli/poll_grid.h"
#include "tools/cli/poll_output.h"
#include "tools/cli/run.h"

namespace krelt::cli {

// The pause before the next attempt to restore a link, after `failed_attempts` attempts in a row
// have failed: none at first, then 250 ms, doubling up to 8 s.
int restore_pause_ms(int failed_attempts);

class PollRun : public SessionRun
{
    Q_OBJECT
public:
    using SessionRun::SessionRun;
    // Where the answers go; the sink may keep references to the run's options and command.
    void set_sink(std::unique_ptr<PollSink> poll_sink) { sink = std::move(poll_sink); }
    const Options &poll_options() const { return options; }
    const Command &polled_command() const { return options.commands.first(); }

    void start() override;
    void interrupt() override;
    void output_lost() override;

private:
    void poll();
    void take(const QDateTime &started, const Answer &answer);
    void schedule_next();
    void finish();
    bool link_ready(QString *problem);

    std::unique_ptr<PollSink> sink;
    PollSummary summary;
    int polls_done = 0;
    bool ended = false;                 // the summary is out: nothing more is polled or printed
    PollGrid grid{[this] { poll(); }};  // from the first poll: polls start every interval

    int failed_restores = 0;
    qint64 next_restore_ms = 0;  // on the grid's clock
    QString link_down_reason;
};

}  // namespace krelt::cli
