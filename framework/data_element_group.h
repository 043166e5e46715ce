// SPDX-License-Identifier: Apache-2.0
// Host framework: one register area of a mixed read. The host fills it, the
// driver only reads it. Shared with hosts: the field order is binding.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

struct DataElementGroup
{
    QString type;   // register prefix: "X", "WX", "R", "DRC", ...
    int addr = 0;   // start address in the host's numbering for that prefix
    int count = 0;  // points to read: bits, 16-bit words or 32-bit registers
};

// Declared so that a host can register them (qRegisterMetaType) for queued
// mixed reads across threads; the driver itself registers nothing.
Q_DECLARE_METATYPE(DataElementGroup)
Q_DECLARE_METATYPE(QList<DataElementGroup>)
