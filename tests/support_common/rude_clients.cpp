// SPDX-License-Identifier: Apache-2.0
#include "tests/support_common/rude_clients.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krelt::test {

namespace {

constexpr int requests_per_burst = 64;

int connect_blocking(const QString &host, quint16 port, int receive_buffer)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr) != 1)
        return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receive_buffer > 0)  // before connecting: it sets the window offered
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

RudeClients::RudeClients(const QString &host, quint16 port, int count, const QByteArray &request, qint64 limit)
    : host(host),
      port(port),
      count(count),
      burst(request.repeated(requests_per_burst)),
      request_size(int(request.size())),
      limit_bytes(limit * request.size())
{}

RudeClients::~RudeClients()
{
    stop();
    for (const int fd : fds)
        ::close(fd);
}

bool RudeClients::start(QString *error)
{
    for (int i = 0; i < count; ++i) {
        const int fd = connect_blocking(host, port, receive_buffer);
        if (fd < 0) {
            *error = QStringLiteral("rude client %1 cannot connect to %2:%3: %4")
                         .arg(i)
                         .arg(host)
                         .arg(port)
                         .arg(QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
        fds.push_back(fd);
    }
    sent.assign(fds.size(), 0);
    partial.assign(fds.size(), 0);
    flooding = true;
    writer = std::thread([this] { flood(); });
    return true;
}

void RudeClients::stop()
{
    flooding = false;
    if (writer.joinable())
        writer.join();
}

// Sends whenever a connection takes more; a connection that fails is left alone from then on.
void RudeClients::flood()
{
    std::vector<pollfd> watched;
    for (const int fd : fds)
        watched.push_back(pollfd{fd, POLLOUT, 0});
    while (flooding) {
        if (::poll(watched.data(), nfds_t(watched.size()), 20) <= 0)
            continue;
        for (size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].fd < 0 || !(watched[i].revents & (POLLOUT | POLLERR | POLLHUP)))
                continue;
            qint64 offer = burst.size() - partial[i];
            if (limit_bytes > 0)
                offer = qMin(offer, limit_bytes - sent[i]);
            if (offer == 0) {
                watched[i].fd = -1;  // all sent
                continue;
            }
            const ssize_t n =
                ::send(watched[i].fd, burst.constData() + partial[i], size_t(offer), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent[i] += n;
                partial[i] = int((partial[i] + n) % burst.size());
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                watched[i].fd = -1;
            }
        }
    }
}

int RudeClients::connected() const
{
    int open = 0;
    for (const int fd : fds) {
        pollfd p{fd, POLLRDHUP, 0};
        const bool ended = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
        open += !ended;
    }
    return open;
}

qint64 RudeClients::requests_sent(int index) const
{
    return sent[size_t(index)] / request_size;
}

int RudeClients::descriptor(int index) const
{
    return fds[size_t(index)];
}

namespace {

// The port of an address of /proc/net/tcp, "0100007F:1F90".
int port_of(const QByteArray &address)
{
    return address.mid(address.indexOf(':') + 1).toInt(nullptr, 16);
}

}  // namespace

// The client's unsent and unacknowledged bytes, and what the server's side holds unread.
// The kernel lists /proc/net/tcp a piece per read, so a line can be missed while other sockets
// come and go (other tests on a busy machine): the table is read again until both ends are in it.
qint64 RudeClients::unread_bytes(int index) const
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(fds[size_t(index)], reinterpret_cast<sockaddr *>(&local), &length) != 0)
        return -1;
    const int client_port = ntohs(local.sin_port);
    for (int reading = 0; reading < 20; ++reading) {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return -1;
        qint64 unread = 0;
        int found = 0;
        table.readLine();  // the heading
        for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 5)
                continue;
            const int from = port_of(fields[1]), to = port_of(fields[2]);
            const QList<QByteArray> queues = fields[4].split(':');  // tx_queue:rx_queue
            if (from == client_port && to == port) {
                unread += queues[0].toLongLong(nullptr, 16);
                ++found;
            } else if (from == port && to == client_port) {
                unread += queues[1].toLongLong(nullptr, 16);
                ++found;
            }
        }
        if (found == 2)
            return unread;
    }
    return -1;
}

double process_cpu_seconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The command name (field 2) may hold spaces and parentheses: count fields after its last ')'.
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    // Fields 14 and 15 of the whole line (utime, stime) are 11 and 12 here, counted from field 3.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(ticks);
}

}  // namespace krelt::test
