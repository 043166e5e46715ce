// SPDX-License-Identifier: Apache-2.0
// Host framework: the driver base class through which a host meets any driver.
// Shared with hosts: the member and signal order is binding.
#pragma once

#include "data_element_group.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class DrvInterface : public QObject
{
    Q_OBJECT
public:
    explicit DrvInterface(QObject *parent = nullptr) : QObject(parent), listed_units(nullptr), current_unit("") {}

    QStringList *listed_units;  // the host's unit list; owned and set by the host, only read by the driver
    QString current_unit;       // unit name of the request being served, or last served

signals:
    void SigResponse(QString unit_name, QString link_name, QByteArray ba, int status);
    void SigEventResponse(QString link_name, QMap<QString, QByteArray> type_data, int result);
    void SigSetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr,
                               QByteArray ba, int len, int data_bits, int type_count);
    void SigGetValuesByteArray(QString unit_name, QString link_name, int station_no, QString type, int addr, int len,
                               int data_bits, int type_count);
    void SigGetValuesByteArrayMix(QString unit_name, QString link_name, int station_no, QList<DataElementGroup> map);
};
