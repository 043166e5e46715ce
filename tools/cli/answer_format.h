// How krelt shows an answer: a table for people, JSON for scripts, one line per poll.
#pragma once

#include "tools/cli/command_line.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace krelt_cli {

struct Answer
{
    int status = 0;
    QByteArray data;
    double latency_ms = 0;
};

// Data bytes a successful read or mixed read of the command carries (0 for a write).
int expected_answer_bytes(const Command &command);

// Empty when the answer is a success with all its data; else what went wrong, in words.
QString answer_problem(const Command &command, const Answer &answer, const Options &options);

// The problem with the status code for people: "no complete reply within 200 ms (status 0x400A0002)".
QString problem_with_status(const QString &problem, int status);

// The table of a successful answer: "R00100  0x1234  4660" per register,
// "X0003  1" per bit; a write says what it wrote.
QString answer_table(const Command &command, const Answer &answer);

// One line of a poll: number, outcome, latency, the values or the problem.
QString poll_line(int poll, const Command &command, const Answer &answer, const Options &options);

QJsonObject answer_json(const Command &command, const Answer &answer, const Options &options);

} // namespace krelt_cli
