// SPDX-License-Identifier: Apache-2.0
// krelt's options: one row each, with its names, its value, its line in --help and how it is
// taken. QCommandLineParser reads them; the rules between them are checked once all are read.
#pragma once

#include "tools/cli/command_line.h"
#include "tools/cli/tag_job.h"
#include "tools/common/option_help.h"

#include <QCommandLineOption>
#include <QList>

namespace krelt::cli {

// What the options set, and what the rules between them need to know of how they were given.
struct OptionsRead
{
    Options options;
    int links = 0;                // --tcp, --serial and --offline, each time one is given
    bool serial_setting = false;  // --baud, --data-bits, --parity or --stop-bits
    bool interval_given = false;
    bool repeat_given = false;
    bool stations_given = false;
    TagOptions tags;  // --tags, --group, --type and its companions
};

enum class HelpGroup {
    Link,
    Options,
    Tags,       // tag maps, and typed values without one
    Elsewhere,  // told in another row's text or with the commands
};

struct OptionRow
{
    QCommandLineOption option;  // its names, its line in --help, the name of its value
    const char *wanted;         // what its value must be, for a message: "milliseconds, 1 to 600000"
    HelpGroup group;
    bool (*take)(const QString &value, OptionsRead &read);  // false: a bad value
};

const QList<OptionRow> &option_table();
QList<QCommandLineOption> table_options();

// The option rows of --help, in the order of the table.
QList<krelt::tools::HelpRow> help_rows(HelpGroup group);

}  // namespace krelt::cli
