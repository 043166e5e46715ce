// SPDX-License-Identifier: Apache-2.0
// Clients that flood a TCP server with one request over and over and never read a reply: each on
// its own connection, all written by one thread that sends whenever a connection takes more, so
// that they cost the test little once the server stops taking their bytes.
//
//   RudeClients rude(sim.host(), sim.port(), 50, request);
//   QVERIFY2(rude.start(&error), qPrintable(error));
//   ...                       // measure someone else meanwhile
//   rude.stop();              // no more sending; the connections stay open
//   QCOMPARE(rude.connected(), 50);
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>
#include <vector>

namespace krelt::test {

class RudeClients
{
public:
    // Each client sends `request` up to `limit` times (0: without end).
    RudeClients(const QString &host, quint16 port, int count, const QByteArray &request, qint64 limit = 0);
    RudeClients(const RudeClients &) = delete;
    RudeClients &operator=(const RudeClients &) = delete;
    ~RudeClients();

    // Before start(): each client's receive buffer, in place of the system's default; a small one
    // makes their replies back up sooner, so that a test spends less on the flood.
    void set_receive_buffer(int bytes) { receive_buffer = bytes; }
    // Connects them all and starts the flood; false with a reason when a connection fails.
    bool start(QString *error);
    // Ends the flood (the connections stay open until destruction).
    void stop();

    // Connections the server has neither closed nor reset.
    int connected() const;
    // Requests the system took from client `index` (read after stop(); a request cut short by
    // stop() is not counted).
    qint64 requests_sent(int index) const;
    // Bytes client `index` sent that the server has not read yet, still in the system's buffers on
    // either side (from /proc/net/tcp); -1 when they cannot be found there.
    qint64 unread_bytes(int index) const;
    // The socket of client `index`, blocking, for a test that reads its replies after stop().
    int descriptor(int index) const;

private:
    void flood();

    QString host;
    quint16 port;
    int count;
    QByteArray burst;  // the request, repeated: what one send offers
    int request_size;
    qint64 limit_bytes;      // 0: no limit
    int receive_buffer = 0;  // 0: the system's default
    std::vector<int> fds;
    std::vector<qint64> sent;  // bytes, each a multiple of request_size once a burst is whole
    std::vector<int> partial;  // bytes of a burst a short send left behind
    std::atomic<bool> flooding{false};
    std::thread writer;
};

// Seconds of CPU (user and system) the process `pid` has used so far, from /proc/PID/stat; -1 when
// it cannot be read.
double process_cpu_seconds(qint64 pid);

}  // namespace krelt::test
