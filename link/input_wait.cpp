#include "input_wait.h"

#include <QAbstractSocket>
#include <QSerialPort>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krelt {

int input_descriptor(const QIODevice &device)
{
    if (const auto *socket = qobject_cast<const QAbstractSocket *>(&device))
        return int(socket->socketDescriptor());
    if (const auto *port = qobject_cast<const QSerialPort *>(&device))
        return port->isOpen() ? int(port->handle()) : -1;
    return -1;
}

bool wait_readable(int descriptor, qint64 microseconds)
{
    pollfd watched{descriptor, POLLIN, 0};
    timespec timeout{time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
    int ready;
    do {
        ready = ::ppoll(&watched, 1, &timeout, nullptr);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

bool write_through(QIODevice &device, const QByteArray &frame)
{
    const int descriptor = input_descriptor(device);
    qint64 sent = 0;
    if (descriptor >= 0 && device.isWritable() && device.bytesToWrite() == 0) {
        const bool socket = qobject_cast<const QAbstractSocket *>(&device) != nullptr;
        while (sent < frame.size()) {
            const ssize_t n = socket ? ::send(descriptor, frame.constData() + sent, size_t(frame.size() - sent),
                                              MSG_NOSIGNAL | MSG_DONTWAIT)
                                     : ::write(descriptor, frame.constData() + sent, size_t(frame.size() - sent));
            if (n > 0)
                sent += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;  // full (EAGAIN) or failing: the device takes the rest and reports
        }
        if (sent == frame.size())
            return true;
    }
    const qint64 rest = frame.size() - sent;
    return device.write(frame.constData() + sent, rest) == rest;
}

} // namespace krelt
