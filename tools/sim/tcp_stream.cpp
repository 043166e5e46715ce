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
    : QIODevice(parent), fd_(descriptor), read_limit_(read_limit)
{
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    const int on = 1;
    // Every write goes out at once: a paced character or a split piece must not wait for an ack.
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        peer_address_.setAddress(reinterpret_cast<const sockaddr *>(&address));
        peer_port_ = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port)
                                                   : ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    }
    read_notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    write_notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    write_notifier_->setEnabled(false);
    connect(read_notifier_, &QSocketNotifier::activated, this, &TcpStream::on_readable);
    connect(write_notifier_, &QSocketNotifier::activated, this, &TcpStream::on_writable);
    QIODevice::open(QIODevice::ReadWrite);
}

TcpStream::~TcpStream()
{
    if (fd_ >= 0) {
        delete read_notifier_;
        delete write_notifier_;
        ::close(fd_);
    }
}

qint64 TcpStream::bytesAvailable() const { return in_.size() + QIODevice::bytesAvailable(); }

qint64 TcpStream::bytesToWrite() const { return out_.size() - out_sent_; }

qint64 TcpStream::readData(char *data, qint64 size)
{
    const int n = int(qMin<qint64>(size, in_.size()));
    memcpy(data, in_.constData(), size_t(n));
    in_.remove(0, n);
    if (fd_ >= 0 && !input_ended_ && in_.size() < read_limit_)
        read_notifier_->setEnabled(true);
    return n;
}

qint64 TcpStream::writeData(const char *data, qint64 size)
{
    if (fd_ < 0)
        return -1;
    out_.append(data, int(size));
    if (!write_notifier_->isEnabled()) {
        // Straight to the system, so that a paced character leaves when it is due.
        if (send_pending() < 0)
            return -1;
        write_notifier_->setEnabled(bytesToWrite() > 0);
    }
    return size;
}

qint64 TcpStream::send_pending()
{
    qint64 total = 0;
    while (out_sent_ < out_.size()) {
        const ssize_t n = ::send(fd_, out_.constData() + out_sent_, size_t(out_.size() - out_sent_),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            close();  // the client is gone
            return -1;
        }
        out_sent_ += int(n);
        total += n;
    }
    if (out_sent_ == out_.size()) {
        out_.clear();
        out_sent_ = 0;
    } else if (out_sent_ > 64 * 1024) {
        out_.remove(0, out_sent_);
        out_sent_ = 0;
    }
    return total;
}

void TcpStream::on_writable()
{
    const qint64 sent = send_pending();
    if (sent < 0)
        return;
    write_notifier_->setEnabled(bytesToWrite() > 0);
    if (sent > 0)
        emit bytesWritten(sent);
}

void TcpStream::on_readable()
{
    const int before = in_.size();
    while (in_.size() < read_limit_) {
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, size_t(qMin<qint64>(sizeof chunk, read_limit_ - in_.size())), 0);
        if (n > 0) {
            in_.append(chunk, int(n));
            continue;
        }
        if (n == 0) {
            input_ended_ = true;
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
    if (input_ended_ || in_.size() >= read_limit_)
        read_notifier_->setEnabled(false);
    if (in_.size() > before)
        emit readyRead();
    if (input_ended_ && fd_ >= 0)
        emit readChannelFinished();
}

void TcpStream::close()
{
    if (fd_ < 0)
        return;
    QIODevice::close();
    // Possibly called from one of their own signals: off now, gone later.
    for (QSocketNotifier *notifier : {read_notifier_, write_notifier_}) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    read_notifier_ = write_notifier_ = nullptr;
    ::close(fd_);
    fd_ = -1;
    in_.clear();
    out_.clear();
    out_sent_ = 0;
    emit disconnected();
}

} // namespace krelt::sim
