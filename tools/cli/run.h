// SPDX-License-Identifier: Apache-2.0
// What krelt runs: the commands in order, a poll, a watch view or a scan on its session, or a
// tag job on the links of its tags. Each ends by emitting `finished` with the exit code, and an
// interrupt (SIGINT, SIGTERM) ends it early.
#pragma once

#include "tools/cli/command_line.h"
#include "tools/cli/host_session.h"
#include "tools/common/interrupt_signals.h"

#include <QObject>

#include <memory>

namespace krelt::cli {

class Run : public QObject
{
    Q_OBJECT
public:
    virtual void start() = 0;
    // The user asked to stop: a poll prints its summary, others say they were interrupted.
    virtual void interrupt() = 0;
    // Standard output can no longer be written (it has said why): a poll stops with its summary
    // on standard error, others stop where they are.
    virtual void output_lost() = 0;

signals:
    void finished(int exit_code);
};

// A run on one host session: the commands, a poll, a watch, a scan.
class SessionRun : public Run
{
    Q_OBJECT
public:
    SessionRun(HostSession &session, const Options &options) : session(session), options(options) {}
    void output_lost() override;

protected:
    HostSession &session;
    const Options options;
};

// Starts `run` from the event loop and returns its exit code once it has finished. `interrupts`
// interrupt it once it has started, and a failed write of standard output (a closed pipe, also one
// noticed between two lines) ends it with output_lost().
int run_until_finished(Run &run, const krelt::tools::InterruptSignals &interrupts);

// The exit code of a run whose standard output failed: 141 for a closed pipe, else at least 1.
int exit_code_after_output(int exit_code);

// The run the command line asks for.
std::unique_ptr<Run> make_run(HostSession &session, const Options &options);

}  // namespace krelt::cli
