// SPDX-License-Identifier: Apache-2.0
// Building krelt's commands from their words: a read, write or mix each, the writes of a register
// file, and what a scan or a watch reads; and from the first command, what runs.
#pragma once

#include "tools/cli/option_table.h"

namespace krelt::cli {

// Fills options->commands and options->mode from the words of each command, as the options read
// ask (--from, --stations, --timeout, --repeat, --interval). False with a one-line reason.
bool build_commands(const QList<QStringList> &command_words, const OptionsRead &read, Options *options, QString *error);

}  // namespace krelt::cli
