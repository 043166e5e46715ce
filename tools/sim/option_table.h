// SPDX-License-Identifier: Apache-2.0
// krelt-sim's options: one row each, with its names, its value, its lines in --help and how it
// is taken. QCommandLineParser reads them; the rules between them are checked once all are read.
#pragma once

#include "tools/common/option_help.h"
#include "tools/sim/options.h"

#include <QCommandLineOption>
#include <QList>

namespace krelt::sim {

// What the options set, and what the rules between them need to know of how they were given.
struct OptionsRead
{
    Options options;
    bool baud_given = false;     // --baud
    bool framing_given = false;  // --data-bits, --parity or --stop-bits
};

enum class HelpGroup { Links, Pacing, Plc, Faults, Other };

struct OptionRow
{
    QCommandLineOption option;  // its names, its text in --help, the name of its value
    HelpGroup group;
    QList<krelt::tools::HelpRow> variants;                  // lines of --help for each kind of value, in place of one
    bool (*take)(const QString &value, OptionsRead &read);  // false: a bad value
};

const QList<OptionRow> &option_table();
QList<QCommandLineOption> table_options();

// The rows of --help for one group, in the order of the table.
QList<krelt::tools::HelpRow> help_rows(HelpGroup group);

}  // namespace krelt::sim
