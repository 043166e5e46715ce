// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/option_table.h"

#include "protocol/vocabulary.h"
#include "serial/serial_settings.h"
#include "tools/common/capture_size.h"
#include "tools/common/station_list.h"

#include <cmath>

namespace krelt::cli {

namespace {

using namespace krelt::tools;

// Defines krelt's options as a table whose rows carry names, help text and a function that stores
// the value. The small converters check a text and write it to its field, and their false result
// marks a bad value. Rows also note that certain options were given at all, which rules spanning
// several options need. The parser's option list and the help rows are both derived from this one
// table, so a new option is added in one place.
bool parse_int(const QString &text, int lowest, int highest, int *value)
{
    bool ok = false;
    const int parsed = text.toInt(&ok, 10);
    if (!ok || parsed < lowest || parsed > highest)
        return false;
    *value = parsed;
    return true;
}

// Splits at the last colon, so the colons inside a bracketed IPv6 address stay with the host:
// "[::1]:502" gives host "::1" and port 502. A text without a colon, or with nothing before it as
// in ":502", is refused, as is a port outside 1 to 65535. The options are written only after these
// checks.
bool parse_tcp_peer(const QString &text, Options *options)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    int port = 0;
    if (colon <= 0 || !parse_int(text.mid(colon + 1), 1, 65535, &port))
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    options->tcp_host = host;
    options->tcp_port = quint16(port);
    return true;
}

// Joins the parsers that return an optional to the bool a row must return. An empty optional
// leaves the setting at its earlier value.
template <typename T>
bool take_setting(const std::optional<T> &parsed, T *setting)
{
    if (parsed)
        *setting = *parsed;
    return bool(parsed);
}

// Case does not matter: "JSON" and "json" are the same. An unknown name leaves the format as it
// was.
bool take_format(const QString &value, Options *options)
{
    const QString name = value.toLower();
    if (name == QLatin1String("table"))
        options->format = Format::Table;
    else if (name == QLatin1String("json"))
        options->format = Format::Json;
    else if (name == QLatin1String("csv"))
        options->format = Format::Csv;
    else
        return false;
    return true;
}

bool take_stations(const QString &value, OptionsRead &read)
{
    // Set before the list is parsed, so the option counts as given even when its value is bad.
    read.stations_given = true;
    const std::optional<QList<int>> list = parse_station_list(value);
    if (list)
        read.options.scan_stations = *list;
    return bool(list);
}

bool take_number(const QString &text, std::optional<double> *value)
{
    bool ok = false;
    const double parsed = text.toDouble(&ok);
    if (ok && std::isfinite(parsed))
        *value = parsed;
    return ok && std::isfinite(parsed);
}

// An empty text is stored as well, but the false result reports it as a bad value.
bool take_text(const QString &text, QString *value)
{
    *value = text;
    return !text.isEmpty();
}

// The take parameter is a plain function pointer, so a lambda given here must not capture
// anything; whatever it changes has to be reached through its OptionsRead argument.
OptionRow row(const QStringList &names, const char *value_name, const char *wanted, HelpGroup group, const char *help,
              bool (*take)(const QString &, OptionsRead &))
{
    return OptionRow{QCommandLineOption(names, QString::fromUtf8(help), QString::fromUtf8(value_name)), wanted, group,
                     take};
}

// An empty value name is what makes QCommandLineOption an option without a value. The take
// function of a flag therefore ignores its text argument.
OptionRow flag(const QStringList &names, HelpGroup group, const char *help,
               bool (*take)(const QString &, OptionsRead &))
{
    return row(names, "", "", group, help, take);
}

using G = HelpGroup;
using R = OptionsRead;
using V = const QString &;

// In the order --help lists them.
const QList<OptionRow> table = {
    row({"tcp"}, "HOST:PORT", "HOST:PORT", G::Link, "a PLC or simulator on TCP",
        [](V v, R &r) {
            // Counted before the address is checked, so a link with a bad address is still a link
            // that was asked for. A total above 1 means that more than one link option was taken.
            ++r.links;
            r.options.link = LinkKind::Tcp;
            return parse_tcp_peer(v, &r.options);
        }),
    row({"serial"}, "DEVICE", "a device such as /dev/ttyUSB0", G::Link,
        "a serial line, with --baud N (9600) --data-bits 5..8 (8)\n"
        "--parity none|even|odd|space|mark (none) --stop-bits 1|1.5|2 (1)",
        [](V v, R &r) {
            ++r.links;
            r.options.link = LinkKind::Serial;
            r.options.serial_settings.device = v;
            return !v.isEmpty();
        }),
    row({"baud"}, "N", "a baud rate such as 9600", G::Elsewhere, "",
        [](V v, R &r) {
            // Records that the option was used, which the value cannot show: --baud 9600 leaves
            // the same number as the default. The other three line settings do the same.
            r.serial_setting = true;
            return parse_int(v, 50, 4000000, &r.options.serial_settings.baud);
        }),
    row({"data-bits"}, "N", data_bits_choices, G::Elsewhere, "",
        [](V v, R &r) {
            r.serial_setting = true;
            return take_setting(parse_data_bits(v), &r.options.serial_settings.data_bits);
        }),
    row({"parity"}, "P", parity_choices, G::Elsewhere, "",
        [](V v, R &r) {
            r.serial_setting = true;
            return take_setting(parse_parity(v), &r.options.serial_settings.parity);
        }),
    row({"stop-bits"}, "N", stop_bits_choices, G::Elsewhere, "",
        [](V v, R &r) {
            r.serial_setting = true;
            return take_setting(parse_stop_bits(v), &r.options.serial_settings.stop_bits);
        }),
    flag({"offline"}, G::Link, "no link: the driver's own register memory",
         [](V, R &r) {
             ++r.links;
             r.options.link = LinkKind::Offline;
             return true;
         }),

    row({"station"}, "N", "a station number, 0 to 255", G::Options, "PLC station number, 0..255 (1)",
        [](V v, R &r) { return parse_int(v, krelt::lowest_station, krelt::highest_station, &r.options.station); }),
    row({"timeout"}, "MS", "milliseconds, 1 to 600000", G::Options,
        "reply timeout of the driver (1000; scan: 20 plus the line's time)",
        [](V v, R &r) {
            // Tells an explicit --timeout 1000 from the default of 1000. The difference matters
            // because a scan has a default of its own, as the help text says.
            r.options.timeout_given = true;
            return parse_int(v, 1, 600000, &r.options.timeout_ms);
        }),
    row({"retries"}, "N", "a count, 0 to 100", G::Options, "further attempts after a failed exchange (0)",
        [](V v, R &r) { return parse_int(v, 0, 100, &r.options.retries); }),
    row({"delay"}, "MS", "milliseconds, 0 to 60000", G::Options, "wait before each request is sent (0)",
        [](V v, R &r) { return parse_int(v, 0, 60000, &r.options.delay_ms); }),
    row({"unit"}, "NAME", "a unit name", G::Options, "unit name of the requests (PLC)",
        [](V v, R &r) {
            r.options.unit = v;
            return !v.isEmpty();
        }),
    row({"units"}, "LIST", "a comma-separated list of unit names", G::Options, "the host's unit list, comma-separated",
        [](V v, R &r) {
            // Empty parts are dropped, so "A,,B" gives A and B. An empty text gives an empty list
            // and is accepted, unlike an empty --unit.
            r.options.units = v.split(QLatin1Char(','), Qt::SkipEmptyParts);
            return true;
        }),
    row({"plugin"}, "PATH", "the path of libkrelt_ascii.so", G::Options,
        "the driver plug-in (default: see \"plug-in:\" below)",
        [](V v, R &r) {
            r.options.plugin = v;
            return !v.isEmpty();
        }),
    row({"format"}, "table|json|csv", "table, json or csv", G::Options,
        "how answers are printed (table); --json is short for json;\n"
        "a poll's summary goes to stdout for table, to stderr for json and csv",
        [](V v, R &r) { return take_format(v, &r.options); }),
    flag({"json"}, G::Elsewhere, "",
         [](V, R &r) {
             // Writes the same field as --format json, so the output code needs no case for this
             // short form.
             r.options.format = Format::Json;
             return true;
         }),
    flag({"trace"}, G::Options, "the driver's trace on standard error: each attempt, each frame",
         [](V, R &r) {
             r.options.trace = true;
             return true;
         }),
    row({"capture"}, "FILE", "a file name", G::Options,
        "every frame on the line into FILE, a pcap capture for Wireshark",
        [](V v, R &r) {
            r.options.capture_file = v;
            return !v.isEmpty();
        }),
    row({"capture-size"}, "MB", "megabytes above 0, up to 1000000", G::Options,
        "keep FILE under MB megabytes of 10^6 bytes (moved to FILE.1 when full)",
        [](V v, R &r) { return parse_capture_size_mb(v, &r.options.capture_size_mb); }),
    row({"interval"}, "MS", "milliseconds, 0 to 3600000", G::Options,
        "poll the command every MS ms until Ctrl-C, then a summary",
        [](V v, R &r) {
            // An interval of 0 is valid and means that polls follow one another without a grid.
            // The flag is thus needed to see that the option was given, whatever its number.
            r.interval_given = true;
            return parse_int(v, 0, 3600000, &r.options.interval_ms);
        }),
    row({"repeat"}, "N", "a count, 1 to 1000000", G::Options, "poll N times only (every --interval, 1000 ms)",
        [](V v, R &r) {
            // Noted apart from the count, so that a rule can ask whether --repeat was given
            // without comparing numbers.
            r.repeat_given = true;
            return parse_int(v, 1, 1000000, &r.options.repeat);
        }),
    flag({"verify"}, G::Options, "read back every write and fail on any difference",
         [](V, R &r) {
             r.options.verify = true;
             return true;
         }),
    row({"tags"}, "FILE", "a tag map file (YAML)", G::Tags,
        "a tag map: check, plan [--group NAME], or read, watch, write its tags by name",
        [](V v, R &r) { return take_text(v, &r.tags.file); }),
    row({"group"}, "NAME", "a poll group of the tag map", G::Tags, "plan: the frames of this poll group only",
        [](V v, R &r) { return take_text(v, &r.tags.group); }),
    row({"type"}, "TYPE", "bool, int16, uint16, int32, uint32, int64, uint64, float32, float64, bcd16, bcd32 or string",
        G::Tags,
        "without a tag map: read, watch or write values of TYPE (bool, int16, uint16,\n"
        "int32, uint32, int64, uint64, float32, float64, bcd16, bcd32, string)",
        [](V v, R &r) { return take_text(v, &r.tags.type); }),
    row({"word-order"}, "ORDER", "low-first or high-first", G::Tags,
        "--type on two or four registers: whether the first holds the low part (low-first)",
        [](V v, R &r) { return take_text(v, &r.tags.word_order); }),
    row({"byte-order"}, "ORDER", "high-first or low-first", G::Tags,
        "--type: which byte of a register holds a string's earlier character, a number's\n"
        "more significant one (high-first; low-first swaps them)",
        [](V v, R &r) { return take_text(v, &r.tags.byte_order); }),
    row({"scale"}, "S", "a finite number", G::Tags, "--type: value = raw * S + O (1)",
        [](V v, R &r) { return take_number(v, &r.tags.scale); }),
    row({"offset"}, "O", "a finite number", G::Tags, "--type: the O of --scale (0)",
        [](V v, R &r) { return take_number(v, &r.tags.offset); }),
    row({"length"}, "N", "characters, 1 to 510", G::Tags, "--type string: its characters",
        [](V v, R &r) {
            // parse_int needs an int to write to. The local holds the number until it has passed
            // the range check, so a refused value such as 511 leaves the length unset by this
            // option.
            int n = 0;
            const bool ok = parse_int(v, 1, 510, &n);
            if (ok)
                r.tags.length = n;
            return ok;
        }),
    row({"stations"}, "LIST", "stations such as 1,3 or 0-255", G::Elsewhere, "", take_stations),
    row({"from"}, "FILE", "a register file", G::Elsewhere, "",
        [](V v, R &r) {
            // Only the name is taken here; the file is not opened, so a wrong path is not noticed
            // at this point.
            r.options.write_file = v;
            return !v.isEmpty();
        }),
    flag({"V", "version"}, G::Options, "the version of krelt and of Qt (with --plugin: of the plug-in too)",
         [](V, R &r) {
             // Only sets a flag. main looks at help first, so with both options given the help
             // text is printed and the version is not.
             r.options.version = true;
             return true;
         }),
    flag({"h", "help"}, G::Options, "this text",
         [](V, R &r) {
             r.options.help = true;
             return true;
         }),
};

}  // namespace

// The table is built during static initialization, so this must not be called from the initializer
// of a static object in another source file, which might run first. Callers get a reference to the
// one table and not a copy.
const QList<OptionRow> &option_table()
{
    return table;
}

// Takes the rows of every group, Elsewhere included: those options must be parsed although their
// help text is empty.
QList<QCommandLineOption> table_options()
{
    QList<QCommandLineOption> options;
    for (const OptionRow &row : option_table())
        options << row.option;
    return options;
}

// Builds the rows anew on each call. Descriptions are passed on with the line breaks they contain,
// so laying out the further lines is left to the caller. A group without rows gives an empty list.
QList<HelpRow> help_rows(HelpGroup group)
{
    QList<HelpRow> rows;
    for (const OptionRow &row : option_table()) {
        if (row.group == group)
            rows << HelpRow{option_usage(row.option), row.option.description()};
    }
    return rows;
}

}  // namespace krelt::cli
