// SPDX-License-Identifier: Apache-2.0
// krelt-sim: a simulated Krelt PLC on TCP and serial lines (see --help and README.md).
#include "tools/common/interrupt_signals.h"
#include "tools/common/line_capture.h"
#include "tools/sim/links.h"
#include "tools/sim/load_file.h"
#include "tools/sim/options.h"
#include "tools/sim/tag_map_served.h"
#include "tools/sim/tag_values.h"
#include "tools/sim/trace.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <random>

using namespace krelt::sim;

namespace {

// Runs the simulator from command line to exit code. main parses the options, reads the tag map,
// fills the memory through set_up_plc, opens the capture and then hands the shared services to
// serve, which opens the links and runs the event loop until a signal or a lost line ends it. Each
// step that fails ends the program through fail, before the loop starts. The memory, faults,
// capture and responder are locals of main that the links reach by pointer, so they must outlive
// serve.
int fail(const QString &message, int exit_code = ExitUsage)
{
    std::fprintf(stderr, "krelt-sim: %s\n", qPrintable(message));
    return exit_code;
}

void print_line(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// The registers of every --load file, the stations served and the faults of every --fault, or a
// reason.
bool set_up_plc(const Options &options, Memory &memory, QSet<int> *stations, FaultInjector &faults, QString *error)
{
    // On false, memory may already hold part of the files; main then exits without using it.
    if (!load_files(options.load_files, options.stations, options.stations_typed, memory, stations, error))
        return false;
    for (const QString &fault : options.faults) {
        if (!faults.add(fault, error))
            return false;
    }
    faults.set_rate(options.fault_rate);
    // Without --seed a random one is drawn here, and printed below when a fault is active, so that
    // the run can be repeated by passing it as --seed.
    const quint64 seed = options.seed ? *options.seed : std::random_device{}();
    faults.set_seed(seed);
    if (faults.active() && !options.seed)
        std::fprintf(stderr, "krelt-sim: seed %llu\n", static_cast<unsigned long long>(seed));
    return true;
}

// How long a character takes on the line at `baud` (0: not paced), from the line's framing.
class CharacterTime
{
public:
    explicit CharacterTime(const Options &options) : bits(krelt::character_bits(options.serial_settings)) {}
    // 10 bits at 9600 baud give 10 * 1e9 / 9600, about 1,041,667 ns. A baud of 0 gives 0, which a
    // Connection takes as not paced, and also keeps the division from being reached.
    double ns(int baud) const { return baud > 0 ? bits * 1e9 / baud : 0.0; }
    void trace(const QString &link, int baud) const
    {
        if (baud > 0)
            Trace::line(link, "pace", {},
                        QStringLiteral("%1 baud, %2 bits a character: %3 ms each")
                            .arg(baud)
                            .arg(bits)
                            .arg(bits * 1e3 / baud, 0, 'f', 4));
    }

private:
    double bits;
};

int serve(QCoreApplication &app, const Options &options, Services services)
{
    const CharacterTime character(options);
    QString error;
    // Built even without --tcp; it accepts no one until listen() is called.
    TcpLink tcp(services, character.ns(tcp_pace_baud(options)));
    if (options.tcp) {
        if (!tcp.listen(options.tcp_host, options.tcp_port, &error))
            return fail(QStringLiteral("cannot listen on %1:%2: %3")
                            .arg(options.tcp_host.toString())
                            .arg(options.tcp_port)
                            .arg(error),
                        ExitNoLink);
        character.trace(QStringLiteral("tcp"), tcp_pace_baud(options));
        // Printed only after listen() has succeeded, so that with port 0 the address shows the
        // port really picked, and flushed so that a program reading through a pipe sees it at
        // once.
        print_line(QStringLiteral("listening on %1").arg(tcp.address()));
    }
    const QString &device = options.serial_settings.device;
    SerialLink serial(services, options.serial_settings, character.ns(serial_pace_baud(options)));
    if (options.serial) {
        if (!serial.open(&error))
            return fail(QStringLiteral("cannot open %1: %2").arg(device, error), ExitNoLink);
        // The lambda keeps references to options and device; both belong to the Options in main,
        // which outlives the loop.
        QObject::connect(&serial, &SerialLink::lost, &app, [&app, &options, &device](const QString &why) {
            std::fprintf(stderr, "krelt-sim: serial line %s lost (%s)\n", qPrintable(device), qPrintable(why));
            // With TCP also served, the loss is only reported and the TCP clients go on.
            if (!options.tcp)
                app.exit(ExitLineLost);  // nothing left to serve
        });
        character.trace(QStringLiteral("serial"), serial_pace_baud(options));
        print_line(QStringLiteral("serving %1").arg(device));
    }
    return app.exec();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    std::optional<Options> options = parse_options(app.arguments().mid(1), &error);
    if (!options)
        return fail(error);
    // Answered before any signal, file or link is touched; help wins when both are given.
    if (options->help || options->version) {
        std::fputs(qPrintable(options->help ? help_text() : version_text()), stdout);
        return ExitStopped;
    }
    // A write to a pipe or socket whose reader has gone then fails with an error instead of
    // killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // A closed terminal or a killed ssh session (SIGHUP) stops the simulator as SIGTERM does.
    krelt::tools::InterruptSignals signals_seen({SIGINT, SIGTERM, SIGHUP});
    if (!signals_seen.installed())
        return fail(QStringLiteral("cannot watch signals"));
    QObject::connect(&signals_seen, &krelt::tools::InterruptSignals::interrupted, &app, [&app](int number) {
        if (Trace::enabled())
            Trace::message(QStringLiteral("stopping on signal %1").arg(number));
        app.quit();
    });
    Trace::enable(options->trace);
    std::optional<krelt::tags::TagMap> tag_map;
    if (!options->tags_file.isEmpty()) {
        QStringList errors;
        // Must come before set_up_plc and serve, which take the stations and links from the same
        // options.
        tag_map = serve_tag_map(*options, &errors);
        // fail() puts the program's name before the first error only; the separator puts it before
        // each further one.
        if (!tag_map)
            return fail(errors.join(QStringLiteral("\nkrelt-sim: ")));
    }

    Memory memory;
    QSet<int> stations;
    FaultInjector faults;
    if (!set_up_plc(*options, memory, &stations, faults, &error))
        return fail(error);
    krelt::tools::LineCapture capture;
    // The size may be a fraction, so it is multiplied before it is cut to whole bytes: 0.5 MB
    // becomes 500,000.
    if (!options->capture_file.isEmpty()
        && !capture.open(options->capture_file, qint64(options->capture_size_mb * krelt::tools::capture_megabyte),
                         &error))
        return fail(error);
    std::unique_ptr<TagValues> tag_values;
    if (tag_map) {
        // Made after the load files have been applied, so the tags work on a memory that already
        // holds those values.
        tag_values = std::make_unique<TagValues>(memory, *tag_map, options->seed.value_or(std::random_device{}()));
        tag_values->start();
    }
    Responder responder(memory, stations);
    // A null capture is how the links know that nothing is to be recorded.
    const int exit_code = serve(app, *options, Services{&responder, &faults, capture.is_open() ? &capture : nullptr});
    // A stopped capture changes the exit code of a normal stop only; a link that failed or was
    // lost keeps its own code.
    return exit_code == ExitStopped && capture.stopped() ? ExitCaptureStopped : exit_code;
}
