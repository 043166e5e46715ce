// SPDX-License-Identifier: Apache-2.0
#include "tools/common/driver_signals.h"

#include "framework/data_element_group.h"

#include <QObject>

namespace krelt::tools {

bool connect_host_to_driver(QObject *host, QObject *driver)
{
    return QObject::connect(host, SIGNAL(request_read(QString, QString, int, QString, int, int, int, int)), driver,
                            SIGNAL(SigGetValuesByteArray(QString, QString, int, QString, int, int, int, int)))
           && QObject::connect(
               host, SIGNAL(request_write(QString, QString, int, QString, int, QByteArray, int, int, int)), driver,
               SIGNAL(SigSetValuesByteArray(QString, QString, int, QString, int, QByteArray, int, int, int)))
           && QObject::connect(host, SIGNAL(request_mixed(QString, QString, int, QList<DataElementGroup>)), driver,
                               SIGNAL(SigGetValuesByteArrayMix(QString, QString, int, QList<DataElementGroup>)))
           && QObject::connect(driver, SIGNAL(SigResponse(QString, QString, QByteArray, int)), host,
                               SLOT(on_response(QString, QString, QByteArray, int)), Qt::QueuedConnection);
}

}  // namespace krelt::tools
