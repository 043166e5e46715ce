// SPDX-License-Identifier: Apache-2.0
#include "tools/common/link_backend.h"

namespace krelt::tools {

TcpBackend::TcpBackend(QString host, quint16 port) : host(std::move(host)), port(port)
{
    // Deferred: the socket may say so inside the driver's exchange, which must end first.
    connect(&socket, &QTcpSocket::connected, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { emit opened(); }, Qt::QueuedConnection);
    });
    connect(&socket, &QAbstractSocket::disconnected, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { emit state_changed(); }, Qt::QueuedConnection);
    });
    connect(&socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        const QString why = socket.errorString();
        QMetaObject::invokeMethod(
            this,
            [this, why] {
                if (socket.state() == QAbstractSocket::UnconnectedState)
                    emit open_failed(why);
                emit state_changed();
            },
            Qt::QueuedConnection);
    });
}

QString TcpBackend::name() const
{
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

void TcpBackend::open()
{
    socket.abort();
    socket.connectToHost(host, port);
}

SerialBackend::SerialBackend(SerialSettings line) : line(std::move(line))
{
    connect(&port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::ResourceError)
            QMetaObject::invokeMethod(
                this, [this] { emit state_changed(); }, Qt::QueuedConnection);
    });
}

void SerialBackend::open()
{
    port.close();
    port.clearError();
    refused = false;
    reason.clear();
    port.setPortName(line.device);
    if (!port.open(QIODevice::ReadWrite)) {
        reason = port.errorString();
        emit open_failed(QStringLiteral("cannot open %1: %2").arg(line.device, reason));
        return;
    }
    const QList<SettingRefused> refusals = apply_serial_settings(port, line);
    if (!refusals.isEmpty()) {
        refused = true;
        reason = refusals.first().reason;
        port.close();
        emit open_failed(QStringLiteral("cannot set the line of %1: %2").arg(line.device, reason));
        return;
    }
    emit opened();
}

}  // namespace krelt::tools
