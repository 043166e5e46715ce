// SPDX-License-Identifier: Apache-2.0
// How krelt shows an answer: a table for people, JSON for scripts, one line per poll.
#pragma once

#include "tools/cli/command_line.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace krelt::cli {

struct Answer
{
    int status = 0;
    QByteArray data;
    double latency_ms = 0;
    QString link_problem;  // the request was not sent: the link is down ("no link to ...: connection refused")
    QString link_lost;     // the request failed and the link was found closed after it: said instead of the status
};

// Data bytes a successful read or mixed read of the command carries (0 for a write).
int expected_answer_bytes(const Command &command);

// Empty when the answer is a success with all its data; else what went wrong, in words.
QString answer_problem(const Command &command, const Answer &answer, const Options &options);
// The same for a read that carries `expected_bytes` of data, `mixed` a mixed read.
QString answer_problem(const Answer &answer, const Options &options, int expected_bytes, bool mixed);

// The problem with the status code for people: "no complete reply within 200 ms (status 0x400A0002)".
QString problem_with_status(const QString &problem, int status);

// The table of a successful answer: "R00100  0x1234  4660" per register,
// "X0003  1" per bit; a write says what it wrote.
QString answer_table(const Command &command, const Answer &answer);

// One line of a poll: time stamp, number, outcome, latency, the values or the problem.
QString poll_line(const QDateTime &time, int poll, const Command &command, const Answer &answer,
                  const Options &options);

// "2026-12-30T14:05:09.123": local time, to the millisecond.
QString time_text(const QDateTime &time);
// "2026-12-30T14:05:09.123+01:00": local time with its offset from UTC ("Z" when none), for
// JSON, where a reader elsewhere cannot guess the zone.
QString json_time_text(const QDateTime &time);

// The columns of a read or mixed read as CSV: a header row and one row per answer, a column per
// point with its value in decimal; a failed answer leaves the point columns empty.
QString csv_header(const Command &command);
QString csv_row(const QDateTime &time, int poll, const Command &command, const Answer &answer, const Options &options);
// One CSV field, quoted when it holds a comma, a quote or a line break.
QString csv_field(const QString &text);

// The names of the points of a command, in the order of its data ("R00100", "X0003", ...).
QStringList point_names(const Command &command);
// A point's value as the tables show it: "1" for a bit, "0x002A" for a register.
QString point_value_text(const Area &area, quint32 value);
// Their values in the answer's data (unsigned; bits 0 or 1).
QList<quint32> point_values(const Command &command, const QByteArray &data);

QJsonObject answer_json(const Command &command, const Answer &answer, const Options &options);

}  // namespace krelt::cli
