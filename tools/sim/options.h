// SPDX-License-Identifier: Apache-2.0
// The command line of krelt-sim.
#pragma once

#include "tools/common/serial_line.h"

#include <QHostAddress>
#include <QSet>
#include <QStringList>

#include <optional>

namespace krelt::sim {

struct Options
{
    bool help = false;
    bool version = false;
    bool tcp = false;
    QHostAddress tcp_host = QHostAddress::LocalHost;
    quint16 tcp_port = 0;
    bool serial = false;
    krelt::SerialSettings serial_settings;
    int pace_baud = 0;  // --pace: every link paced at this rate
    bool no_pace = false;
    QSet<int> stations{1};
    QString stations_typed;  // --stations as typed; empty: not given, the load files' stations are served too
    QStringList faults;
    double fault_rate = 1.0;
    std::optional<quint64> seed;
    bool trace = false;
    QStringList load_files;
    QString tags_file;           // --tags: the stations and start values of a tag map
    bool link_assumed = false;   // neither --tcp nor --serial given: --tcp 127.0.0.1:0, or the tag map's link
    QString capture_file;        // --capture: every link's bytes into this pcap file
    double capture_size_mb = 0;  // --capture-size: FILE moves to FILE.1 past this size (0: no limit)
};

// Parses the arguments after the program name: the options with QCommandLineParser, in the order
// typed, then the rules between them. On a bad command line returns no value and a one-line
// reason in *error.
std::optional<Options> parse_options(const QStringList &arguments, QString *error);

QString help_text();
QString version_text();

// The baud rates the replies are paced at (0: not paced). The serial line is paced at its own rate
// unless told otherwise; TCP only when asked.
int serial_pace_baud(const Options &options);
int tcp_pace_baud(const Options &options);

// How krelt-sim ends; --help lists them.
enum ExitCode {
    ExitStopped = 0,   // SIGINT, SIGTERM or SIGHUP
    ExitLineLost = 1,  // the serial line was lost, and no TCP is served
    ExitUsage = 2,   // a bad command line: an option, a --load file, a --fault or a --capture file that cannot be used
    ExitNoLink = 3,  // a link that cannot be opened, as krelt's
    ExitCaptureStopped = 5,  // stopped as 0, but a write to the --capture file failed, as krelt's
};

}  // namespace krelt::sim
