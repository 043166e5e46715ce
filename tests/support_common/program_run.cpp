// SPDX-License-Identifier: Apache-2.0
#include "tests/support_common/program_run.h"

#include <QProcess>

namespace krelt::test {

ProgramRun run_program(const QString &program, const QStringList &args, const QProcessEnvironment &env, int timeout_ms)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    ProgramRun run;
    if (!process.waitForStarted(timeout_ms) || !process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(10000);
        run.err = QStringLiteral("did not finish: ") + process.errorString();
        return run;
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

}  // namespace krelt::test
