// SPDX-License-Identifier: Apache-2.0
// How a QSerialPort is set to the settings of a serial line (serial/serial_settings.h), as
// krelt-sim and krelt set theirs.
#pragma once

#include "serial/serial_settings.h"

#include <QList>
#include <QSerialPort>
#include <QString>

namespace krelt::tools {

struct SettingRefused
{
    QString setting;  // "baud", "data bits", "parity", "stop bits", "flow control"
    QString reason;   // the port's error text
};

// Sets an open port to the settings, without flow control. A setting the port refuses (a pty
// keeps some of its own) is listed, and the port's error cleared so that the next one is tried.
QList<SettingRefused> apply_serial_settings(QSerialPort &port, const SerialSettings &settings);

}  // namespace krelt::tools
