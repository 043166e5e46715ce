// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/link_setup.h"

#include "tools/common/serial_line.h"

#include <QEventLoop>
#include <QTimer>

namespace krelt::cli {

namespace {

// Brings up a TCP or serial link and turns a failure into one message for the user, and copies the
// timing options into the driver's settings. For TCP, the attempt is started first, then a local
// event loop waits until the connection, an error, the deadline or a signal ends it. The outcome
// decides whether the socket is aborted and which message is written.
enum class ConnectEnd { Connected, Failed, TimedOut, Interrupted };

ConnectEnd wait_for_connection(DrvEthernet &link, int timeout_ms, const krelt::tools::InterruptSignals *interrupts)
{
    if (link.state() == QAbstractSocket::ConnectedState)
        return ConnectEnd::Connected;
    // An attempt that has already failed may send no further signal, and the loop below would then
    // run until the deadline.
    if (link.state() == QAbstractSocket::UnconnectedState)
        return ConnectEnd::Failed;
    // The deadline only quits the loop, so this initial value is what a timeout returns; the other
    // endings overwrite it.
    ConnectEnd end = ConnectEnd::TimedOut;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // With the loop as context object, Qt drops these connections when it is destroyed, so no
    // lambda can run later and write to the locals it captured by reference.
    QObject::connect(&link, &QAbstractSocket::connected, &loop, [&] {
        end = ConnectEnd::Connected;
        loop.quit();
    });
    QObject::connect(&link, &QAbstractSocket::errorOccurred, &loop, [&] {
        end = ConnectEnd::Failed;
        loop.quit();
    });
    if (interrupts)
        QObject::connect(interrupts, &krelt::tools::InterruptSignals::interrupted, &loop, [&] {
            end = ConnectEnd::Interrupted;
            loop.quit();
        });
    deadline.start(timeout_ms);
    loop.exec();
    return end;
}

}  // namespace

bool connect_tcp(DrvEthernet &link, const Options &options, int timeout_ms,
                 const krelt::tools::InterruptSignals *interrupts, bool *interrupted, QString *error)
{
    link.connectToHost(options.tcp_host, options.tcp_port);
    const ConnectEnd end = wait_for_connection(link, timeout_ms, interrupts);
    if (end == ConnectEnd::Connected)
        return true;
    *interrupted = end == ConnectEnd::Interrupted;
    // After a timeout or a signal the attempt is still pending and has to be dropped; a failed one
    // has ended by itself.
    if (end != ConnectEnd::Failed)
        link.abort();
    if (end == ConnectEnd::Interrupted) {
        *error = QStringLiteral("interrupted while connecting to %1").arg(options.link_name());
        return false;
    }
    if (end == ConnectEnd::TimedOut) {
        *error =
            QStringLiteral("cannot connect to %1: no connection within %2 ms").arg(options.link_name()).arg(timeout_ms);
        return false;
    }
    const QString peer = options.link_name();
    switch (link.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        *error = QStringLiteral("cannot connect to %1: connection refused (is the PLC or krelt-sim listening there?)")
                     .arg(peer);
        break;
    case QAbstractSocket::HostNotFoundError:
        *error = QStringLiteral("cannot connect to %1: host %2 not found").arg(peer, options.tcp_host);
        break;
    default: *error = QStringLiteral("cannot connect to %1: %2").arg(peer, link.errorString()); break;
    }
    return false;
}

bool open_serial(krelt::tools::SerialBackend &link, QString *error)
{
    link.open();
    if (link.is_up())
        return true;
    // Two kinds of failure are told apart: line settings that were refused, which the message then
    // spells out, and a device that could not be opened.
    const krelt::tools::SerialSettings &settings = link.line_settings();
    *error = link.line_refused()
                 ? QStringLiteral("cannot set the line of %1 to %2: %3")
                       .arg(settings.device, krelt::tools::settings_text(settings), link.failure_reason())
                 : QStringLiteral("cannot open %1: %2").arg(settings.device, link.failure_reason());
    return false;
}

void apply_driver_settings(DrvBase &settings, const Options &options)
{
    settings.reply_timeout_ms = options.timeout_ms;
    settings.retry_count = options.retries;
    settings.send_delay_ms = options.delay_ms;
}

}  // namespace krelt::cli
