// SPDX-License-Identifier: Apache-2.0
// The settings of a serial line, as krelt-sim and krelt take them from their users, and how a
// QSerialPort is set to them.
#pragma once

#include <QList>
#include <QSerialPort>
#include <QString>

namespace krelt::tools {

struct SerialSettings
{
    QString device;
    qint32 baud = 9600;
    QSerialPort::DataBits data_bits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stop_bits = QSerialPort::OneStop;
};

// "9600 baud, 8 data bits, parity none, 1 stop bits"
QString settings_text(const SerialSettings &settings);

// Bits a character takes on this line: start bit, data bits, parity bit if any, stop bits.
double character_bits(const SerialSettings &settings);

struct SettingRefused
{
    QString setting;  // "baud", "data bits", "parity", "stop bits", "flow control"
    QString reason;   // the port's error text
};

// Sets an open port to the settings, without flow control. A setting the port refuses (a pty
// keeps some of its own) is listed, and the port's error cleared so that the next one is tried.
QList<SettingRefused> apply_serial_settings(QSerialPort &port, const SerialSettings &settings);

}  // namespace krelt::tools
