// SPDX-License-Identifier: Apache-2.0
// A program a test runs to its end: its exit code and what it wrote.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace krelt::test {

struct ProgramRun
{
    int exit_code = -1;  // -1: did not start or finish in time (the reason in err); -2: crashed
    QString out;
    QString err;
};

// Runs `program` with `args` in `env`; one still running after `timeout_ms` is killed.
ProgramRun run_program(const QString &program, const QStringList &args, const QProcessEnvironment &env, int timeout_ms);

}  // namespace krelt::test
