// SPDX-License-Identifier: Apache-2.0
// The krelt command line: link, settings, and what to run: commands in order, a poll of one
// command, a watch view of one command, or a scan of the stations on the link.
#pragma once

#include "tools/cli/address_area.h"
#include "tools/common/serial_line.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace krelt::cli {

struct TagJob;

enum class LinkKind { None, Tcp, Serial, Offline };
enum class CommandKind { Read, Write, Mix };
enum class Mode {
    Commands,  // each command once, "then" between them
    Poll,      // one command every --interval, --repeat times or until interrupted
    Watch,     // a poll shown as a view redrawn in place
    Scan,      // which stations answer a short read
};
enum class Format { Table, Json, Csv };

struct Command
{
    CommandKind kind = CommandKind::Read;
    QList<Area> areas;  // one for read and write; the groups of a mixed read
    QByteArray data;    // write: the values' bytes, least significant first
    QString text;       // the command as typed, for messages ("read R100 4")
    int station = -1;   // -1: the --station of the command line (a line of a --from file names its own)
};

struct Options
{
    LinkKind link = LinkKind::None;
    QString tcp_host;
    quint16 tcp_port = 0;
    krelt::SerialSettings serial_settings;

    int timeout_ms = 1000;
    bool timeout_given = false;  // a scan has a short timeout of its own unless one is given
    int retries = 0;
    int delay_ms = 0;

    QString plugin;  // empty: look for the plug-in in the usual places
    int station = 1;
    QString unit = QStringLiteral("PLC");
    QStringList units;  // the host's unit list handed to the driver
    Format format = Format::Table;
    bool trace = false;          // the driver's wire trace on standard error
    QString capture_file;        // --capture: the driver's frames into this pcap file
    double capture_size_mb = 0;  // --capture-size: FILE moves to FILE.1 past this size (0: no limit)
    bool help = false;
    bool version = false;

    Mode mode = Mode::Commands;
    int repeat = 0;  // polls: 0 means until interrupted
    int interval_ms = 1000;
    QList<int> scan_stations;  // scan: ascending
    QString write_file;        // write --from FILE: the register file the writes come from
    bool verify = false;       // read back every write and compare

    QList<Command> commands;                // run one after another; a poll, watch or scan has exactly one
    std::shared_ptr<const TagJob> tag_job;  // --tags or --type: tags instead of commands (tag_job.h)

    bool json() const { return format == Format::Json; }
    int attempts() const { return retries + 1; }
    int station_of(const Command &command) const { return command.station >= 0 ? command.station : station; }
    QString link_name() const;  // "127.0.0.1:5020", "/dev/ttyUSB0" or "offline"
};

// Parses the arguments after the program name: the options with QCommandLineParser, in the
// order typed; then the words of the commands, built into commands; then the rules between
// them. On a bad command line returns no value and a one-line reason in *error.
std::optional<Options> parse_command_line(const QStringList &arguments, QString *error);

QString usage_text();
QString version_text();

// The reply timeout of a scan when --timeout is not given: short, plus the time the request and
// its reply take on a serial line at its baud.
int scan_timeout_ms(const Options &options);

constexpr const char help_hint[] = "see \"krelt --help\"";

}  // namespace krelt::cli
