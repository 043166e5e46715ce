// SPDX-License-Identifier: Apache-2.0
#include "link/character_time.h"

#include <QSerialPort>

namespace krelt {

namespace {

int bits_per_character(const QSerialPort &port)
{
    // One and a half stop bits count as two, so the time errs on the long side.
    const int stop_bits = port.stopBits() == QSerialPort::OneStop ? 1 : 2;
    const int data_bits = int(port.dataBits());  // Data5..Data8 are 5..8
    const int parity_bit = port.parity() == QSerialPort::NoParity ? 0 : 1;
    return 1 + data_bits + parity_bit + stop_bits;  // start bit first
}

}  // namespace

float character_time(const QSerialPort &port)
{
    const quint8 bits = quint8(bits_per_character(port));
    const qint32 baud = port.baudRate();
    // With 8 data bits, no parity and one stop bit at 9600 baud this gives 10 / 9600, about 1.04
    // ms.
    return baud > 0 ? float(bits) / float(baud) : 0.0f;
}

}  // namespace krelt
