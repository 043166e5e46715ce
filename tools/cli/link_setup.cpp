// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/link_setup.h"

#include "tools/common/line_settings.h"

namespace krelt_cli {

bool connect_tcp(DrvEthernet &link, const Options &options, int timeout_ms, QString *error)
{
    link.connectToHost(options.tcp_host, options.tcp_port);
    if (link.waitForConnected(timeout_ms))
        return true;
    const QString peer = options.link_name();
    switch (link.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        *error = QStringLiteral("cannot connect to %1: connection refused (is the PLC or krelt-sim listening there?)")
                     .arg(peer);
        break;
    case QAbstractSocket::SocketTimeoutError:
        *error = QStringLiteral("cannot connect to %1: no connection within %2 ms").arg(peer).arg(timeout_ms);
        break;
    case QAbstractSocket::HostNotFoundError:
        *error = QStringLiteral("cannot connect to %1: host %2 not found").arg(peer, options.tcp_host);
        break;
    default:
        *error = QStringLiteral("cannot connect to %1: %2").arg(peer, link.errorString());
        break;
    }
    return false;
}

bool open_serial(DrvSerial &link, const Options &options, QString *error)
{
    link.setPortName(options.serial_device);
    if (!link.open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("cannot open %1: %2").arg(options.serial_device, link.errorString());
        return false;
    }
    const bool set = link.setBaudRate(options.baud) && link.setDataBits(options.data_bits)
                     && link.setParity(options.parity) && link.setStopBits(options.stop_bits)
                     && link.setFlowControl(QSerialPort::NoFlowControl);
    if (!set) {
        *error = QStringLiteral("cannot set the line of %1 to %2 baud, %3 data bits, parity %4, %5 stop bits: %6")
                     .arg(options.serial_device)
                     .arg(options.baud)
                     .arg(int(options.data_bits))
                     .arg(krelt::tools::parity_name(options.parity))
                     .arg(krelt::tools::stop_bits_name(options.stop_bits))
                     .arg(link.errorString());
        link.close();
        return false;
    }
    return true;
}

void apply_driver_settings(DrvBase &settings, const Options &options)
{
    settings.reply_timeout_ms = options.timeout_ms;
    settings.retry_count = options.retries;
    settings.send_delay_ms = options.delay_ms;
}

} // namespace krelt_cli
