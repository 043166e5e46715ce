// SPDX-License-Identifier: Apache-2.0
// One well-behaved client's latency against krelt-sim over loopback TCP: alone, then beside
// clients that send requests without end and never read a reply. Each exchange is a read of
// R100..R103 at station 1 on a bare socket (write the 16-byte frame, read the 25-byte reply),
// checked byte by byte.
//
// The client talks in turn, ten exchanges at a time, to two simulators alike but for the flood on
// one of them.
//
//   krelt-bench-fairness [N [CLIENTS [SECONDS]]]   (defaults: 4000 exchanges with each, 50 clients,
//                                                   1 s for the flood to fill every buffer first)
//
// Between the flood's start and the exchanges it also tells how busy the flood keeps the
// simulator: its CPU time over one second, after the first SECONDS.
//
// The last line is the measured client's p99 beside the flood against its p99 alone (limit 2).
#include "tests/support_common/rude_clients.h"
#include "tests/support_common/sim_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray request = "\x02"
                           "014604R0010074"
                           "\x03";
// R100..R103 = 1 2 3 0xFFFF; the sum check 5B worked by hand.
const QByteArray reply = "\x02"
                         "0146"
                         "0"
                         "000100020003FFFF"
                         "5B"
                         "\x03";
constexpr int hang_ms = 20000;

int connect_to(const krelt::test::SimProcess &sim)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(sim.port());
    ::inet_pton(AF_INET, sim.host().toLatin1().constData(), &address.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// One exchange; false when the reply is wrong or does not come within the hang bound.
bool exchange(int fd)
{
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return false;
    QByteArray got;
    while (got.size() < reply.size()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, hang_ms) <= 0)
            return false;
        char chunk[64];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        got.append(chunk, int(n));
    }
    return got == reply;
}

// One simulator and the measured client's connection to it, with the times of its exchanges.
struct Side
{
    krelt::test::SimProcess sim;
    int fd = -1;
    std::vector<double> ms;
    int wrong = 0;
};

double quantile(std::vector<double> sorted, double q)
{
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
}

void exchange_block(Side &side, int count)
{
    for (int i = 0; i < count; ++i) {
        QElapsedTimer one;
        one.start();
        side.wrong += !exchange(side.fd);
        side.ms.push_back(double(one.nsecsElapsed()) / 1e6);
    }
}

void print(const char *what, const Side &side)
{
    std::printf("%-36s p50 %8.3f ms  p99 %8.3f ms  max %8.3f ms  wrong %d\n", what, quantile(side.ms, 0.5),
                quantile(side.ms, 0.99), *std::max_element(side.ms.begin(), side.ms.end()), side.wrong);
}

// The share of `seconds` of wall time the process spends on the CPU.
double cpu_share(qint64 pid, double seconds)
{
    const double before = krelt::test::process_cpu_seconds(pid);
    QElapsedTimer wall;
    wall.start();
    QThread::msleep(ulong(seconds * 1000));
    return (krelt::test::process_cpu_seconds(pid) - before) / (double(wall.nsecsElapsed()) / 1e9);
}

bool start(Side &side, const QString &registers)
{
    if (!side.sim.start({"--load", registers})) {
        std::fprintf(stderr, "%s\n", side.sim.error_text());
        return false;
    }
    side.fd = connect_to(side.sim);
    if (side.fd < 0)
        std::fprintf(stderr, "cannot connect\n");
    return side.fd >= 0;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int exchanges = args.size() > 1 ? args[1].toInt() : 4000;
    const int clients = args.size() > 2 ? args[2].toInt() : 50;
    const double settle_s = args.size() > 3 ? args[3].toDouble() : 1.0;

    QTemporaryFile registers;
    if (!registers.open() || registers.write("1 R100 1 2 3 0xFFFF\n") < 0 || !registers.flush())
        return std::fprintf(stderr, "cannot write the load file\n"), 1;
    Side alone, beside;
    if (!start(alone, registers.fileName()) || !start(beside, registers.fileName()))
        return 1;
    krelt::test::RudeClients rude(beside.sim.host(), beside.sim.port(), clients, request);
    QString error;
    if (!rude.start(&error))
        return std::fprintf(stderr, "%s\n", qPrintable(error)), 1;
    QThread::msleep(ulong(settle_s * 1000));
    const double flood_cpu = cpu_share(beside.sim.process().processId(), 1.0);

    // Blocks of ten in turn, so that both simulators see the machine as busy as it is.
    for (int done = 0; done < exchanges; done += 10) {
        exchange_block(alone, 10);
        exchange_block(beside, 10);
    }
    print("alone", alone);
    const QByteArray label = "beside " + QByteArray::number(clients) + " clients that never read";
    print(label.constData(), beside);
    std::printf("simulator CPU over the second before, with only those clients connected: %.1f %%\n", flood_cpu * 100);
    rude.stop();
    std::printf("clients that never read still connected: %d of %d\n", rude.connected(), clients);
    if (alone.wrong || beside.wrong) {
        std::fprintf(stderr, "wrong or missing replies: %d alone, %d beside the flood\n", alone.wrong, beside.wrong);
        return 1;
    }
    std::printf("ratio p99 beside %d clients that never read / alone: %.2f (limit <= 2)\n", clients,
                quantile(beside.ms, 0.99) / quantile(alone.ms, 0.99));
    return 0;
}
