// SPDX-License-Identifier: Apache-2.0
#include "link/input_wait.h"

#include <QAbstractSocket>
#include <QNetworkProxy>
#include <QSerialPort>

#include <cerrno>
#include <poll.h>

namespace krelt {

int input_descriptor(const QIODevice &device)
{
    if (const auto *socket = qobject_cast<const QAbstractSocket *>(&device))
        return int(socket->socketDescriptor());
    // A socket reports -1 by itself when it has no descriptor; a port is asked for its handle only
    // while open. On -1 the exchange falls back to its input_wait or a plain sleep.
    if (const auto *port = qobject_cast<const QSerialPort *>(&device))
        return port->isOpen() ? int(port->handle()) : -1;
    return -1;
}

bool connects_directly(const QIODevice &device)
{
    const auto *socket = qobject_cast<const QAbstractSocket *>(&device);
    if (!socket)
        return false;
    const QNetworkProxy::ProxyType type = socket->proxy().type();
    // A socket left at DefaultProxy uses the application's proxy, so that one decides.
    return type == QNetworkProxy::NoProxy
           || (type == QNetworkProxy::DefaultProxy
               && QNetworkProxy::applicationProxy().type() == QNetworkProxy::NoProxy);
}

bool reads_before_sending(const QIODevice &device, bool direct)
{
    const auto *socket = qobject_cast<const QAbstractSocket *>(&device);
    // A read buffer of limited size may leave input in the kernel; an
    // unbuffered socket writes at once and never reads in waitForBytesWritten().
    return direct && socket && socket->socketType() == QAbstractSocket::TcpSocket
           && socket->state() == QAbstractSocket::ConnectedState && socket->readBufferSize() == 0
           && !socket->openMode().testFlag(QIODevice::Unbuffered);
}

bool wait_readable(int descriptor, qint64 microseconds)
{
    pollfd watched{descriptor, POLLIN, 0};
    // Whole seconds and the rest in nanoseconds: 2500 microseconds become 0 s and 2500000 ns. Zero
    // only checks, without waiting, as stop_asked() does.
    timespec timeout{time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
    int ready;
    do {
        // A signal is no arrival, so an interrupted wait is begun again.
        ready = ::ppoll(&watched, 1, &timeout, nullptr);
    } while (ready < 0 && errno == EINTR);
    // Only a timeout gives 0; an error or hang-up counts as readable too.
    return ready != 0;
}

}  // namespace krelt
