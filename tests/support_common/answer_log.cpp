// SPDX-License-Identifier: Apache-2.0
#include "tests/support_common/answer_log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>

namespace krelt::test {

// Gathers answers from whichever thread delivers them into one list guarded by a mutex. Readers
// get copies, so what they hold stays unchanged while more answers arrive. on_response wakes the
// threads asleep in wait_for, which checks the count before the clock, so even a zero timeout
// succeeds when enough answers are already there.
AnswerLog::AnswerLog(QObject *driver)
{
    if (driver)
        attach(driver);
}

bool AnswerLog::attach(QObject *driver, Qt::ConnectionType type)
{
    return connect(driver, SIGNAL(SigResponse(QString, QString, QByteArray, int)), this,
                   SLOT(on_response(QString, QString, QByteArray, int)), type);
}

void AnswerLog::on_response(QString unit_name, QString link_name, QByteArray ba, int status)
{
    QMutexLocker hold(&mutex);
    recorded.append(Answer{unit_name, link_name, ba, status});
    grown.wakeAll();
}

int AnswerLog::count() const
{
    QMutexLocker hold(&mutex);
    return recorded.size();
}

QVector<Answer> AnswerLog::answers() const
{
    QMutexLocker hold(&mutex);
    return recorded;
}

Answer AnswerLog::last() const
{
    QMutexLocker hold(&mutex);
    return recorded.isEmpty() ? Answer{} : recorded.last();
}

void AnswerLog::clear()
{
    QMutexLocker hold(&mutex);
    recorded.clear();
}

bool AnswerLog::wait_for(int n, int timeout_ms) const
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (count() >= n)
            return true;
        if (timer.elapsed() >= timeout_ms)
            return false;
        // Queued deliveries run only in this object's own thread, so that thread must process
        // events here instead of sleeping.
        if (thread() == QThread::currentThread()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        } else {
            QMutexLocker hold(&mutex);
            // Checked again under the lock: an answer recorded since count() has already sent its
            // wake-up.
            if (recorded.size() < n)
                grown.wait(&mutex, 10);
        }
    }
}

}  // namespace krelt::test
