// SPDX-License-Identifier: Apache-2.0
#include "bench/latency/syscall_count.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace krelt::bench {

namespace {

// The calls column of the "total" line of strace -c's summary:
// "100.00    0.000530           0      7012        12 total".
long long total_calls(const QByteArray &summary)
{
    // simplified() folds the column padding into single spaces, so the example line splits into
    // 100.00, 0.000530, 0, 7012, 12, total, and index 3 is 7012. With no failed calls the errors
    // column is blank and five fields remain; calls still sits at index 3.
    for (const QByteArray &line : summary.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.last() == "total")
            return fields.at(3).toLongLong();
    }
    // No "total" line gives the same value as an untouched SyscallCount, so the caller tests for
    // both at once.
    return -1;
}

}  // namespace

SyscallCount count_syscalls(const std::function<void()> &work)
{
    SyscallCount count;
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        count.why_not = QStringLiteral("strace is not installed");
        return count;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        count.why_not = QStringLiteral("no temporary directory for strace's summary");
        return count;
    }
    const QString summary = dir.filePath(QStringLiteral("summary"));
    // Where the kernel lets only a process's ancestors trace it.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    QProcess tracer;
    // waitForReadyRead() watches the current read channel only, and the attach message comes on
    // standard error.
    tracer.setReadChannel(QProcess::StandardError);
    // The thread's own id, with no option to follow others, keeps the count to this thread.
    tracer.start(strace, {QStringLiteral("-c"), QStringLiteral("-o"), summary, QStringLiteral("-p"),
                          QString::number(long(syscall(SYS_gettid)))});
    if (!tracer.waitForStarted(10000)) {
        count.why_not = QStringLiteral("strace does not start: ") + tracer.errorString();
        return count;
    }
    // strace says on standard error once it is attached, or why it cannot.
    QByteArray said;
    // One deadline for the whole loop: output arriving in pieces does not start the 10 s again.
    const QDeadlineTimer attach_deadline(10000);
    while (!said.contains("attached") && tracer.state() == QProcess::Running && !attach_deadline.hasExpired()) {
        tracer.waitForReadyRead(int(qMax<qint64>(1, attach_deadline.remainingTime())));
        said += tracer.readAllStandardError();
    }
    // Output holding both texts counts as a refusal, so `work` is not run under a tracer that was
    // turned away.
    if (!said.contains("attached") || said.contains("Operation not permitted")) {
        tracer.kill();
        tracer.waitForFinished(10000);
        said += tracer.readAllStandardError();
        const QByteArray first_line = said.trimmed().split('\n').value(0).trimmed();
        count.why_not = first_line.isEmpty()
                            ? QStringLiteral("strace did not attach within 10 s")
                            : QStringLiteral("strace cannot attach: ") + QString::fromLocal8Bit(first_line);
        return count;
    }
    work();
    tracer.terminate();  // strace detaches and writes its summary
    // The summary is read only after strace has ended. One that had to be killed may leave no
    // total, and the calls then stay negative.
    if (!tracer.waitForFinished(10000)) {
        tracer.kill();
        tracer.waitForFinished(10000);
    }
    QFile file(summary);
    if (file.open(QIODevice::ReadOnly))
        count.calls = total_calls(file.readAll());
    if (count.calls < 0)
        count.why_not = QStringLiteral("strace wrote no summary");
    return count;
}

}  // namespace krelt::bench
