// SPDX-License-Identifier: Apache-2.0
// A PLC stand-in that does as little as a responder can: on loopback TCP it
// answers every request frame it receives (the bytes up to an end character
// 0x03) with one fixed reply. Each connection is served by a thread of its own
// in blocking reads and writes on plain POSIX calls, so a request costs it one
// wake-up, one read and one write: what a client measures against it is the
// client's own cost and the kernel's, not a simulator's.
#pragma once

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace krelt::bench {

class MinimalResponder
{
public:
    explicit MinimalResponder(QByteArray reply) : reply_(std::move(reply)) {}
    ~MinimalResponder();
    MinimalResponder(const MinimalResponder &) = delete;
    MinimalResponder &operator=(const MinimalResponder &) = delete;

    // Listens on 127.0.0.1 at a free port and starts accepting; false when it cannot listen.
    bool start();
    quint16 port() const { return port_; }

private:
    void accept_clients();
    void serve(int fd);

    const QByteArray reply_;
    int listen_fd_ = -1;
    quint16 port_ = 0;
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<int> clients_;
    std::vector<std::thread> servers_;
    std::atomic<bool> stopping_{false};
};

}  // namespace krelt::bench
