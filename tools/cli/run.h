// SPDX-License-Identifier: Apache-2.0
// What krelt runs on its session: the commands in order, a poll, a watch view or a scan. Each
// ends by emitting `finished` with the exit code, and an interrupt (SIGINT, SIGTERM) ends it early.
#pragma once

#include "tools/cli/command_line.h"
#include "tools/cli/host_session.h"

#include <QObject>

#include <memory>

namespace krelt::cli {

class Run : public QObject
{
    Q_OBJECT
public:
    Run(HostSession &session, const Options &options) : session(session), options(options) {}

    virtual void start() = 0;
    // The user asked to stop: a poll prints its summary, others say they were interrupted.
    virtual void interrupt() = 0;
    // Standard output can no longer be written (it has said why): a poll stops with its summary
    // on standard error, others stop where they are.
    virtual void output_lost();

signals:
    void finished(int exit_code);

protected:
    HostSession &session;
    const Options options;
};

// The exit code of a run whose standard output failed: 141 for a closed pipe, else at least 1.
int exit_code_after_output(int exit_code);

// The run the command line asks for.
std::unique_ptr<Run> make_run(HostSession &session, const Options &options);

}  // namespace krelt::cli
