// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/command_build.h"

#include "protocol/vocabulary.h"
#include "tools/cli/argument_text.h"
#include "tools/common/register_file.h"

namespace krelt::cli {

namespace {

std::optional<Command> parse_read(const QStringList &args, QString *error)
{
    if (args.isEmpty() || args.size() > 2) {
        *error = QStringLiteral("read wants an address and an optional count: read R100 4");
        return std::nullopt;
    }
    // The count stays 1 when none is typed. parse_scan() relies on this, as it passes an address
    // alone.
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
    // The count is not typed but follows from the values: "write R100 0x1234 42" has three
    // arguments and so writes two points.
    const int count = args.size() - 1;
    // Entries of a register file come through here as well, so a line with more than 255 values is
    // refused in the same way as a typed one.
    if (count > max_points_per_request) {
        *error = QStringLiteral("write takes at most %1 values").arg(max_points_per_request);
        return std::nullopt;
    }
    // The area has to be known before the values, because append_value() sizes and checks each one
    // by the area's kind. For R100, the values 0x1234 and 42 become the bytes 34 12 2A 00.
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
    // This limits the number of areas, not their points; the count within an area is left to
    // parse_mixed_area().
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
    // The list must not be empty, since its first word picks the parser.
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
    // The text keeps the words as typed, joined by single spaces; answer_json() gives it back as
    // "command".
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
    // The default R0 stands in when no address is given. Passing a single argument also fixes the
    // count at 1, so the probe stays a one-point read.
    std::optional<Command> probe = parse_read({args.value(0, QStringLiteral("R0"))}, error);
    // The text is rebuilt from the parsed area, so "scan r100" is told as "read R00100" and not in
    // the user's spelling.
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
    // "watch mix R100:2" already carries its command word, so the rest is parsed as it stands;
    // "watch R100 4" gets "read" put in front. Any other first word is taken as an address, so a
    // watch cannot turn into a write.
    std::optional<Command> watched = args.first() == QLatin1String("mix")
                                         ? parse_request(args, error)
                                         : parse_request(QStringList{QStringLiteral("read")} + args, error);
    // parse_request() has set the text to the inner read; this puts back the whole line with
    // "watch" in it.
    if (watched)
        watched->text = words.join(QLatin1Char(' '));
    return watched;
}

// One write command per entry of the register file, each with the entry's station, built as the
// file is read; a file over the size limit is refused before it is read.
bool expand_write_file(const QString &path, QList<Command> *writes, QString *error)
{
    // Called for one entry at a time while the file is read. Returning false reports the entry as
    // refused, with the cause in *reason.
    const auto take = [&path, writes](const krelt::tools::RegisterEntry &entry, QString *reason) {
        // The address is put back into text, "R" and 100 into "R100", so that a file entry passes
        // the same checks as a typed write.
        const QString address = entry.prefix + QString::number(entry.addr);
        const std::optional<Command> command = parse_write(QStringList{address} + entry.value_texts, reason);
        if (!command)
            return false;
        Command write = *command;
        write.station = entry.station;
        write.text = QStringLiteral("write %1 %2 (station %3, %4:%5)")
                         .arg(address, entry.value_texts.join(QLatin1Char(' ')))
                         .arg(entry.station)
                         .arg(path)
                         .arg(entry.line);
        *writes << write;
        return true;
    };
    if (!krelt::tools::stream_register_file(path, krelt::tools::largest_register_file, take, error))
        return false;
    // A file without entries is an error, because otherwise the command would be taken as done
    // with nothing written.
    if (writes->isEmpty()) {
        *error = QStringLiteral("%1: no register values in the file").arg(path);
        return false;
    }
    return true;
}

bool runs_alone(const QString &name)
{
    return name == QLatin1String("scan") || name == QLatin1String("watch");
}

// Every command in the order typed; a scan or a watch only when it is the one command.
bool build_requests(const QList<QStringList> &command_words, Options *options, QString *error)
{
    for (const QStringList &words : command_words) {
        if (runs_alone(words.first())) {
            // The count covers the whole line, so a scan or watch is refused whether it stands
            // first or after a "then".
            if (command_words.size() > 1) {
                *error = QStringLiteral("%1 runs alone; leave out \"then\"").arg(words.first());
                return false;
            }
            // The lone scan or watch adds no command here; build_commands() parses it after this
            // loop and sets the list itself.
            continue;
        }
        // Only a bare "write" takes the file. With values after it, or without --from, it goes to
        // parse_request(), where a bare one fails with the usage of write.
        if (words == QStringList{QStringLiteral("write")} && !options->write_file.isEmpty()) {
            // A list of its own keeps entries read before a failure out of options->commands. On
            // success they are added at the place where the "write" was typed.
            QList<Command> writes;
            if (!expand_write_file(options->write_file, &writes, error))
                return false;
            options->commands << writes;
            continue;
        }
        const std::optional<Command> command = parse_request(words, error);
        if (!command)
            return false;
        options->commands << *command;
    }
    return true;
}

bool build_scan(const QStringList &words, const OptionsRead &read, Options *options, QString *error)
{
    options->mode = Mode::Scan;
    const std::optional<Command> probe = parse_scan(words.mid(1), error);
    if (!probe)
        return false;
    options->commands = {*probe};
    // Without --stations the scan covers the whole range, both ends included.
    if (!read.stations_given) {
        for (int s = krelt::lowest_station; s <= krelt::highest_station; ++s)
            options->scan_stations << s;
    }
    // A timeout the user gave is kept. The computed one depends on the link and its serial
    // settings, so those must already be in *options.
    if (!options->timeout_given)
        options->timeout_ms = scan_timeout_ms(*options);
    return true;
}

}  // namespace

bool build_commands(const QList<QStringList> &command_words, const OptionsRead &read, Options *options, QString *error)
{
    // This runs first because it refuses a scan or watch combined with other commands; after it,
    // looking at the first command is enough. The list of commands must not be empty.
    if (!build_requests(command_words, options, error))
        return false;
    const QStringList &first = command_words.first();
    if (first.first() == QLatin1String("scan"))
        return build_scan(first, read, options, error);
    if (first.first() == QLatin1String("watch")) {
        options->mode = Mode::Watch;
        const std::optional<Command> watched = parse_watch(first, error);
        if (!watched)
            return false;
        // The watched read becomes the whole list.
        options->commands = {*watched};
    } else if (read.repeat_given || read.interval_given) {
        options->mode = Mode::Poll;
    }
    return true;
}

}  // namespace krelt::cli
