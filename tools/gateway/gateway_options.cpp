// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/gateway_options.h"

#include "tools/common/capture_size.h"
#include "tools/common/option_help.h"
#include "tools/common/option_reader.h"
#include "tools/common/printable_text.h"

#include <QCommandLineOption>

namespace krelt::gateway {

namespace {

using krelt::tools::TypedArgument;

// Turns the arguments of krelt-gateway into a GatewayOptions, or into the words of the first
// problem, and builds the --help text. Both work from the one table in options(): the parser has
// the arguments matched against it and casts the number of the matched entry to Option. The
// enumerators must therefore stand in the order of the table's entries, from Config at 0 to
// Version at 7; an entry put in the middle of one alone would send the options after it to the
// wrong case. Checks that involve more than one option wait until all arguments are read.
enum Option { Config, Plugin, StatsFile, Capture, CaptureSize, Check, Help, Version };

const QList<QCommandLineOption> &options()
{
    // Built at the first call and shared by reference afterwards. An entry with a value name
    // (FILE, PATH, MB) takes a value; check, help and version have none and are plain flags. The
    // descriptions double as the rows of --help.
    static const QList<QCommandLineOption> table = {
        QCommandLineOption(QStringList{QStringLiteral("c"), QStringLiteral("config")},
                           QStringLiteral("the tag map, with its mqtt: section"), QStringLiteral("FILE")),
        QCommandLineOption(QStringLiteral("plugin"),
                           QStringLiteral("the driver plug-in (else $KRELT_PLUGIN, beside the program,\n"
                                          "or where an install puts it)"),
                           QStringLiteral("PATH")),
        QCommandLineOption(QStringLiteral("stats-file"),
                           QStringLiteral("keep the stats there as JSON, rewritten whole every stats_s\n"
                                          "(what the stats topic says): cat it to read a running gateway's"),
                           QStringLiteral("FILE")),
        QCommandLineOption(QStringLiteral("capture"),
                           QStringLiteral("every frame on every link into FILE, a pcap capture for\n"
                                          "Wireshark (tools/wireshark/krelt_ascii.lua decodes it)"),
                           QStringLiteral("FILE")),
        QCommandLineOption(QStringLiteral("capture-size"),
                           QStringLiteral("keep FILE under MB megabytes of 10^6 bytes (moved to FILE.1\n"
                                          "when full)"),
                           QStringLiteral("MB")),
        QCommandLineOption(QStringLiteral("check"), QStringLiteral("read the config, say what it holds, exit")),
        QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("this text")),
        QCommandLineOption(QStringList{QStringLiteral("V"), QStringLiteral("version")},
                           QStringLiteral("the gateway's version and Qt's")),
    };
    return table;
}

}  // namespace

std::optional<GatewayOptions> parse_gateway_options(const QStringList &arguments, QString *error)
{
    // `error` is written without a null test, and only on the paths that return no value, so the
    // caller has to pass a string and read it only then.
    GatewayOptions out;
    for (const TypedArgument &typed : krelt::tools::read_in_order(options(), arguments)) {
        const QString name = krelt::tools::printable_text(krelt::tools::option_as_typed(typed.argument));
        switch (typed.kind) {
        case TypedArgument::Kind::MissingValue:
            *error = QStringLiteral("%1 needs a value").arg(name);
            return std::nullopt;
        case TypedArgument::Kind::UnexpectedValue:
            *error = QStringLiteral("%1 takes no value (see --help)").arg(name);
            return std::nullopt;
        case TypedArgument::Kind::Word:
            *error = QStringLiteral("unexpected argument \"%1\" (see --help)")
                         .arg(krelt::tools::printable_text(typed.argument));
            return std::nullopt;
        case TypedArgument::Kind::Unknown:
            *error = QStringLiteral("unknown option %1 (see --help)").arg(krelt::tools::printable_text(typed.argument));
            return std::nullopt;
        case TypedArgument::Kind::Option: break;
        }
        // The other kinds have all returned by now, so typed.option names an entry of the table. A
        // repeated option overwrites the earlier value: with "-c a -c b" the config is b.
        switch (Option(typed.option)) {
        case Config: out.config = typed.value; break;
        case Plugin: out.plugin = typed.value; break;
        case StatsFile: out.stats_file = typed.value; break;
        case Capture: out.capture_file = typed.value; break;
        case CaptureSize:
            // The parser writes straight into the options and its false ends the reading. The
            // limits in the message are written out by hand and have to follow the ones it
            // applies.
            if (!krelt::tools::parse_capture_size_mb(typed.value, &out.capture_size_mb)) {
                *error =
                    QStringLiteral("--capture-size \"%1\": wants megabytes above 0, up to 1000000").arg(typed.value);
                return std::nullopt;
            }
            break;
        case Check: out.check = true; break;
        // Returns at once, past the checks below, so --help needs no --config. What was typed
        // first decides: "--help --bogus" gives the help, "--bogus --help" the unknown option.
        case Help: out.help = true; return out;
        case Version: out.version = true; return out;
        }
    }
    // A size of 0 stands for "not given", which works because a typed size has to be above 0.
    // Tested after the loop so that --capture-size may come before --capture.
    if (out.capture_size_mb > 0 && out.capture_file.isEmpty()) {
        *error = QStringLiteral("--capture-size belongs to --capture");
        return std::nullopt;
    }
    if (out.config.isEmpty()) {
        *error = QStringLiteral("no --config FILE");
        return std::nullopt;
    }
    return out;
}

QString gateway_usage()
{
    // The option rows come from the table, so a new entry shows up here by itself. The synopsis
    // and the exit codes in the text below are written by hand: they have to be changed along with
    // the table and with GatewayExit.
    krelt::tools::HelpSection section{QStringLiteral("options:"), {}};
    for (const QCommandLineOption &option : options())
        section.rows << krelt::tools::HelpRow{krelt::tools::option_usage(option), option.description()};
    return QStringLiteral("usage: krelt-gateway" KRELT_TOOL_SUFFIX
                          " --config FILE [--plugin PATH] [--stats-file FILE]\n"
                          "                     [--capture FILE [--capture-size MB]] [--check]\n"
                          "\n"
                          "Polls the links, stations and tags of the tag map FILE and publishes every value to the\n"
                          "MQTT broker of its mqtt: section; takes writes from PREFIX/STATION/TAG/set.\n"
                          "\n")
           + krelt::tools::help_sections({section}, QStringLiteral("\n"))
           + QStringLiteral(
               "\n"
               "Ends on SIGTERM or SIGINT: publishes offline, flushes, exits 0. SIGHUP reads the config again:\n"
               "links that did not change keep running. A broker that cannot be reached is tried again with\n"
               "back-off, said on standard error.\n"
               "Exit codes: 0 done; 1 could not start (nor write the capture or the stats file); 2 a bad\n"
               "command line or config (FILE:LINE: reason); 3 no usable plug-in; 5 stopped as 0, but the\n"
               "capture file could not be written to the end (it holds every packet up to the failed write).\n");
}

}  // namespace krelt::gateway
