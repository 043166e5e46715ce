// SPDX-License-Identifier: Apache-2.0
#include "bench/latency/syscall_count.h"

#include <QByteArray>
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
    for (const QByteArray &line : summary.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.last() == "total")
            return fields.at(3).toLongLong();
    }
    return -1;
}

}  // namespace

long long count_syscalls(const std::function<void()> &work)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    QTemporaryDir dir;
    if (strace.isEmpty() || !dir.isValid())
        return -1;
    const QString summary = dir.filePath(QStringLiteral("summary"));
    // Where the kernel lets only a process's ancestors trace it.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    QProcess tracer;
    tracer.setReadChannel(QProcess::StandardError);
    tracer.start(strace, {QStringLiteral("-c"), QStringLiteral("-o"), summary, QStringLiteral("-p"),
                          QString::number(long(syscall(SYS_gettid)))});
    if (!tracer.waitForStarted(10000))
        return -1;
    // strace says on standard error once it is attached.
    QByteArray said;
    while (!said.contains("attached")) {
        if (!tracer.waitForReadyRead(10000))
            break;
        said += tracer.readAllStandardError();
    }
    if (!said.contains("attached") || said.contains("Operation not permitted")) {
        tracer.kill();
        tracer.waitForFinished(10000);
        return -1;
    }
    work();
    tracer.terminate();  // strace detaches and writes its summary
    tracer.waitForFinished(10000);
    QFile file(summary);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return total_calls(file.readAll());
}

}  // namespace krelt::bench
