// SPDX-License-Identifier: Apache-2.0
#include "tests/reliability/support/driver_host.h"

#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>

namespace reltest {

// Activates a driver's request signals by name through the meta-object system and records Qt
// warnings while a WarningWatch exists. Each request function runs the signal directly in the
// calling thread, and its result tells only whether the call could be made, not whether the read
// or write succeeded. The watch shares one list and one saved handler at file scope, so watches
// must not overlap.
bool request_read(QObject *driver, const QString &unit, int station_no, const QString &type, int addr, int len,
                  int data_bits, int type_count, const QString &link)
{
    // Q_ARG passes type names as text to be matched with the signal's signature, so types and
    // order must agree with it: link comes second here, though the function takes it last.
    return QMetaObject::invokeMethod(driver, "SigGetValuesByteArray", Qt::DirectConnection, Q_ARG(QString, unit),
                                     Q_ARG(QString, link), Q_ARG(int, station_no), Q_ARG(QString, type),
                                     Q_ARG(int, addr), Q_ARG(int, len), Q_ARG(int, data_bits), Q_ARG(int, type_count));
}

bool request_write(QObject *driver, const QString &unit, int station_no, const QString &type, int addr,
                   const QByteArray &ba, int len, int data_bits, int type_count, const QString &link)
{
    return QMetaObject::invokeMethod(driver, "SigSetValuesByteArray", Qt::DirectConnection, Q_ARG(QString, unit),
                                     Q_ARG(QString, link), Q_ARG(int, station_no), Q_ARG(QString, type),
                                     Q_ARG(int, addr), Q_ARG(QByteArray, ba), Q_ARG(int, len), Q_ARG(int, data_bits),
                                     Q_ARG(int, type_count));
}

bool request_mixed(QObject *driver, const QString &unit, int station_no, const QList<DataElementGroup> &groups,
                   const QString &link)
{
    return QMetaObject::invokeMethod(driver, "SigGetValuesByteArrayMix", Qt::DirectConnection, Q_ARG(QString, unit),
                                     Q_ARG(QString, link), Q_ARG(int, station_no),
                                     Q_ARG(QList<DataElementGroup>, groups));
}

namespace {

// Guards the list, because Qt calls a message handler in whichever thread issues the message.
QMutex watch_mutex;
QStringList watched;
QtMessageHandler previous_handler = nullptr;

void watching_handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        // Held only for the append, so the earlier handler runs without this lock.
        QMutexLocker hold(&watch_mutex);
        watched.append(text);
    }
    if (previous_handler)
        previous_handler(type, context, text);
}

}  // namespace

WarningWatch::WarningWatch()
{
    QMutexLocker hold(&watch_mutex);
    watched.clear();
    previous_handler = qInstallMessageHandler(watching_handler);
}

WarningWatch::~WarningWatch()
{
    qInstallMessageHandler(previous_handler);
}

QStringList WarningWatch::warnings() const
{
    QMutexLocker hold(&watch_mutex);
    return watched;
}

void register_host_meta_types()
{
    qRegisterMetaType<DataElementGroup>("DataElementGroup");
    // The list is a separate meta type and needs its own name.
    qRegisterMetaType<QList<DataElementGroup>>("QList<DataElementGroup>");
}

}  // namespace reltest
