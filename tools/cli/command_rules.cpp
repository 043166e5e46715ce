// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/command_rules.h"

#include <algorithm>

namespace krelt::cli {

namespace {

// The first rule broken, in words; empty when none is.
QString broken_run_rule(const OptionsRead &read, const QList<QStringList> &command_words, const Options &options)
{
    const bool scan = options.mode == Mode::Scan;
    const bool polled = options.mode == Mode::Poll || options.mode == Mode::Watch;
    const bool writes = std::any_of(options.commands.begin(), options.commands.end(),
                                    [](const Command &c) { return c.kind == CommandKind::Write; });
    if (options.capture_size_mb > 0 && options.capture_file.isEmpty())
        return QStringLiteral("--capture-size belongs to --capture");
    if (read.stations_given && !scan)
        return QStringLiteral("--stations belongs to scan");
    if (!options.write_file.isEmpty() && !command_words.contains(QStringList{QStringLiteral("write")}))
        return QStringLiteral("--from belongs to a write without an address: write --from FILE");
    if (options.verify && (!writes || options.mode != Mode::Commands))
        return QStringLiteral("--verify belongs to write");
    if (scan && (read.repeat_given || read.interval_given))
        return QStringLiteral("--repeat and --interval poll a command; scan runs once");
    if (polled && options.commands.size() > 1)
        return QStringLiteral("a poll takes one command; leave out \"then\" (and --from)");
    if (options.format == Format::Csv && !scan
        && (options.commands.size() != 1 || options.commands.first().kind == CommandKind::Write))
        return QStringLiteral("--format csv wants one read or mix (polled or not), or a scan");
    if (options.mode == Mode::Watch && options.format != Format::Table)
        return QStringLiteral("watch draws a view; for json or csv poll the command with --interval");
    return QString();
}

}  // namespace

bool check_link_and_commands(const OptionsRead &read, const QList<QStringList> &command_words, QString *error)
{
    if (read.links == 0)
        *error = QStringLiteral("choose a link: --tcp HOST:PORT, --serial DEVICE or --offline");
    else if (read.links > 1)
        *error = QStringLiteral("choose one link: --tcp, --serial or --offline");
    else if (read.serial_setting && read.options.link != LinkKind::Serial)
        *error = QStringLiteral("--baud, --data-bits, --parity and --stop-bits belong to --serial");
    else if (command_words.isEmpty())
        *error = QStringLiteral("no command: read, write, mix, watch or scan");
    else
        return true;
    return false;
}

bool check_rules_between(const OptionsRead &read, const QList<QStringList> &command_words, const Options &options,
                         QString *error)
{
    *error = broken_run_rule(read, command_words, options);
    return error->isEmpty();
}

}  // namespace krelt::cli
