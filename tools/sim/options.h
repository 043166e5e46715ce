// The command line of krelt-sim.
#pragma once

#include "tools/sim/links.h"

#include <QSet>
#include <QStringList>

#include <optional>

namespace krelt::sim {

struct Options
{
    bool help = false;
    bool tcp = false;
    QHostAddress tcp_host = QHostAddress::LocalHost;
    quint16 tcp_port = 0;
    bool serial = false;
    SerialSettings serial_settings;
    int pace_baud = 0;  // --pace: every link paced at this rate
    bool no_pace = false;
    QSet<int> stations{1};
    QStringList faults;
    double fault_rate = 1.0;
    std::optional<quint64> seed;
    bool trace = false;
    QStringList load_files;
    QString capture_file;        // --capture: every link's bytes into this pcap file
    double capture_size_mb = 0;  // --capture-size: FILE moves to FILE.1 past this size (0: no limit)
};

// Parses the arguments (without the program name). False with a message in `error`.
bool parse_options(const QStringList &arguments, Options &options, QString *error);

const char *help_text();

// The baud rates the replies are paced at (0: not paced). The serial line is paced at its own rate
// unless told otherwise; TCP only when asked.
int serial_pace_baud(const Options &options);
int tcp_pace_baud(const Options &options);

} // namespace krelt::sim
