#include "tools/cli/command_line.h"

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

std::optional<Command> parse_command(const QStringList &words, QString *error)
{
    Command command;
    command.text = words.join(QLatin1Char(' '));
    const QString &name = words.first();
    const QStringList args = words.mid(1);
    if (name == QLatin1String("read")) {
        command.kind = CommandKind::Read;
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
        command.areas << *area;
    } else if (name == QLatin1String("write")) {
        command.kind = CommandKind::Write;
        if (args.size() < 2) {
            *error = QStringLiteral("write wants an address and one or more values: write R100 0x1234 42");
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
        for (int i = 1; i < args.size(); ++i) {
            if (!append_value(*area, args.at(i), &command.data, error))
                return std::nullopt;
        }
        command.areas << *area;
    } else if (name == QLatin1String("mix")) {
        command.kind = CommandKind::Mix;
        if (args.isEmpty()) {
            *error = QStringLiteral("mix wants one or more areas with counts: mix R100:2 X3:5 DRC200:1");
            return std::nullopt;
        }
        if (args.size() > max_points_per_request) {
            *error = QStringLiteral("mix takes at most %1 areas").arg(max_points_per_request);
            return std::nullopt;
        }
        for (const QString &arg : args) {
            const std::optional<Area> area = parse_mixed_area(arg, error);
            if (!area)
                return std::nullopt;
            command.areas << *area;
        }
    } else {
        *error = QStringLiteral("unknown command \"%1\" (read, write or mix)").arg(name);
        return std::nullopt;
    }
    return command;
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

std::optional<Options> parse_command_line(const QStringList &arguments, QString *error)
{
    Options options;
    QList<QStringList> command_words;
    QStringList current;
    bool serial_settings = false;
    bool interval_given = false;
    int links = 0;

    // Each option with a value: how to take it, and the words for a bad one.
    struct ValueOption
    {
        const char *name;
        const char *wanted;
        std::function<bool(const QString &)> take;
    };
    const QList<ValueOption> value_options = {
        {"--tcp", "HOST:PORT", [&](const QString &v) { ++links; options.link = LinkKind::Tcp;
                                                        return parse_tcp_peer(v, &options); }},
        {"--serial", "a device such as /dev/ttyUSB0", [&](const QString &v) { ++links;
                                                        options.link = LinkKind::Serial;
                                                        options.serial_device = v; return !v.isEmpty(); }},
        {"--baud", "a baud rate such as 9600", [&](const QString &v) { serial_settings = true;
                                                        return parse_int(v, 50, 4000000, &options.baud); }},
        {"--data-bits", "5, 6, 7 or 8", [&](const QString &v) { serial_settings = true;
                                                        return parse_int(v, 5, 8, &options.data_bits); }},
        {"--parity", "none, even or odd", [&](const QString &v) { serial_settings = true;
                                                        options.parity = v.toLower();
                                                        return options.parity == QLatin1String("none")
                                                            || options.parity == QLatin1String("even")
                                                            || options.parity == QLatin1String("odd"); }},
        {"--stop-bits", "1 or 2", [&](const QString &v) { serial_settings = true;
                                                        return parse_int(v, 1, 2, &options.stop_bits); }},
        {"--timeout", "milliseconds, 1 to 600000", [&](const QString &v) {
             return parse_int(v, 1, 600000, &options.timeout_ms); }},
        {"--retries", "a count, 0 to 100", [&](const QString &v) { return parse_int(v, 0, 100, &options.retries); }},
        {"--delay", "milliseconds, 0 to 60000", [&](const QString &v) {
             return parse_int(v, 0, 60000, &options.delay_ms); }},
        {"--plugin", "the path of libkrelt_ascii.so", [&](const QString &v) { options.plugin = v; return !v.isEmpty(); }},
        {"--station", "a station number, 0 to 255", [&](const QString &v) {
             return parse_int(v, 0, 255, &options.station); }},
        {"--unit", "a unit name", [&](const QString &v) { options.unit = v; return !v.isEmpty(); }},
        {"--units", "a comma-separated list of unit names", [&](const QString &v) {
             options.units = v.split(QLatin1Char(','), Qt::SkipEmptyParts); return true; }},
        {"--repeat", "a count, 1 to 1000000", [&](const QString &v) {
             return parse_int(v, 1, 1000000, &options.repeat); }},
        {"--interval", "milliseconds, 0 to 3600000", [&](const QString &v) { interval_given = true;
                                                        return parse_int(v, 0, 3600000, &options.interval_ms); }},
    };

    for (int i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        if (word == QLatin1String("--help") || word == QLatin1String("-h")) {
            options.help = true;
            return options;
        }
        if (word == QLatin1String("--json")) {
            options.json = true;
            continue;
        }
        if (word == QLatin1String("--trace")) {
            options.trace = true;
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
                *error = QStringLiteral("unknown option %1").arg(name);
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
                *error = QStringLiteral("%1 \"%2\": wants %3").arg(name, value, QLatin1String(option->wanted));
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
        *error = QStringLiteral("no command: read, write or mix");
        return std::nullopt;
    }
    for (const QStringList &words : command_words) {
        const std::optional<Command> command = parse_command(words, error);
        if (!command)
            return std::nullopt;
        options.commands << *command;
    }
    if (interval_given && options.repeat == 0) {
        *error = QStringLiteral("--interval belongs to --repeat");
        return std::nullopt;
    }
    if (options.repeat > 0 && options.commands.size() > 1) {
        *error = QStringLiteral("--repeat polls one command; leave out \"then\"");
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
        "                           --parity none|even|odd (none) --stop-bits 1|2 (1)\n"
        "  --offline                no link: the driver's own register memory\n"
        "options:\n"
        "  --station N              PLC station number, 0..255 (1)\n"
        "  --timeout MS             reply timeout of the driver (1000)\n"
        "  --retries N              further attempts after a failed exchange (0)\n"
        "  --delay MS               wait before each request is sent (0)\n"
        "  --unit NAME              unit name of the requests (PLC)\n"
        "  --units LIST             the host's unit list, comma-separated\n"
        "  --plugin PATH            the driver plug-in (default: libkrelt_ascii.so beside krelt)\n"
        "  --json                   one JSON object per answer\n"
        "  --trace                  the driver's trace on standard error: each attempt, each frame\n"
        "  --repeat N [--interval MS]  poll N times (every 1000 ms), then a summary\n"
        "commands (addresses as the PLC writes them, counts in points):\n"
        "  read ADDRESS [COUNT]     read R100 4    read X3 20\n"
        "  write ADDRESS VALUE...   write R100 0x1234 42    write Y5 1\n"
        "  mix AREA[:COUNT]...      mix R100:2 X3:5 DRC200:1\n");
}

} // namespace krelt_cli
