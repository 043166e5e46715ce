// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/run.h"

#include "tools/cli/command_run.h"
#include "tools/cli/poll_run.h"
#include "tools/cli/station_scan.h"
#include "tools/cli/terminal_output.h"
#include "tools/cli/watch_view.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>

namespace krelt::cli {

void SessionRun::output_lost()
{
    session.forget_answer();
    emit finished(ExitRequestFailed);
}

int run_until_finished(Run &run, const krelt::tools::InterruptSignals &interrupts)
{
    bool ended = false;
    QObject::connect(&run, &Run::finished, QCoreApplication::instance(), [&ended](int exit_code) {
        ended = true;
        QCoreApplication::exit(exit_code);
    });
    when_stdout_fails([&ended, &run] {
        QTimer::singleShot(0, &run, [&ended, &run] {
            if (!ended)
                run.output_lost();
        });
    });
    // A pipe's reader may go between two lines a long interval apart: krelt need not wait for the next.
    QTimer pipe_check;
    if (stdout_is_pipe()) {
        QObject::connect(&pipe_check, &QTimer::timeout, &check_stdout_pipe);
        pipe_check.start(250);
    }
    QTimer::singleShot(0, &run, [&] {
        run.start();
        // Only a run that started can be interrupted (a signal while a link opened ended the open).
        QObject::connect(&interrupts, &krelt::tools::InterruptSignals::interrupted, &run, [&ended, &run](int) {
            if (!ended)
                run.interrupt();
        });
    });
    const int exit_code = QCoreApplication::exec();
    when_stdout_fails(nullptr);
    return exit_code;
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
