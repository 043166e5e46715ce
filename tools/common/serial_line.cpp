// SPDX-License-Identifier: Apache-2.0
#include "tools/common/serial_line.h"

namespace krelt::tools {

// Tries the five settings one after another, so that a refusal does not hold up the rest; the list
// is empty when the port took them all.
QList<SettingRefused> apply_serial_settings(QSerialPort &port, const SerialSettings &settings)
{
    QList<SettingRefused> refused;
    auto check = [&](bool taken, const char *setting) {
        if (taken)
            return;
        // The text is read before clearError resets it.
        refused << SettingRefused{QLatin1String(setting), port.errorString()};
        port.clearError();
    };
    check(port.setBaudRate(settings.baud), "baud");
    check(port.setDataBits(settings.data_bits), "data bits");
    check(port.setParity(settings.parity), "parity");
    check(port.setStopBits(settings.stop_bits), "stop bits");
    check(port.setFlowControl(QSerialPort::NoFlowControl), "flow control");
    return refused;
}

}  // namespace krelt::tools
