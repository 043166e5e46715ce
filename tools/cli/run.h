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

signals:
    void finished(int exit_code);

protected:
    HostSession &session;
    const Options options;
};

// The run the command line asks for.
std::unique_ptr<Run> make_run(HostSession &session, const Options &options);

} // namespace krelt::cli
