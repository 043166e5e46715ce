// SPDX-License-Identifier: Apache-2.0
// krelt watch: the values of one read or mixed read, redrawn in place at every poll, with the
// last outcome, its reply time and the answers and failures so far. Values that changed since
// the previous good answer are marked with '*' (and shown in reverse video).
#pragma once

#include "tools/cli/poll_output.h"

namespace krelt::cli {

// What the view shows after a poll; `lines` builds its text, without terminal controls except the
// reverse video of changed rows when `highlight` is set.
struct WatchState
{
    PollRecord last;              // the latest poll
    QList<quint32> values;        // of the latest good answer
    QList<quint32> previous;      // of the good answer before it (empty: none yet)
    QList<QDateTime> changed_at;  // per point: when its value last changed during the watch (null: not yet)
    int values_from_poll = 0;     // the poll `values` came from, 0 for none
    int answers = 0;
    int failures = 0;
};

// Takes a poll into the state: counts it, and for a good answer its values and what changed.
void take_watch_poll(const Command &command, const PollRecord &record, WatchState *state);

QStringList watch_lines(const Options &options, const Command &command, const WatchState &state, bool highlight);

// A sink for a terminal: redraws the view in place, the cursor hidden while it runs.
std::unique_ptr<PollSink> make_watch_view(const Options &options, const Command &command);

}  // namespace krelt::cli
