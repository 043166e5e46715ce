// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/option_table.h"
#include "tools/common/capture_size.h"

#include "serial/serial_settings.h"
#include "tools/common/station_list.h"

namespace krelt::sim {

namespace {

using krelt::tools::HelpRow;

// Defines the command line as one table: each row joins an option's names, help text and group
// with a function that checks the typed value and stores it. The parser gets its options from
// table_options and the rows themselves from option_table, while help_rows turns the same rows
// into help text, so an option added to the table shows up in all of them. The take functions
// return false for a value they refuse, and may have changed the options by then, so after a
// refusal the options must not be used.
bool parse_host_port(const QString &text, Options &o)
{
    // The last colon splits, because an IPv6 host has colons of its own: "[::1]:5000" gives host
    // "[::1]" and port 5000. With no colon the index is -1, so the port is read from position 0,
    // the whole text, and the host stays empty.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? QString() : text.left(colon);
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    // Checked while still an int: cut to 16 bits first, 65536 would pass as port 0, which picks a
    // free port.
    if (!ok || port < 0 || port > 65535)
        return false;
    o.tcp_port = quint16(port);
    // An empty host, as in ":5000" or "5000", leaves the default address in place.
    if (!host.isEmpty()) {
        QString bare = host;
        // The brackets only keep the address apart from the port; QHostAddress does not parse
        // them.
        if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']')))
            bare = bare.mid(1, bare.size() - 2);
        // setAddress() reads numeric addresses and looks up no names, so this one name is
        // translated by hand and other host names are refused.
        if (bare == QLatin1String("localhost"))
            bare = QStringLiteral("127.0.0.1");
        if (!o.tcp_host.setAddress(bare))
            return false;
    }
    return true;
}

template <typename T>
bool take_framing(const std::optional<T> &parsed, T *setting, OptionsRead &read)
{
    // Noted apart from the value, because a framing typed out may equal the default and could not
    // be told from it afterwards.
    read.framing_given = true;
    if (parsed)
        *setting = *parsed;
    return bool(parsed);
}

// Writes the setting even when it refuses the value: "abc" leaves 0 and "-5" leaves -5. The caller
// has to heed the result.
bool take_positive(const QString &value, int *setting)
{
    bool ok = false;
    *setting = value.toInt(&ok);
    return ok && *setting > 0;
}

bool take_stations(const QString &value, Options &o)
{
    const std::optional<QList<int>> stations = krelt::tools::parse_station_list(value);
    if (stations) {
        // Replaces the default set rather than adding to it: given "0-3,7", only stations 0, 1, 2,
        // 3 and 7 remain.
        o.stations = QSet<int>(stations->begin(), stations->end());
        // load_files takes a text that is not empty as the sign that the list is binding, and
        // quotes it in its error, so it has to be set together with the stations.
        o.stations_typed = value;
    }
    return bool(stations);
}

bool take_fault_rate(const QString &value, Options &o)
{
    bool ok = false;
    o.fault_rate = value.toDouble(&ok);
    return ok && o.fault_rate >= 0.0 && o.fault_rate <= 1.0;
}

bool take_seed(const QString &value, Options &o)
{
    bool ok = false;
    // Assigning makes the optional hold a value, so --seed 0 is a seed like any other and not
    // taken for a missing one.
    o.seed = value.toULongLong(&ok);
    return ok;
}

// An empty value_name makes the option a plain switch, which takes no value; its take function is
// then free to ignore the text. As take is a bare function pointer, the lambdas in the table
// cannot capture anything and reach the options only through their second argument.
OptionRow row(const QStringList &names, const char *value_name, HelpGroup group, const char *help,
              bool (*take)(const QString &, OptionsRead &), const QList<HelpRow> &variants = {})
{
    return OptionRow{QCommandLineOption(names, QString::fromUtf8(help), QString::fromUtf8(value_name)), group, variants,
                     take};
}

using G = HelpGroup;
using R = OptionsRead;
using V = const QString &;

// Has to stand before the table: the "fault" row copies this list while the table is being built,
// and objects in one source file are built from top to bottom.
const QList<HelpRow> fault_kinds = {
    {"--fault silence", "Send no reply."},
    {"--fault delay:MS", "Send the reply after MS milliseconds."},
    {"--fault delay:MIN-MAX", "... after a random time between MIN and MAX milliseconds."},
    {"--fault error:N", "Reply in full length with error code N (one character, e.g. 4)\n"
                        "in place of 0; the sum check fits the changed reply."},
    {"--fault bad-sum", "Reply with a wrong sum check (one more than the right one)."},
    {"--fault bad-station", "Reply with the station field of the next station number."},
    {"--fault truncate[:N]", "Send only the first N bytes of the reply (default: half)."},
    {"--fault split:PIECES:MS", "Send the reply in PIECES pieces with MS milliseconds between."},
    {"--fault garbage:N", "Send N random bytes after the reply."},
    {"--fault duplicate:MS", "Send the reply again MS milliseconds after it."},
    {"--fault hold", "Hold the reply until the next frame comes in; send it then,\n"
                     "before that frame's reply (a late reply, whatever the speed)."},
    {"--fault lose-writes", "Answer a write (42, 45, 47) as usual, accepted, but store none\n"
                            "of its values: as a PLC whose program drives those points.\n"
                            "Reads are served as usual."},
};

// In the order --help lists them.
const QList<OptionRow> table = {
    row({"tcp"}, "HOST:PORT", G::Links,
        "Listen for TCP clients (any number at once). HOST defaults to 127.0.0.1\n"
        "(\":PORT\" or \"PORT\" alone); PORT 0 picks a free port. The first line on\n"
        "standard output is \"listening on HOST:PORT\".",
        [](V v, R &r) {
            r.options.tcp = true;
            return parse_host_port(v, r.options);
        }),
    row({"serial"}, "DEVICE", G::Links,
        "Serve a serial line (also a pty, e.g. one end of a socat pty pair).\n"
        "A line that is lost (unplugged, pty pair gone) is not opened again;\n"
        "without --tcp the program then ends with exit code 1.",
        [](V v, R &r) {
            r.options.serial = true;
            r.options.serial_settings.device = v;
            return true;
        }),
    row({"baud"}, "N", G::Links, "Serial baud rate (default 9600).",
        [](V v, R &r) {
            // Records that the rate was typed, which the value alone cannot tell when it is the
            // default 9600.
            r.baud_given = true;
            return take_positive(v, &r.options.serial_settings.baud);
        }),
    row({"data-bits"}, "N", G::Links, "5, 6, 7 or 8 (default 8).",
        [](V v, R &r) { return take_framing(parse_data_bits(v), &r.options.serial_settings.data_bits, r); }),
    row({"parity"}, "P", G::Links, "none, even, odd, space or mark (default none).",
        [](V v, R &r) { return take_framing(parse_parity(v), &r.options.serial_settings.parity, r); }),
    row({"stop-bits"}, "N", G::Links, "1, 1.5 or 2 (default 1).",
        [](V v, R &r) { return take_framing(parse_stop_bits(v), &r.options.serial_settings.stop_bits, r); }),

    row({"pace"}, "BAUD", G::Pacing,
        "Send each reply character one character time after the previous one,\n"
        "as a line at BAUD would deliver it, on every link (TCP too). A character\n"
        "takes 1 start bit + data bits + parity bit (if any) + stop bits, from\n"
        "--data-bits/--parity/--stop-bits (default 8N1: 10 bits, so 1.042 ms at\n"
        "9600). The first character goes out one character time after the reply\n"
        "is ready (the request received, any delay fault spent); pieces of a split\n"
        "fault and back-to-back replies are paced alike. With pacing the trace\n"
        "line \"tx\" is written when the last character of a piece has gone out.\n"
        "Default: a --serial line is paced at its --baud, TCP is not paced.",
        [](V v, R &r) { return take_positive(v, &r.options.pace_baud); }),
    row({"no-pace"}, "", G::Pacing, "Send every reply at once, on every link (also on --serial).",
        [](V, R &r) {
            r.options.no_pace = true;
            return true;
        }),

    row({"stations"}, "LIST", G::Plc,
        "Stations served, e.g. 1 or 1,3 or 0-3,7. Frames for any other station\n"
        "are ignored, as on a shared line. Default: station 1 and every station\n"
        "a --load file names. Given, it is the list: a --load file that names\n"
        "another station is refused (exit code 2).",
        [](V v, R &r) { return take_stations(v, r.options); }),
    row({"load"}, "FILE", G::Plc,
        "Preload registers (may be repeated). One entry per line:\n"
        "  STATION ADDRESS VALUE [VALUE...]\n"
        "e.g. \"1 R100 0x1234 0xABCD\" (R100, R101), \"1 WX0 0x00A8\", \"1 X3 1\",\n"
        "\"1 DRC200 0x0009ABCD\". VALUE is decimal (may be negative) or 0x hex;\n"
        "further values go to the following points (next bit, word of 16 bits,\n"
        "register, register pair). '#' starts a comment. The stations it names\n"
        "are served (see --stations).",
        [](V v, R &r) {
            // Appended, not assigned, so that repeated options add up; load_files applies them
            // from front to back, so a later file wins where two set the same point.
            r.options.load_files.append(v);
            return true;
        }),
    row({"tags"}, "FILE", G::Plc,
        "Serve the stations of a tag map (YAML), as well as those of --stations,\n"
        "with each tag's sim: a start value, or a value that lives (ramp: {from,\n"
        "to, period_ms}, counter: {step, period_ms}, random: {min, max,\n"
        "period_ms}). Without --tcp and --serial, the file's link is served\n"
        "(a file with more than one link needs one of them).",
        [](V v, R &r) {
            r.options.tags_file = v;
            // main takes an empty name to mean that no tag map was asked for, so an empty one
            // typed here is refused rather than silently ignored.
            return !v.isEmpty();
        }),

    row(
        {"fault"}, "KIND", G::Faults, "Apply this fault (repeat to combine).",
        [](V v, R &r) {
            // Not checked here: set_up_plc passes each text to the fault injector later, and a bad
            // kind is reported from there.
            r.options.faults.append(v);
            return true;
        },
        fault_kinds),
    row({"fault-rate"}, "FRACTION", G::Faults,
        "Apply the faults to this fraction of the requests (default 1);\n"
        "a request picked gets all of them.",
        [](V v, R &r) { return take_fault_rate(v, r.options); }),
    row({"seed"}, "N", G::Faults,
        "Seed of the random choices (fault rate, delays, garbage), for\n"
        "runs that repeat exactly. Default: a random seed, printed on\n"
        "standard error when a fault is given.",
        [](V v, R &r) { return take_seed(v, r.options); }),

    row({"trace"}, "", G::Other,
        "Every frame received and every piece sent, one line each on standard\n"
        "error; control characters shown as <STX>, <ETX>, <NUL>, ..., other\n"
        "non-ASCII bytes as <xNN>.",
        [](V, R &r) {
            r.options.trace = true;
            return true;
        }),
    row({"capture"}, "FILE", G::Other,
        "Write every link's frames (and the bytes outside them) to FILE, a pcap\n"
        "capture for Wireshark (tools/wireshark/krelt_ascii.lua decodes it).",
        [](V v, R &r) {
            r.options.capture_file = v;
            // An empty name would read in main as no capture wanted.
            return !v.isEmpty();
        }),
    row({"capture-size"}, "MB", G::Other,
        "Keep FILE under MB megabytes (1 MB = 1,000,000 bytes; 0.5 is fine):\n"
        "when full it moves to FILE.1, replacing the older one, and FILE starts\n"
        "over.",
        [](V v, R &r) { return krelt::tools::parse_capture_size_mb(v, &r.options.capture_size_mb); }),
    row({"V", "version"}, "", G::Other, "The version of krelt-sim and of Qt.",
        [](V, R &r) {
            r.options.version = true;
            return true;
        }),
    row({"h", "help"}, "", G::Other, "This text.",
        [](V, R &r) {
            r.options.help = true;
            return true;
        }),
};

}  // namespace

const QList<OptionRow> &option_table()
{
    // The table is built before main() starts, but in no fixed order with the globals of other
    // source files, so their initializers must not call this.
    return table;
}

QList<QCommandLineOption> table_options()
{
    QList<QCommandLineOption> options;
    for (const OptionRow &row : table)
        options << row.option;
    return options;
}

QList<HelpRow> help_rows(HelpGroup group)
{
    QList<HelpRow> rows;
    for (const OptionRow &row : table) {
        // Rows keep the table's order within their group, so moving a row in the table moves it in
        // the help.
        if (row.group != group)
            continue;
        // A row with variants is listed by them alone, and its own description is left out. The
        // Faults group thus gives 14 rows: the 12 fault kinds, --fault-rate and --seed.
        if (row.variants.isEmpty())
            rows << HelpRow{krelt::tools::option_usage(row.option), row.option.description()};
        else
            rows << row.variants;
    }
    return rows;
}

}  // namespace krelt::sim
