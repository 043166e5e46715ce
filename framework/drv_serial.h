// SPDX-License-Identifier: Apache-2.0
// Host framework: a serial link object. The device base comes first, so a
// DrvSerial pointer is also its QIODevice pointer; reach the DrvBase part
// through a conversion, never by assuming where it lies.
#pragma once

#include "drv_base.h"

#include <QSerialPort>

class DrvSerial : public QSerialPort, public DrvBase
{
    Q_OBJECT
public:
    explicit DrvSerial(QObject *parent = nullptr) : QSerialPort(parent) {}
    ~DrvSerial() override;
};
