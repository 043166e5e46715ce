// SPDX-License-Identifier: Apache-2.0
// krelt: a command-line host of the driver plug-in, for poking a PLC from the shell.
#include "tools/cli/command_line.h"
#include "tools/cli/host_capture.h"
#include "tools/cli/host_session.h"
#include "tools/cli/qt_messages.h"
#include "tools/cli/run.h"
#include "tools/cli/tag_run.h"
#include "tools/cli/terminal_output.h"
#include "tools/common/interrupt_signals.h"
#include "tools/common/plugin_loader.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <csignal>

using namespace krelt::cli;
using krelt::tools::InterruptSignals;

namespace {

int run_to_end(int argc, char **argv);

}  // namespace

int main(int argc, char **argv)
{
    // A closed pipe on standard output shows as a failed write, and krelt ends itself (exit 141)
    // instead of being killed halfway through a line.
    std::signal(SIGPIPE, SIG_IGN);
    const int exit_code = run_to_end(argc, argv);
    return exit_code_after_output(exit_code);
}

namespace {

int run_to_end(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    route_qt_messages();
    // The driver's own debug lines ("compose_any_reg 733") are for developers;
    // QT_LOGGING_RULES=default.debug=true brings them back.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QString error;
    const std::optional<Options> options = parse_command_line(app.arguments().mid(1), &error);
    if (!options) {
        print_error(QStringLiteral("krelt: %1\n%2\n").arg(error, QLatin1String(help_hint)));
        return ExitUsage;
    }
    if (options->help) {
        print_out(usage_text());
        return ExitOk;
    }
    if (options->version) {
        print_out(version_text());
        if (options->plugin.isEmpty())
            return ExitOk;
        QString plugin_line;
        if (!krelt::tools::plugin_version_line(options->plugin, &plugin_line)) {  // as any run without its plug-in
            print_error(QStringLiteral("krelt: %1\n").arg(plugin_line));
            return ExitNoLink;
        }
        print_out(plugin_line + '\n');
        return ExitOk;
    }
    if (options->trace)  // the driver's categories, printed by Qt on standard error
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false\nkrelt.ascii*=true"));
    if (options->tag_job)  // --tags or --type: tags by name or by type, on their own links
        return run_tag_job(*options);

    // Before the driver exists: a serial driver writes its probe frame as it is created.
    HostCapture capture;
    if (!capture.open(*options, &error)) {
        print_error(QStringLiteral("krelt: %1\n").arg(error));
        return ExitNoLink;
    }
    // Before the link opens: a Ctrl-C while it connects still ends krelt cleanly.
    // A closed terminal or a killed ssh session (SIGHUP) ends krelt as SIGTERM does.
    InterruptSignals interrupts({SIGINT, SIGTERM, SIGHUP});
    HostSession session(*options, &interrupts);
    if (!session.open(&error)) {
        print_error(QStringLiteral("krelt: %1\n").arg(error));
        return session.interrupted() ? ExitInterrupted : ExitNoLink;
    }
    const std::unique_ptr<Run> run = make_run(session, *options);
    const int exit_code = run_until_finished(*run, interrupts);
    const bool ran = exit_code == ExitOk || exit_code == ExitRequestFailed;
    return ran && capture.stopped() ? ExitCaptureStopped : exit_code;
}

}  // namespace
