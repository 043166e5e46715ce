// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/options.h"

#include "tools/common/option_reader.h"
#include "tools/common/printable_text.h"
#include "tools/sim/option_table.h"

namespace krelt::sim {

namespace {

using krelt::tools::TypedArgument;

// What krelt-sim has always said of an argument it cannot use, in words.
QString argument_problem(const TypedArgument &typed)
{
    // Used for the two value problems only; an unknown option is quoted as the whole argument
    // instead.
    const QString name = krelt::tools::printable_text(krelt::tools::option_as_typed(typed.argument));
    switch (typed.kind) {
    case TypedArgument::Kind::MissingValue: return QStringLiteral("%1 needs a value").arg(name);
    case TypedArgument::Kind::UnexpectedValue: return QStringLiteral("%1 takes no value (see --help)").arg(name);
    default: return QStringLiteral("unknown option %1 (see --help)").arg(krelt::tools::printable_text(typed.argument));
    }
}

// The options in the order typed: the first problem is the one told, and --help or --version
// ends the reading. krelt-sim takes no words.
bool read_arguments(const QStringList &arguments, OptionsRead *read, QString *error)
{
    // typed.option indexes option_table() below, so table_options() must list the options in the
    // order of the rows.
    for (const TypedArgument &typed : krelt::tools::read_in_order(table_options(), arguments)) {
        if (typed.kind != TypedArgument::Kind::Option) {
            *error = argument_problem(typed);
            return false;
        }
        // The row's take() stores the value in *read and returns false for one it cannot use,
        // which ends the reading.
        if (!option_table().at(typed.option).take(typed.value, *read)) {
            *error = QStringLiteral("invalid value for %1: %2")
                         .arg(krelt::tools::printable_text(krelt::tools::option_as_typed(typed.argument)),
                              krelt::tools::printable_text(typed.value));
            return false;
        }
        // Later arguments are not looked at: a bad option after --help goes unreported, while one
        // before it is still an error.
        if (read->options.help || read->options.version)
            return true;
    }
    return true;
}

// Returns the first broken rule, or an empty string when all hold.
QString broken_rule(const OptionsRead &read)
{
    const Options &o = read.options;
    if (read.baud_given && !o.serial)
        return QStringLiteral("--baud given without --serial (--pace paces TCP)");
    // --pace alone is enough for --parity, but not for --baud above.
    if (read.framing_given && !o.serial && !o.pace_baud)
        return QStringLiteral("serial settings given without --serial or --pace");
    if (o.pace_baud && o.no_pace)
        return QStringLiteral("--pace and --no-pace exclude each other");
    // Size 0 means no limit, so it needs no capture file.
    if (o.capture_size_mb > 0 && o.capture_file.isEmpty())
        return QStringLiteral("--capture-size belongs to --capture");
    return QString();
}

}  // namespace

std::optional<Options> parse_options(const QStringList &arguments, QString *error)
{
    OptionsRead read;
    if (!read_arguments(arguments, &read, error))
        return std::nullopt;
    // Help and version skip the rules, so --pace with --no-pace is no error here.
    if (read.options.help || read.options.version)
        return read.options;
    *error = broken_rule(read);
    // *error is written on success too, as an empty string, so it must not be null.
    if (!error->isEmpty())
        return std::nullopt;
    // link_assumed lets later code tell this default from a typed --tcp.
    if (!read.options.tcp && !read.options.serial) {
        read.options.tcp = true;
        read.options.link_assumed = true;
    }
    return read.options;
}

// --no-pace wins, then --pace, then the line's own rate: a 19200 baud line with --pace 9600 is
// paced at 9600.
int serial_pace_baud(const Options &options)
{
    return options.no_pace ? 0 : options.pace_baud ? options.pace_baud : options.serial_settings.baud;
}

// Without --pace this is 0, whatever the serial settings say.
int tcp_pace_baud(const Options &options)
{
    return options.no_pace ? 0 : options.pace_baud;
}

}  // namespace krelt::sim
