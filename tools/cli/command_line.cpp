#include "tools/cli/command_line.h"

#include "protocol/vocabulary.h"
#include "tools/cli/argument_text.h"
#include "tools/common/line_settings.h"
#include "tools/common/register_file.h"
#include "tools/common/station_list.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace krelt_cli {

namespace {

bool parse_int(const QString &text, int lowest, int highest, int *value)
{
    bool ok = false;
    const int parsed = text.toInt(&ok, 10);
    if (!ok || parsed < lowest || parsed > highest)
        return false;
    *value = parsed;
    return true;
}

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

template <typename T>
bool take_setting(const std::optional<T> &parsed, T *setting)
{
    if (parsed)
        *setting = *parsed;
    return bool(parsed);
}

std::optional<Command> parse_read(const QStringList &args, QString *error)
{
    if (args.isEmpty() || args.size() > 2) {
        *error = QStringLiteral("read wants an address and an optional count: read R100 4");
        return std::nullopt;
    }
    int count = 1;
    if (args.size() == 2) {
        const std::optional<int> parsed = parse_count(args.at(1), error);
        if (!parsed)
            return std::nullopt;
        count = *parsed;
    }
    const std::optional<Area> area = parse_area(args.at(0), count, error);
    if (!area)
        return std::nullopt;
    Command command;
    command.kind = CommandKind::Read;
    command.areas << *area;
    return command;
}

std::optional<Command> parse_write(const QStringList &args, QString *error)
{
    if (args.size() < 2) {
        *error = QStringLiteral("write wants an address and one or more values (write R100 0x1234 42), "
                                "or --from FILE");
        return std::nullopt;
    }
    const int count = args.size() - 1;
    if (count > max_points_per_request) {
        *error = QStringLiteral("write takes at most %1 values").arg(max_points_per_request);
        return std::nullopt;
    }
    const std::optional<Area> area = parse_area(args.at(0), count, error);
    if (!area)
        return std::nullopt;
    Command command;
    command.kind = CommandKind::Write;
    for (int i = 1; i < args.size(); ++i) {
        if (!append_value(*area, args.at(i), &command.data, error))
            return std::nullopt;
    }
    command.areas << *area;
    return command;
}

std::optional<Command> parse_mix(const QStringList &args, QString *error)
{
    if (args.isEmpty()) {
        *error = QStringLiteral("mix wants one or more areas with counts: mix R100:2 X3:5 DRC200:1");
        return std::nullopt;
    }
    if (args.size() > max_points_per_request) {
        *error = QStringLiteral("mix takes at most %1 areas").arg(max_points_per_request);
        return std::nullopt;
    }
    Command command;
    command.kind = CommandKind::Mix;
    for (const QString &arg : args) {
        const std::optional<Area> area = parse_mixed_area(arg, error);
        if (!area)
            return std::nullopt;
        command.areas << *area;
    }
    return command;
}

// A read, write or mix; `write` with no arguments is left to --from.
std::optional<Command> parse_request(const QStringList &words, QString *error)
{
    const QString &name = words.first();
    const QStringList args = words.mid(1);
    std::optional<Command> command;
    if (name == QLatin1String("read"))
        command = parse_read(args, error);
    else if (name == QLatin1String("write"))
        command = parse_write(args, error);
    else if (name == QLatin1String("mix"))
        command = parse_mix(args, error);
    else
        *error = QStringLiteral("unknown command \"%1\" (read, write, mix, watch or scan)").arg(shown_argument(name));
    if (command)
        command->text = words.join(QLatin1Char(' '));
    return command;
}

// scan [ADDRESS]: the short read each station gets, R0 unless named.
std::optional<Command> parse_scan(const QStringList &args, QString *error)
{
    if (args.size() > 1) {
        *error = QStringLiteral("scan wants at most the address of its short read: scan R0");
        return std::nullopt;
    }
    std::optional<Command> probe = parse_read({args.value(0, QStringLiteral("R0"))}, error);
    if (probe)
        probe->text = QStringLiteral("read %1").arg(probe->areas.first().text());
    return probe;
}

// watch ADDRESS [COUNT] or watch mix AREA...: the read redrawn at each poll.
std::optional<Command> parse_watch(const QStringList &words, QString *error)
{
    const QStringList args = words.mid(1);
    if (args.isEmpty()) {
        *error = QStringLiteral("watch wants what to read: watch R100 4, or watch mix R100:2 X3:5");
        return std::nullopt;
    }
    std::optional<Command> watched = args.first() == QLatin1String("mix")
                                         ? parse_request(args, error)
                                         : parse_request(QStringList{QStringLiteral("read")} + args, error);
    if (watched)
        watched->text = words.join(QLatin1Char(' '));
    return watched;
}

// One write command per entry of the register file, each with the entry's station.
bool expand_write_file(const QString &path, QList<Command> *writes, QString *error)
{
    QList<krelt::tools::RegisterEntry> entries;
    if (!krelt::tools::read_register_file(path, &entries, error))
        return false;
    if (entries.isEmpty()) {
        *error = QStringLiteral("%1: no register values in the file").arg(path);
        return false;
    }
    for (const krelt::tools::RegisterEntry &entry : entries) {
        const QString where = QStringLiteral("%1:%2").arg(path).arg(entry.line);
        const QString address = entry.prefix + QString::number(entry.addr);
        QString reason;
        const std::optional<Command> command = parse_write(QStringList{address} + entry.value_texts, &reason);
        if (!command) {
            *error = QStringLiteral("%1: %2").arg(where, reason);
            return false;
        }
        Command write = *command;
        write.station = entry.station;
        write.text = QStringLiteral("write %1 %2 (station %3, %4)")
                         .arg(address, entry.value_texts.join(QLatin1Char(' ')))
                         .arg(entry.station)
                         .arg(where);
        *writes << write;
    }
    return true;
}

} // namespace

QString Options::link_name() const
{
    switch (link) {
    case LinkKind::Tcp: return QStringLiteral("%1:%2").arg(tcp_host).arg(tcp_port);
    case LinkKind::Serial: return serial_device;
    case LinkKind::Offline: return QStringLiteral("offline");
    case LinkKind::None: break;
    }
    return QString();
}

int scan_timeout_ms(const Options &options)
{
    constexpr int short_timeout_ms = 20;
    if (options.link != LinkKind::Serial)
        return short_timeout_ms;
    // A one-register read: 13 characters each way.
    const double bits = krelt::tools::character_bits(options.data_bits, options.parity, options.stop_bits);
    return short_timeout_ms + int(std::ceil(2 * 13 * bits * 1000 / options.baud));
}

std::optional<Options> parse_command_line(const QStringList &arguments, QString *error)
{
    Options options;
    QList<QStringList> command_words;
    QStringList current;
    bool serial_settings = false;
    bool interval_given = false;
    bool repeat_given = false;
    bool stations_given = false;
    int links = 0;

    // Each option with a value: how to take it, and the words for a bad one.
    struct ValueOption
    {
        const char *name;
        const char *wanted;
        std::function<bool(const QString &)> take;
    };
    using namespace krelt::tools;
    const QList<ValueOption> value_options = {
        {"--tcp", "HOST:PORT", [&](const QString &v) { ++links; options.link = LinkKind::Tcp;
                                                        return parse_tcp_peer(v, &options); }},
        {"--serial", "a device such as /dev/ttyUSB0", [&](const QString &v) { ++links;
                                                        options.link = LinkKind::Serial;
                                                        options.serial_device = v; return !v.isEmpty(); }},
        {"--baud", "a baud rate such as 9600", [&](const QString &v) { serial_settings = true;
                                                        return parse_int(v, 50, 4000000, &options.baud); }},
        {"--data-bits", data_bits_choices, [&](const QString &v) { serial_settings = true;
                                                        return take_setting(parse_data_bits(v), &options.data_bits); }},
        {"--parity", parity_choices, [&](const QString &v) { serial_settings = true;
                                                        return take_setting(parse_parity(v), &options.parity); }},
        {"--stop-bits", stop_bits_choices, [&](const QString &v) { serial_settings = true;
                                                        return take_setting(parse_stop_bits(v), &options.stop_bits); }},
        {"--timeout", "milliseconds, 1 to 600000", [&](const QString &v) { options.timeout_given = true;
                                                        return parse_int(v, 1, 600000, &options.timeout_ms); }},
        {"--retries", "a count, 0 to 100", [&](const QString &v) { return parse_int(v, 0, 100, &options.retries); }},
        {"--delay", "milliseconds, 0 to 60000", [&](const QString &v) {
             return parse_int(v, 0, 60000, &options.delay_ms); }},
        {"--plugin", "the path of libkrelt_ascii.so", [&](const QString &v) { options.plugin = v; return !v.isEmpty(); }},
        {"--station", "a station number, 0 to 255", [&](const QString &v) {
             return parse_int(v, krelt::lowest_station, krelt::highest_station, &options.station); }},
        {"--stations", "stations such as 1,3 or 0-255", [&](const QString &v) { stations_given = true;
                                                        const std::optional<QList<int>> list = parse_station_list(v);
                                                        if (list) options.scan_stations = *list;
                                                        return bool(list); }},
        {"--unit", "a unit name", [&](const QString &v) { options.unit = v; return !v.isEmpty(); }},
        {"--units", "a comma-separated list of unit names", [&](const QString &v) {
             options.units = v.split(QLatin1Char(','), Qt::SkipEmptyParts); return true; }},
        {"--repeat", "a count, 1 to 1000000", [&](const QString &v) { repeat_given = true;
                                                        return parse_int(v, 1, 1000000, &options.repeat); }},
        {"--interval", "milliseconds, 0 to 3600000", [&](const QString &v) { interval_given = true;
                                                        return parse_int(v, 0, 3600000, &options.interval_ms); }},
        {"--format", "table, json or csv", [&](const QString &v) {
             const QString name = v.toLower();
             options.format = name == QLatin1String("json") ? Format::Json
                              : name == QLatin1String("csv") ? Format::Csv : Format::Table;
             return name == QLatin1String("table") || name == QLatin1String("json") || name == QLatin1String("csv"); }},
        {"--from", "a register file", [&](const QString &v) { options.write_file = v; return !v.isEmpty(); }},
        {"--capture", "a file name", [&](const QString &v) { options.capture_file = v; return !v.isEmpty(); }},
        {"--capture-size", "megabytes, above 0", [&](const QString &v) { bool ok = false;
             options.capture_size_mb = v.toDouble(&ok); return ok && options.capture_size_mb > 0; }},
    };

    for (int i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        if (word == QLatin1String("--help") || word == QLatin1String("-h")) {
            options.help = true;
            return options;
        }
        if (word == QLatin1String("--version")) {
            options.version = true;
            return options;
        }
        if (word == QLatin1String("--json")) {
            options.format = Format::Json;
            continue;
        }
        if (word == QLatin1String("--trace")) {
            options.trace = true;
            continue;
        }
        if (word == QLatin1String("--verify")) {
            options.verify = true;
            continue;
        }
        if (word == QLatin1String("--offline")) {
            ++links;
            options.link = LinkKind::Offline;
            continue;
        }
        if (word.startsWith(QLatin1String("--"))) {
            const int equals = word.indexOf(QLatin1Char('='));
            const QString name = equals >= 0 ? word.left(equals) : word;
            const ValueOption *option = nullptr;
            for (const ValueOption &candidate : value_options) {
                if (name == QLatin1String(candidate.name))
                    option = &candidate;
            }
            if (!option) {
                *error = QStringLiteral("unknown option %1").arg(shown_argument(name));
                return std::nullopt;
            }
            QString value;
            if (equals >= 0) {
                value = word.mid(equals + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments.at(++i);
            } else {
                *error = QStringLiteral("%1 wants %2").arg(name, QLatin1String(option->wanted));
                return std::nullopt;
            }
            if (!option->take(value)) {
                *error = QStringLiteral("%1 \"%2\": wants %3").arg(name, shown_argument(value), QLatin1String(option->wanted));
                return std::nullopt;
            }
            continue;
        }
        if (word == QLatin1String("then")) {
            if (current.isEmpty()) {
                *error = QStringLiteral("\"then\" stands between two commands");
                return std::nullopt;
            }
            command_words << current;
            current.clear();
            continue;
        }
        current << word;
    }
    if (!current.isEmpty())
        command_words << current;
    else if (!command_words.isEmpty()) {
        *error = QStringLiteral("\"then\" stands between two commands");
        return std::nullopt;
    }

    if (links == 0) {
        *error = QStringLiteral("choose a link: --tcp HOST:PORT, --serial DEVICE or --offline");
        return std::nullopt;
    }
    if (links > 1) {
        *error = QStringLiteral("choose one link: --tcp, --serial or --offline");
        return std::nullopt;
    }
    if (serial_settings && options.link != LinkKind::Serial) {
        *error = QStringLiteral("--baud, --data-bits, --parity and --stop-bits belong to --serial");
        return std::nullopt;
    }
    if (command_words.isEmpty()) {
        *error = QStringLiteral("no command: read, write, mix, watch or scan");
        return std::nullopt;
    }

    const QString &first = command_words.first().first();
    const bool scan = first == QLatin1String("scan");
    const bool watch = first == QLatin1String("watch");
    for (const QStringList &words : command_words) {
        if (words.first() == QLatin1String("scan") || words.first() == QLatin1String("watch")) {
            if (command_words.size() > 1) {
                *error = QStringLiteral("%1 runs alone; leave out \"then\"").arg(words.first());
                return std::nullopt;
            }
            continue;
        }
        if (words == QStringList{QStringLiteral("write")} && !options.write_file.isEmpty()) {
            QList<Command> writes;
            if (!expand_write_file(options.write_file, &writes, error))
                return std::nullopt;
            options.commands << writes;
            continue;
        }
        const std::optional<Command> command = parse_request(words, error);
        if (!command)
            return std::nullopt;
        options.commands << *command;
    }

    if (scan) {
        options.mode = Mode::Scan;
        const std::optional<Command> probe = parse_scan(command_words.first().mid(1), error);
        if (!probe)
            return std::nullopt;
        options.commands = {*probe};
        if (!stations_given) {
            for (int s = krelt::lowest_station; s <= krelt::highest_station; ++s)
                options.scan_stations << s;
        }
        if (!options.timeout_given)
            options.timeout_ms = scan_timeout_ms(options);
    } else if (watch) {
        options.mode = Mode::Watch;
        const std::optional<Command> watched = parse_watch(command_words.first(), error);
        if (!watched)
            return std::nullopt;
        options.commands = {*watched};
    } else if (repeat_given || interval_given) {
        options.mode = Mode::Poll;
    }

    if (options.capture_size_mb > 0 && options.capture_file.isEmpty()) {
        *error = QStringLiteral("--capture-size belongs to --capture");
        return std::nullopt;
    }
    if (stations_given && !scan) {
        *error = QStringLiteral("--stations belongs to scan");
        return std::nullopt;
    }
    if (!options.write_file.isEmpty()
        && !command_words.contains(QStringList{QStringLiteral("write")})) {
        *error = QStringLiteral("--from belongs to a write without an address: write --from FILE");
        return std::nullopt;
    }
    const bool writes = std::any_of(options.commands.begin(), options.commands.end(),
                                    [](const Command &c) { return c.kind == CommandKind::Write; });
    if (options.verify && (!writes || options.mode != Mode::Commands)) {
        *error = QStringLiteral("--verify belongs to write");
        return std::nullopt;
    }
    if (scan && (repeat_given || interval_given)) {
        *error = QStringLiteral("--repeat and --interval poll a command; scan runs once");
        return std::nullopt;
    }
    if ((options.mode == Mode::Poll || options.mode == Mode::Watch) && options.commands.size() > 1) {
        *error = QStringLiteral("a poll takes one command; leave out \"then\" (and --from)");
        return std::nullopt;
    }
    if (options.format == Format::Csv && options.mode != Mode::Scan
        && (options.commands.size() != 1 || options.commands.first().kind == CommandKind::Write)) {
        *error = QStringLiteral("--format csv wants one read or mix (polled or not), or a scan");
        return std::nullopt;
    }
    if (options.mode == Mode::Watch && options.format != Format::Table) {
        *error = QStringLiteral("watch draws a view; for json or csv poll the command with --interval");
        return std::nullopt;
    }
    return options;
}

QString usage_text()
{
    return QStringLiteral(
        "usage: krelt LINK [options] COMMAND [then COMMAND ...]\n"
        "link (one of):\n"
        "  --tcp HOST:PORT          a PLC or simulator on TCP\n"
        "  --serial DEVICE          a serial line, with --baud N (9600) --data-bits 5..8 (8)\n"
        "                           --parity none|even|odd|space|mark (none) --stop-bits 1|1.5|2 (1)\n"
        "  --offline                no link: the driver's own register memory\n"
        "options:\n"
        "  --station N              PLC station number, 0..255 (1)\n"
        "  --timeout MS             reply timeout of the driver (1000; scan: 20 plus the line's time)\n"
        "  --retries N              further attempts after a failed exchange (0)\n"
        "  --delay MS               wait before each request is sent (0)\n"
        "  --unit NAME              unit name of the requests (PLC)\n"
        "  --units LIST             the host's unit list, comma-separated\n"
        "  --plugin PATH            the driver plug-in (default: libkrelt_ascii.so beside krelt)\n"
        "  --format table|json|csv  how answers are printed (table); --json is short for json\n"
        "  --trace                  the driver's trace on standard error: each attempt, each frame\n"
        "  --capture FILE           every frame on the line into FILE, a pcap capture for Wireshark\n"
        "  --capture-size MB        keep FILE under MB megabytes of 10^6 bytes (moved to FILE.1 when full)\n"
        "  --interval MS            poll the command every MS ms until Ctrl-C, then a summary\n"
        "  --repeat N               poll N times only (every --interval, 1000 ms)\n"
        "  --verify                 read back every write and fail on any difference\n"
        "  --version                the version of krelt and of Qt\n"
        "commands (addresses as the PLC writes them, counts in points):\n"
        "  read ADDRESS [COUNT]     read R100 4    read X3 20\n"
        "  write ADDRESS VALUE...   write R100 0x1234 42    write Y5 1\n"
        "  write --from FILE        the writes of a register file: lines of STATION ADDRESS VALUE...\n"
        "  mix AREA[:COUNT]...      mix R100:2 X3:5 DRC200:1\n"
        "  watch ADDRESS [COUNT]    a view redrawn every --interval: watch R100 4, watch mix R100:2 X3:5\n"
        "  scan [ADDRESS]           which stations answer a read of ADDRESS (R0), --stations LIST (0-255)\n"
        "exit codes:\n"
        "  0    done; a poll: every poll succeeded\n"
        "  1    a request, a poll or --verify failed, or no station answered a scan\n"
        "  2    a bad command line\n"
        "  3    no plug-in, no link, or no capture file\n"
        "  4    the driver gave no answer at all\n"
        "  130  interrupted (a poll prints its summary and exits 0 or 1 instead)\n");
}

QString version_text()
{
    return QStringLiteral("krelt %1 (Qt %2)\n").arg(QStringLiteral(KRELT_VERSION), QString::fromLatin1(qVersion()));
}

} // namespace krelt_cli
