// SPDX-License-Identifier: Apache-2.0
#include "bench/latency/minimal_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace krelt::bench {

// shutdown() wakes every thread blocked on a descriptor; close() comes after the joins.
MinimalResponder::~MinimalResponder()
{
    stopping_ = true;
    if (listen_fd_ >= 0)
        ::shutdown(listen_fd_, SHUT_RDWR);
    // Once the acceptor has ended, nothing appends to clients_ or servers_ any more, so the loops
    // over them further down can run without the lock.
    if (acceptor_.joinable())
        acceptor_.join();
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (int fd : clients_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread &t : servers_)
        t.join();
    // The descriptors stay open until their threads have ended: a number closed earlier could be
    // given to another file while serve() still reads from it.
    for (int fd : clients_)
        ::close(fd);
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

bool MinimalResponder::start()
{
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the address is still 0, which has the kernel pick a free one; getsockname then
    // writes the chosen port back into the same structure.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(listen_fd_, 4) != 0
        || ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return false;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_clients(); });
    return true;
}

void MinimalResponder::accept_clients()
{
    while (!stopping_) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These errors concern one call or one connection, not the listening socket, so
            // accepting goes on.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;  // shut down
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> hold(lock_);
        // A connection accepted while the destructor is already running is closed here and gets no
        // thread.
        if (stopping_) {
            ::close(fd);
            return;
        }
        clients_.push_back(fd);
        servers_.emplace_back([this, fd] { serve(fd); });
    }
}

// One reply per end character received, until the client goes or the responder stops.
void MinimalResponder::serve(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        // Nothing is carried from one read to the next: a frame split over two reads is answered
        // when its 0x03 arrives, and a read holding three of them gets three replies.
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] != '\x03')
                continue;
            for (int done = 0; done < reply_.size();) {
                const ssize_t n = ::write(fd, reply_.constData() + done, size_t(reply_.size() - done));
                if (n < 0 && errno != EINTR)
                    return;
                // A short write moves on by what was taken: if 10 of 25 bytes went out, the next
                // call sends the other 15. An interrupted write adds 0 and is tried again.
                done += n > 0 ? int(n) : 0;
            }
        }
    }
}

}  // namespace krelt::bench
