// SPDX-License-Identifier: Apache-2.0
// Writing to standard output and standard error, each line flushed at once (a poll's lines must
// reach a pipe as they happen). A write to standard output that fails (a pipe closed by its reader,
// a full disk) is noticed: nothing more is written there, and the program is told once.
#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

namespace krelt::cli {

void print_out(const QString &text);
void print_error(const QString &text);

// The errno of the first failed write to standard output, 0 while every write went through.
int stdout_write_error();
// Called once, at the first failed write to standard output. A closed pipe is taken quietly, as
// the other tools of a pipeline do; any other failure is told on standard error first.
void when_stdout_fails(std::function<void()> handler);
// Standard output is a pipe: its reader may go while krelt has nothing to write (a long interval).
bool stdout_is_pipe();
// Takes a pipe on standard output whose reader has gone as a failed write, without writing.
void check_stdout_pipe();

// One JSON object on one line, with its newline.
QString json_line(const QJsonObject &object);

bool stdout_is_terminal();
// Colours and video attributes (reverse video) on the terminal: not when NO_COLOR is set and not empty.
bool colour_wanted();
bool stderr_is_terminal();

// The terminal's size in characters; 80 x 24 when it cannot be told.
int terminal_columns();
int terminal_rows();

}  // namespace krelt::cli
