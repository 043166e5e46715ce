// SPDX-License-Identifier: Apache-2.0
// Writing to standard output and standard error, each line flushed at once (a poll's lines must
// reach a pipe as they happen).
#pragma once

#include <QJsonObject>
#include <QString>

namespace krelt::cli {

void print_out(const QString &text);
void print_error(const QString &text);

// One JSON object on one line, with its newline.
QString json_line(const QJsonObject &object);

bool stdout_is_terminal();
bool stderr_is_terminal();

// The terminal's size in characters; 80 x 24 when it cannot be told.
int terminal_columns();
int terminal_rows();

} // namespace krelt::cli
