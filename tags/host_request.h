// SPDX-License-Identifier: Apache-2.0
// The arguments of a single-area request as the driver's request signals take them.
#pragma once

#include <QByteArray>
#include <QString>

namespace krelt::tags {

// SigGetValuesByteArray(unit, link, station, type, addr, len, data_bits, type_count), and
// SigSetValuesByteArray(unit, link, station, type, addr, data, len, data_bits, type_count).
struct HostRequest
{
    QString type;  // register prefix
    int addr = 0;
    int len = 0;         // bytes of data: one a bit, two a 16-bit point, four a DRC register
    int data_bits = 0;   // 1 for bits, else 16 or 32
    int type_count = 0;  // points
    QByteArray data;     // a write's data, least significant byte of each point first
};

}  // namespace krelt::tags
