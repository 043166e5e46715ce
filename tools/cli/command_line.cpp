// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/command_line.h"

#include "tools/cli/argument_text.h"
#include "tools/cli/command_build.h"
#include "tools/cli/command_rules.h"
#include "tools/cli/command_words.h"
#include "tools/cli/option_table.h"
#include "tools/cli/tag_job.h"
#include "tools/common/option_reader.h"
#include "tools/common/plugin_loader.h"

#include <cmath>

namespace krelt::cli {

namespace {

using krelt::tools::TypedArgument;

bool take_option(const OptionRow &row, const TypedArgument &typed, OptionsRead *read, QString *error)
{
    // The row both checks the value and stores it in *read; when it refuses, its "wanted" text
    // completes the message.
    if (row.take(typed.value, *read))
        return true;
    *error =
        QStringLiteral("%1 \"%2\": wants %3")
            .arg(krelt::tools::option_as_typed(typed.argument), shown_argument(typed.value), QLatin1String(row.wanted));
    return false;
}

// A problem QCommandLineParser found in an argument, in words.
QString argument_problem(const TypedArgument &typed)
{
    // The name is shortened and escaped like a value, since an unknown option can be any text the
    // user typed.
    const QString name = shown_argument(krelt::tools::option_as_typed(typed.argument));
    switch (typed.kind) {
    case TypedArgument::Kind::MissingValue:
        return QStringLiteral("%1 wants %2").arg(name, QLatin1String(option_table().at(typed.option).wanted));
    case TypedArgument::Kind::UnexpectedValue: return QStringLiteral("%1 takes no value").arg(name);
    default: return QStringLiteral("unknown option %1").arg(name);
    }
}

// The options and the words, in the order typed: the first problem is the one told, and --help
// ends the reading. After --version only a --plugin is still looked for (its version is shown
// too), and nothing else can make the line fail.
bool read_arguments(const QStringList &arguments, OptionsRead *read, CommandWords *words, QString *error)
{
    // typed.option is used as an index into option_table(), so table_options() has to list the
    // options in the same order as that table.
    for (const TypedArgument &typed : krelt::tools::read_in_order(table_options(), arguments)) {
        // Taken before the argument is handled, so --version itself is still read as a normal
        // option and the looser rules start with the next argument.
        const bool version = read->options.version;
        switch (typed.kind) {
        case TypedArgument::Kind::Word:
            if (!version && !words->add(typed.argument, error))
                return false;
            break;
        case TypedArgument::Kind::Option:
            // This break leaves the switch, not the loop: the option is skipped and the reading
            // goes on.
            if (version && !option_table().at(typed.option).option.names().contains(QStringLiteral("plugin")))
                break;
            // After --version a refused --plugin value ends the reading as a success; before it,
            // the same refusal fails the line.
            if (!take_option(option_table().at(typed.option), typed, read, error))
                return version;
            if (read->options.help)
                return true;
            break;
        default:
            // An argument that cannot be read also ends the reading here, so a --plugin typed
            // after it is not picked up.
            if (version)
                return true;
            *error = argument_problem(typed);
            return false;
        }
    }
    return true;
}

}  // namespace

QString Options::link_name() const
{
    // The name depends only on the chosen link, so settings left over for another kind do not
    // show. Without a link the result is empty.
    switch (link) {
    case LinkKind::Tcp: return QStringLiteral("%1:%2").arg(tcp_host).arg(tcp_port);
    case LinkKind::Serial: return serial_settings.device;
    case LinkKind::Offline: return QStringLiteral("offline");
    case LinkKind::None: break;
    }
    return QString();
}

int scan_timeout_ms(const Options &options)
{
    constexpr int short_timeout_ms = 20;
    // Other links get the flat 20 ms, as they have no line speed to reckon with.
    if (options.link != LinkKind::Serial)
        return short_timeout_ms;
    // A one-register read: 13 characters each way.
    const double bits = krelt::character_bits(options.serial_settings);
    // The time on the wire for both directions is added and rounded up. At 10 bits a character and
    // 9600 baud, 26 characters take 260000 / 9600 = 27.08 ms, so 28, and the timeout is 48 ms. The
    // baud rate must not be 0.
    return short_timeout_ms + int(std::ceil(2 * 13 * bits * 1000 / options.serial_settings.baud));
}

std::optional<Options> parse_command_line(const QStringList &arguments, QString *error)
{
    OptionsRead read;
    CommandWords words;
    if (!read_arguments(arguments, &read, &words, error))
        return std::nullopt;
    // Returned before the words are finished and the link is checked, so "--help" or "--version"
    // works on a line with no command or link.
    if (read.options.help || read.options.version)
        return read.options;
    QList<QStringList> command_words;
    if (!words.finish(&command_words, error))
        return std::nullopt;
    // Tag jobs branch off before check_link_and_commands(), because with --tags the file names the
    // links and no LINK is typed.
    if (read.tags.any()) {  // --tags, or --type and its companions
        Options options = read.options;
        if (!build_tag_job(read, command_words, &options, error))
            return std::nullopt;
        return options;
    }
    // Checked before any command is built, so a mistake in the link or the command words is told
    // ahead of one in an address or value.
    if (!check_link_and_commands(read, command_words, error))
        return std::nullopt;
    // The commands are built into a copy, while read keeps what was typed; check_rules_between()
    // is given both.
    Options options = read.options;
    // The order matters: the rules look at the options with their commands and mode filled in, and
    // || skips them when the building failed.
    if (!build_commands(command_words, read, &options, error)
        || !check_rules_between(read, command_words, options, error))
        return std::nullopt;
    return options;
}

QString usage_text()
{
    using krelt::tools::HelpRow;
    // These rows are written by hand, unlike the option rows that come from help_rows(). A command
    // added to parse_request() or a change in its arguments needs its row changed here as well.
    const QList<HelpRow> commands = {
        {"read ADDRESS [COUNT]", "read R100 4    read X3 20"},
        {"write ADDRESS VALUE...", "write R100 0x1234 42    write Y5 1"},
        {"write --from FILE", "the writes of a register file: lines of STATION ADDRESS VALUE..."},
        {"write DR100 VALUE", "DR, DD, DF, DRT, DW..: the low 16 bits; R101 (bits 16-31) set to 0"},
        {"mix AREA[:COUNT]...", "mix R100:2 X3:5 DRC200:1"},
        {"watch ADDRESS [COUNT]", "a view redrawn every --interval: watch R100 4, watch mix R100:2 X3:5"},
        {"scan [ADDRESS]", "which stations answer a read of ADDRESS (R0), --stations LIST (0-255)"},
    };
    const QList<HelpRow> tag_commands = {
        {"--tags FILE check", "the file's mistakes as FILE:LINE: reason, or per station its cycle"},
        {"--tags FILE plan", "the frames of a poll cycle and the tags each carries"},
        {"--tags FILE export-dissector", "the tags as a Lua table for the dissector's preference krelt.tag_table"},
        {"--tags FILE read [TAG]...", "values by name (STATION/TAG, or STATION for all its tags; none: all)"},
        {"--tags FILE watch [TAG]...", "the values redrawn every --interval; read with --interval polls"},
        {"--tags FILE write TAG=VALUE...", "write boiler/setpoint=1234 burner/on=true, checked first"},
        {"read ADDRESS [COUNT] --type T", "read R103 2 --type float32: COUNT points as values of T"},
        {"write ADDRESS --type T VALUE...", "write R103 --type float32 21.5"},
    };
    // KRELT_TOOL_SUFFIX has to be a string literal, since it is joined to its neighbours at
    // compile time. The exit codes below are plain text too and do not follow the code that
    // returns them.
    return QStringLiteral("usage: krelt" KRELT_TOOL_SUFFIX " LINK [options] COMMAND [then COMMAND ...]\n")
           + krelt::tools::help_sections(
               {{QStringLiteral("link (one of):"), help_rows(HelpGroup::Link)},
                {QStringLiteral("options:"), help_rows(HelpGroup::Options)},
                {QStringLiteral("commands (addresses as the PLC writes them, counts in points):"), commands},
                {QStringLiteral("tags (a tag map, or --type for values without one):"), help_rows(HelpGroup::Tags)},
                {QStringLiteral("tag commands (no LINK with --tags: the file names the links):"), tag_commands}},
               QString())
           + krelt::tools::plugin_search_text()
           + QStringLiteral("exit codes:\n"
                            "  0    done; a poll: every poll succeeded\n"
                            "  1    a request, a poll or --verify failed, no station answered a scan,\n"
                            "       or standard output could not be written (a full disk)\n"
                            "  2    a bad command line\n"
                            "  3    no plug-in, no link, or no capture file\n"
                            "  4    the driver gave no answer at all\n"
                            "  5    the run ended as 0 or 1, but the --capture file could not be written to\n"
                            "       the end (it holds every packet up to the failed write)\n"
                            "  130  interrupted by SIGINT (Ctrl-C), SIGTERM or SIGHUP, also while connecting or\n"
                            "       waiting for a reply (a poll prints its summary and exits 0 or 1 instead)\n"
                            "  141  standard output was a pipe that its reader closed\n");
}

QString version_text()
{
    // qVersion() gives the Qt library loaded at run time, which can differ from the one used for
    // the build. Both texts go in through one arg() call, so a percent sign in the first is not
    // taken for a place marker.
    return QStringLiteral("krelt" KRELT_TOOL_SUFFIX " %1 (Qt %2)\n")
        .arg(QStringLiteral(KRELT_VERSION), QString::fromLatin1(qVersion()));
}

}  // namespace krelt::cli
