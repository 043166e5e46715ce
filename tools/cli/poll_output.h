// SPDX-License-Identifier: Apache-2.0
// Where the answers of a poll go: lines for people, JSON objects or CSV rows for programs, or the
// watch view. Each gets every poll as it is answered and the summary at the end.
#pragma once

#include "tools/cli/answer_format.h"
#include "tools/cli/command_line.h"
#include "tools/cli/poll_summary.h"

#include <QDateTime>

#include <memory>

namespace krelt::cli {

struct PollRecord
{
    int number = 0;     // from 1
    QDateTime started;  // when the request went out
    Answer answer;
    QString problem;  // empty for a good answer
};

class PollSink
{
public:
    virtual ~PollSink() = default;
    virtual void poll(const PollRecord &record) = 0;
    virtual void end(const PollSummary &summary) = 0;
};

// Lines, JSON or CSV as --format says.
std::unique_ptr<PollSink> make_poll_lines(const Options &options, const Command &command);

}  // namespace krelt::cli
