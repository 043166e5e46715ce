// The krelt command line: link, settings, and the commands to run in order.
#pragma once

#include "tools/cli/address_area.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace krelt_cli {

enum class LinkKind { None, Tcp, Serial, Offline };
enum class CommandKind { Read, Write, Mix };

struct Command
{
    CommandKind kind = CommandKind::Read;
    QList<Area> areas;  // one for read and write; the groups of a mixed read
    QByteArray data;    // write: the values' bytes, least significant first
    QString text;       // the command as typed, for messages ("read R100 4")
};

struct Options
{
    LinkKind link = LinkKind::None;
    QString tcp_host;
    quint16 tcp_port = 0;
    QString serial_device;
    int baud = 9600;
    int data_bits = 8;
    QString parity = QStringLiteral("none");  // none, even, odd
    int stop_bits = 1;

    int timeout_ms = 1000;
    int retries = 0;
    int delay_ms = 0;

    QString plugin;  // empty: look for the plug-in in the usual places
    int station = 1;
    QString unit = QStringLiteral("PLC");
    QStringList units;  // the host's unit list handed to the driver
    bool json = false;
    bool trace = false;  // the driver's wire trace on standard error
    int repeat = 0;      // 0: once, without a summary
    int interval_ms = 1000;
    bool help = false;

    QList<Command> commands;  // run one after another, "then" between them

    int attempts() const { return retries + 1; }
    QString link_name() const;  // "127.0.0.1:5020", "/dev/ttyUSB0" or "offline"
};

// Parses the arguments after the program name. On a bad command line returns
// no value and a one-line reason in *error.
std::optional<Options> parse_command_line(const QStringList &arguments, QString *error);

QString usage_text();

} // namespace krelt_cli
