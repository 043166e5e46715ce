// SPDX-License-Identifier: Apache-2.0
// krelt-gateway's command line: its options, read in the order typed, and its --help.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace krelt::gateway {

struct GatewayOptions
{
    QString config;              // --config FILE: the tag map with its mqtt: section
    QString plugin;              // --plugin PATH
    QString stats_file;          // --stats-file FILE: kept current, rewritten whole every stats_s
    QString capture_file;        // --capture FILE: every link's frames, a pcap capture
    double capture_size_mb = 0;  // --capture-size MB: FILE moves to FILE.1 when full; 0: no limit
    bool check = false;          // --check: read the config, say what it holds, exit
    bool help = false;
    bool version = false;
};

// The options, or no value and the first problem in words.
std::optional<GatewayOptions> parse_gateway_options(const QStringList &arguments, QString *error);

QString gateway_usage();

// Exit codes, as krelt's: 2 a bad command line or config, 3 no plug-in, 5 the capture stopped.
enum GatewayExit {
    GatewayExitOk = 0,
    GatewayExitStartFailed = 1,
    GatewayExitBadConfig = 2,
    GatewayExitNoPlugin = 3,
    GatewayExitCaptureStopped = 5,  // the capture file could no longer be written; the rest went on
};

}  // namespace krelt::gateway
