// SPDX-License-Identifier: Apache-2.0
#include "tools/common/interrupt_signals.h"

#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krelt::tools {

namespace {

int signal_pipe[2] = {-1, -1};  // [0] read by the event loop, [1] written by the handler

void on_signal(int signal_number)
{
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    const ssize_t written = ::write(signal_pipe[1], &byte, 1);
    (void)written;  // a full pipe already holds a signal to take
}

}  // namespace

InterruptSignals::InterruptSignals(const QList<int> &signal_numbers) : handled(signal_numbers)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_pipe) != 0)
        return;
    notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &InterruptSignals::take_signal);
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : handled) {
        if (::sigaction(signal_number, &action, nullptr) != 0)
            notifier.reset();  // installed() says so
    }
}

InterruptSignals::~InterruptSignals()
{
    if (!notifier)
        return;
    for (const int signal_number : handled)
        std::signal(signal_number, SIG_DFL);
    notifier.reset();
    ::close(signal_pipe[0]);
    ::close(signal_pipe[1]);
    signal_pipe[0] = signal_pipe[1] = -1;
}

int InterruptSignals::descriptor() const
{
    return notifier ? signal_pipe[0] : -1;
}

bool InterruptSignals::pending() const
{
    pollfd watched{descriptor(), POLLIN, 0};
    return watched.fd >= 0 && ::poll(&watched, 1, 0) > 0;
}

void InterruptSignals::take_signal()
{
    unsigned char byte = 0;
    if (::read(signal_pipe[0], &byte, 1) == 1)
        emit interrupted(byte);
}

}  // namespace krelt::tools
