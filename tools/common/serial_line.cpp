// SPDX-License-Identifier: Apache-2.0
#include "tools/common/serial_line.h"

#include "tools/common/line_settings.h"

namespace krelt::tools {

QString settings_text(const SerialSettings &settings)
{
    return QStringLiteral("%1 baud, %2 data bits, parity %3, %4 stop bits")
        .arg(settings.baud)
        .arg(int(settings.data_bits))
        .arg(parity_name(settings.parity), stop_bits_name(settings.stop_bits));
}

double character_bits(const SerialSettings &settings)
{
    return character_bits(settings.data_bits, settings.parity, settings.stop_bits);
}

QList<SettingRefused> apply_serial_settings(QSerialPort &port, const SerialSettings &settings)
{
    QList<SettingRefused> refused;
    auto check = [&](bool taken, const char *setting) {
        if (taken)
            return;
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
