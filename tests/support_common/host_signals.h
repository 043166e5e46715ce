// SPDX-License-Identifier: Apache-2.0
// A host's own request signals, declared as a SCADA host declares them, for connecting signal to
// signal to a driver's by signature text: all a host that loads the plug-in knows of the driver.
#pragma once

#include "framework/data_element_group.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

namespace krelt::test {

class HostSignals : public QObject
{
    Q_OBJECT
public:
    // Connects each of the three request signals to the driver's signal of the same signature.
    bool connect_to(QObject *driver, Qt::ConnectionType type = Qt::AutoConnection);

signals:
    void SigGetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr, int len,
                               int data_bits, int type_count);
    void SigSetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr,
                               QByteArray ba, int len, int data_bits, int type_count);
    void SigGetValuesByteArrayMix(QString unit_name, QString link_name, int station_no, QList<DataElementGroup> map);
};

}  // namespace krelt::test
