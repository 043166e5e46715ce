// SPDX-License-Identifier: Apache-2.0
// Host framework: a TCP link object. The device base comes first, so a
// DrvEthernet pointer is also its QIODevice pointer; reach the DrvBase part
// through a conversion, never by assuming where it lies.
#pragma once

#include "drv_base.h"

#include <QTcpSocket>

class DrvEthernet : public QTcpSocket, public DrvBase
{
    Q_OBJECT
public:
    explicit DrvEthernet(QObject *parent = nullptr) : QTcpSocket(parent) {}
    ~DrvEthernet() override;
};
