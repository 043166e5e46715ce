// SPDX-License-Identifier: Apache-2.0
// The rules between krelt's options and commands: one link, settings that belong to what was
// chosen, and what a poll, a scan, a watch, --verify and CSV each take.
#pragma once

#include "tools/cli/option_table.h"

namespace krelt::cli {

// Before the commands are built: a link, one only, its settings, and a command at all.
bool check_link_and_commands(const OptionsRead &read, const QList<QStringList> &command_words, QString *error);

// Once they are built: the options that belong to one kind of run each.
bool check_rules_between(const OptionsRead &read, const QList<QStringList> &command_words, const Options &options,
                         QString *error);

}  // namespace krelt::cli
