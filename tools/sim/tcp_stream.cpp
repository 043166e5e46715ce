// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/tcp_stream.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krelt::sim {

TcpStream::TcpStream(int descriptor, qint64 read_limit, QObject *parent)
    : QIODevice(parent),
      fd(descriptor),
      read_limit(read_limit)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    // Every write goes out at once: a paced character or a split piece must not wait for an ack.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The system takes little more of the replies than the client has room for: the rest waits
    // here, in bytesToWrite(), where the PLC sees a client that does not read. Else the system
    // would take megabytes of small replies, each a send of its own, from every such client.
    const int unsent_limit = 16 * 1024;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent_limit, sizeof unsent_limit);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        remote_address.setAddress(reinterpret_cast<const sockaddr *>(&address));
        remote_port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port)
                                                    : ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    }
    read_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    write_notifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    write_notifier->setEnabled(false);
    connect(read_notifier, &QSocketNotifier::activated, this, &TcpStream::on_readable);
    connect(write_notifier, &QSocketNotifier::activated, this, &TcpStream::on_writable);
    QIODevice::open(QIODevice::ReadWrite);
}

TcpStream::~TcpStream()
{
    if (fd >= 0) {
        delete read_notifier;
        delete write_notifier;
        ::close(fd);
    }
}

qint64 TcpStream::bytesAvailable() const
{
    return input.size() + QIODevice::bytesAvailable();
}

qint64 TcpStream::bytesToWrite() const
{
    return output.size() - output_sent;
}

qint64 TcpStream::readData(char *data, qint64 size)
{
    const int n = int(qMin<qint64>(size, input.size()));
    if (n > 0)  // QIODevice::read(maxSize) may ask for nothing into no buffer
        memcpy(data, input.constData(), size_t(n));
    input.remove(0, n);
    if (fd >= 0 && !input_ended && input.size() < read_limit)
        read_notifier->setEnabled(true);
    return n;
}

qint64 TcpStream::writeData(const char *data, qint64 size)
{
    if (fd < 0)
        return -1;
    output.append(data, int(size));
    if (!write_notifier->isEnabled()) {
        // Straight to the system, so that a paced character leaves when it is due.
        if (send_pending() < 0)
            return -1;
        write_notifier->setEnabled(bytesToWrite() > 0);
    }
    return size;
}

qint64 TcpStream::send_pending()
{
    qint64 total = 0;
    while (output_sent < output.size()) {
        const ssize_t n = ::send(fd, output.constData() + output_sent, size_t(output.size() - output_sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            close();  // the client is gone
            return -1;
        }
        output_sent += int(n);
        total += n;
    }
    if (output_sent == output.size()) {
        output.clear();
        output_sent = 0;
    } else if (output_sent > 64 * 1024) {
        output.remove(0, output_sent);
        output_sent = 0;
    }
    return total;
}

void TcpStream::on_writable()
{
    const qint64 sent = send_pending();
    if (sent < 0)
        return;
    write_notifier->setEnabled(bytesToWrite() > 0);
    if (sent > 0)
        emit bytesWritten(sent);
}

void TcpStream::on_readable()
{
    const int before = input.size();
    while (input.size() < read_limit) {
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, size_t(qMin<qint64>(sizeof chunk, read_limit - input.size())), 0);
        if (n > 0) {
            input.append(chunk, int(n));
            continue;
        }
        if (n == 0) {
            input_ended = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            close();  // reset by the client: nothing can reach it any more
            return;
        }
        break;
    }
    // Full, or the client's stream has ended: no more reading (a notifier on a socket at its end
    // would fire forever).
    if (input_ended || input.size() >= read_limit)
        read_notifier->setEnabled(false);
    if (input.size() > before)
        emit readyRead();
    if (input_ended && fd >= 0)
        emit readChannelFinished();
}

void TcpStream::close()
{
    if (fd < 0)
        return;
    QIODevice::close();
    // Possibly called from one of their own signals: off now, gone later.
    for (QSocketNotifier *notifier : {read_notifier, write_notifier}) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    read_notifier = write_notifier = nullptr;
    ::close(fd);
    fd = -1;
    input.clear();
    output.clear();
    output_sent = 0;
    emit disconnected();
}

}  // namespace krelt::sim
