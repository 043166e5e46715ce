// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/run.h"

#include "tools/cli/command_run.h"
#include "tools/cli/poll_run.h"
#include "tools/cli/station_scan.h"
#include "tools/cli/terminal_output.h"
#include "tools/cli/watch_view.h"

#include <cerrno>

namespace krelt::cli {

void Run::output_lost()
{
    session.forget_answer();
    emit finished(ExitRequestFailed);
}

int exit_code_after_output(int exit_code)
{
    const int error = stdout_write_error();
    if (error == 0)
        return exit_code;
    if (error == EPIPE)
        return ExitOutputClosed;
    return exit_code == ExitOk ? ExitRequestFailed : exit_code;
}

std::unique_ptr<Run> make_run(HostSession &session, const Options &options)
{
    switch (options.mode) {
    case Mode::Scan: return std::make_unique<ScanRun>(session, options);
    case Mode::Poll:
    case Mode::Watch: {
        auto run = std::make_unique<PollRun>(session, options);
        // Not a terminal (a pipe, a file): the watch prints a line per poll like any poll.
        const bool view = options.mode == Mode::Watch && stdout_is_terminal();
        run->set_sink(view ? make_watch_view(run->poll_options(), run->polled_command())
                           : make_poll_lines(run->poll_options(), run->polled_command()));
        return run;
    }
    case Mode::Commands: break;
    }
    return std::make_unique<CommandRun>(session, options);
}

}  // namespace krelt::cli
