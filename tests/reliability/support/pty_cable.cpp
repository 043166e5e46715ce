/*
 * Joins two ptys through a socat child process. start() launches it and polls until both link
 * names exist, leaving a reason in failure if that does not happen; vanish() and the destructor
 * end the cable by killing the process.
 */
#include "pty_cable.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>

namespace reltest {

// Runs in the child before socat is executed; the death signal setting survives that exec.
void PtyCable::TiedProcess::setupChildProcess()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

PtyCable::PtyCable() = default;

PtyCable::~PtyCable()
{
    if (socat.state() != QProcess::NotRunning) {
        socat.kill();
        socat.waitForFinished(5000);
    }
}

bool PtyCable::start(int timeout_ms)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (program.isEmpty()) {
        failure = QStringLiteral("socat is not installed");
        return false;
    }
    socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    socat.start(program, {QStringLiteral("pty,raw,echo=0,link=") + driver_end(),
                          QStringLiteral("pty,raw,echo=0,link=") + peer_end()});
    if (!socat.waitForStarted(timeout_ms)) {
        failure = QStringLiteral("socat did not start: ") + socat.errorString();
        return false;
    }
    // Kept as a plain number so that vanish() need not touch the QProcess from another thread.
    socat_pid = socat.processId();
    QElapsedTimer timer;
    timer.start();
    while (!(QFileInfo::exists(driver_end()) && QFileInfo::exists(peer_end()))) {
        if (timer.elapsed() > timeout_ms || socat.state() == QProcess::NotRunning) {
            failure = QStringLiteral("socat made no ptys");
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

void PtyCable::vanish()
{
    // A pid of 0 would signal the test's own process group.
    if (socat_pid > 0)
        ::kill(pid_t(socat_pid), SIGKILL);
}

} // namespace reltest
