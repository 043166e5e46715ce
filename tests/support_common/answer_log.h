// SPDX-License-Identifier: Apache-2.0
// The answers a host receives: every SigResponse of one or more drivers, in the order they came.
// Safe to feed from any thread.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>
#include <QWaitCondition>

namespace krelt::test {

struct Answer
{
    QString unit_name;
    QString link_name;
    QByteArray ba;
    int status = -1;
};

class AnswerLog : public QObject
{
    Q_OBJECT
public:
    // With a driver, attached to it at once with a direct connection.
    explicit AnswerLog(QObject *driver = nullptr);

    // Connects to the driver's "SigResponse(QString,QString,QByteArray,int)".
    bool attach(QObject *driver, Qt::ConnectionType type = Qt::DirectConnection);

    int count() const;
    QVector<Answer> answers() const;
    Answer last() const;  // an Answer with status -1 when there is none
    void clear();
    // Waits (processing this thread's events) until `n` answers are recorded.
    bool wait_for(int n, int timeout_ms) const;

public slots:
    void on_response(QString unit_name, QString link_name, QByteArray ba, int status);

private:
    mutable QMutex mutex;
    mutable QWaitCondition grown;
    QVector<Answer> recorded;
};

}  // namespace krelt::test
