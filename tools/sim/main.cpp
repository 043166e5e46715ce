// krelt-sim: a simulated Krelt PLC on TCP and serial lines (see --help and README.md).
#include "tools/common/interrupt_signals.h"
#include "tools/common/line_capture.h"
#include "tools/common/line_settings.h"
#include "tools/sim/load_file.h"
#include "tools/sim/options.h"
#include "tools/sim/trace.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <random>

using namespace krelt::sim;

namespace {

int fail(const QString &message)
{
    std::fprintf(stderr, "krelt-sim: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    QString error;
    if (!parse_options(app.arguments().mid(1), options, &error))
        return fail(error);
    if (options.help) {
        std::fputs(help_text(), stdout);
        return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);
    krelt::tools::InterruptSignals signals_seen;
    if (!signals_seen.installed())
        return fail(QStringLiteral("cannot watch signals"));
    QObject::connect(&signals_seen, &krelt::tools::InterruptSignals::interrupted, &app, [&app](int number) {
        if (Trace::enabled())
            Trace::message(QStringLiteral("stopping on signal %1").arg(number));
        app.quit();
    });
    Trace::enable(options.trace);

    Memory memory;
    for (const QString &file : options.load_files) {
        if (!load_registers(file, memory, &error))
            return fail(error);
    }
    FaultInjector faults;
    for (const QString &fault : options.faults) {
        if (!faults.add(fault, &error))
            return fail(error);
    }
    faults.set_rate(options.fault_rate);
    const quint64 seed = options.seed ? *options.seed : std::random_device{}();
    faults.set_seed(seed);
    if (faults.active() && !options.seed)
        std::fprintf(stderr, "krelt-sim: seed %llu\n", static_cast<unsigned long long>(seed));

    krelt::tools::LineCapture capture;
    if (!options.capture_file.isEmpty()
        && !capture.open(options.capture_file, qint64(options.capture_size_mb * krelt::tools::capture_megabyte), &error))
        return fail(error);

    Responder responder(memory, options.stations);
    const Services services{&responder, &faults, capture.is_open() ? &capture : nullptr};
    const SerialSettings &line = options.serial_settings;
    const double bits = krelt::tools::character_bits(line.data_bits, line.parity, line.stop_bits);
    auto character_ns = [bits](int baud) { return baud > 0 ? bits * 1e9 / baud : 0.0; };
    auto trace_pace = [bits](const QString &link, int baud) {
        if (baud > 0)
            Trace::line(link, "pace", {}, QStringLiteral("%1 baud, %2 bits a character: %3 ms each")
                                              .arg(baud).arg(bits).arg(bits * 1e3 / baud, 0, 'f', 4));
    };
    TcpLink tcp(services, character_ns(tcp_pace_baud(options)));
    if (options.tcp) {
        if (!tcp.listen(options.tcp_host, options.tcp_port, &error))
            return fail(QStringLiteral("cannot listen on %1:%2: %3")
                            .arg(options.tcp_host.toString()).arg(options.tcp_port).arg(error));
        trace_pace(QStringLiteral("tcp"), tcp_pace_baud(options));
        std::printf("listening on %s\n", qPrintable(tcp.address()));
        std::fflush(stdout);
    }
    SerialLink serial(services, options.serial_settings, character_ns(serial_pace_baud(options)));
    if (options.serial) {
        if (!serial.open(&error))
            return fail(QStringLiteral("cannot open %1: %2").arg(options.serial_settings.device, error));
        QObject::connect(&serial, &SerialLink::lost, &app, [&app, &options](const QString &why) {
            std::fprintf(stderr, "krelt-sim: serial line %s lost (%s)\n", qPrintable(options.serial_settings.device),
                         qPrintable(why));
            if (!options.tcp)
                app.exit(1);  // nothing left to serve
        });
        trace_pace(QStringLiteral("serial"), serial_pace_baud(options));
        std::printf("serving %s\n", qPrintable(options.serial_settings.device));
        std::fflush(stdout);
    }
    return app.exec();
}
