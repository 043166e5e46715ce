// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/link_connection.h"

#include <algorithm>
#include <cstdio>

namespace krelt::gateway {

namespace {

// open_failed() doubles the pause after each failed attempt: 250, 500, 1000, 2000, 4000, then 8000
// ms for as long as the outage lasts.
constexpr int first_reopen_delay_ms = 250;
constexpr int last_reopen_delay_ms = 8000;
// Armed by reopen() for Ethernet links only; a serial device reports at once whether it opened.
constexpr int tcp_connect_timeout_ms = 5000;

// A link without tcp must have serial set, as its settings are dereferenced without a check.
std::unique_ptr<tools::LinkBackend> make_backend(const tags::Link &link)
{
    if (link.tcp)
        return std::make_unique<tools::TcpBackend>(link.tcp->host, link.tcp->port);
    return std::make_unique<tools::SerialBackend>(tools::SerialSettings{
        link.serial->device, link.serial->baud, link.serial->data_bits, link.serial->parity, link.serial->stop_bits});
}

}  // namespace

// Wires the backend's signals and the two timers to the methods below but opens nothing yet:
// open() does that. The link is held by reference and has to outlive this object.
LinkConnection::LinkConnection(const tags::Link &link, CreateDrvlibFunction create_drvlib, QObject *parent)
    : QObject(parent),
      link(link),
      create_drvlib(create_drvlib),
      reopen_delay_ms(first_reopen_delay_ms)
{
    std::unique_ptr<tools::LinkBackend> backend = make_backend(link);
    // Taken before the move in the next line, which leaves backend null.
    const QString name = backend->name();
    driver_host = std::make_unique<tools::DriverHost>(std::move(backend), name);
    tools::LinkBackend *backend_of = driver_host->link();
    reopen_timer.setSingleShot(true);
    connect_timeout.setSingleShot(true);
    connect(&reopen_timer, &QTimer::timeout, this, &LinkConnection::reopen);
    // Ends an attempt that got neither a connection nor an error. It is closed first, so that the
    // next attempt starts from a closed link.
    connect(&connect_timeout, &QTimer::timeout, this, [this, backend_of] {
        if (!backend_of->is_up()) {
            backend_of->close();
            open_failed(QStringLiteral("no connection within %1 ms").arg(tcp_connect_timeout_ms));
        }
    });
    connect(backend_of, &tools::LinkBackend::opened, this, &LinkConnection::opened);
    connect(backend_of, &tools::LinkBackend::open_failed, this, [this](const QString &why) {
        // A TCP attempt's error; a serial line says it at once.
        if (!up && !reopen_timer.isActive()) {
            // Otherwise the timeout would report the same attempt as failed a second time and
            // double the pause again.
            connect_timeout.stop();
            open_failed(why);
        }
    });
    connect(backend_of, &tools::LinkBackend::state_changed, this, &LinkConnection::check);
}

void LinkConnection::say(const QString &line) const
{
    std::fprintf(stderr, "krelt-gateway: link %s: %s\n", link.name.toLocal8Bit().constData(),
                 line.toLocal8Bit().constData());
    std::fflush(stderr);
}

void LinkConnection::open()
{
    reopen();
}

// Makes one attempt, and returns before its outcome is known for a TCP link. The outcome arrives
// in opened() or open_failed(), and the latter starts the timer that leads back here.
void LinkConnection::reopen()
{
    if (stopping)
        return;
    tools::LinkBackend &backend = *driver_host->link();
    // The link's settings go in before the driver exists: it copies them in create_drvlib.
    DrvBase &settings = backend.settings();
    settings.reply_timeout_ms = link.timeout_ms;
    settings.retry_count = 0;  // reads are tried again by the poll, writes never
    settings.send_delay_ms = link.delay_ms;
    if (backend.ethernet())
        connect_timeout.start(tcp_connect_timeout_ms);
    backend.open();
}

void LinkConnection::opened()
{
    connect_timeout.stop();
    if (up || stopping || !driver_host->link()->is_up())
        return;
    // The driver is made at the first successful opening and kept through later outages; only
    // stop() drops it.
    if (!driver_host->has_driver()) {
        QStringList units;
        for (const tags::Station &station : link.stations)
            units << station.name;
        switch (driver_host->make_driver(create_drvlib, link.name, units)) {
        case tools::DriverHost::Made::Driver: break;
        case tools::DriverHost::Made::Refused: return;  // the plug-in has said why
        case tools::DriverHost::Made::NoSignals:
            say(QStringLiteral("the plug-in does not offer the driver's signals"));
            return;
        }
    }
    up = true;
    // Ends the outage: the next one is logged again and starts with the short pause.
    said_down = false;
    reopen_delay_ms = first_reopen_delay_ms;
    // Read before ever_up is set below, so the first connection is not announced as a return.
    const bool again = ever_up;
    if (again)
        say(QStringLiteral("%1 is back").arg(driver_host->link_name()));
    ever_up = true;
    emit came_up(again);
}

// Every failed attempt and every drop comes through here, which makes it the one place that
// schedules the next attempt. said_down keeps the log to one line per outage, while failed() is
// emitted each time.
void LinkConnection::open_failed(const QString &why)
{
    if (stopping)
        return;
    const bool first = !said_down;
    if (first) {
        say(QStringLiteral("%1: %2; trying again, after a pause from %3 ms up to %4 s")
                .arg(driver_host->link_name(), why)
                .arg(first_reopen_delay_ms)
                .arg(last_reopen_delay_ms / 1000));
        said_down = true;
    }
    emit failed(why, first);
    reopen_timer.start(reopen_delay_ms);
    // Doubled after the timer has started, so the first pause is 250 ms; after 8000 the minimum
    // holds it there.
    reopen_delay_ms = std::min(reopen_delay_ms * 2, last_reopen_delay_ms);
}

// Reached from the backend's state changes and from LinkWorker after an answer, so it may run
// twice for one drop; the second call finds up false and returns.
void LinkConnection::check()
{
    tools::LinkBackend &backend = *driver_host->link();
    if (!up || stopping || backend.is_up())
        return;
    // Cleared before the signal and before close(), so that a state change raised by either does
    // not report the drop again.
    up = false;
    emit dropped();
    // The error text is fetched before close(), while it still belongs to the drop.
    const QString why = backend.ethernet() ? QStringLiteral("the connection closed (%1)").arg(backend.error_text())
                                           : QStringLiteral("the device went away (%1)").arg(backend.error_text());
    backend.close();
    open_failed(why);
}

void LinkConnection::stop()
{
    // Set first: opened(), open_failed(), check() and reopen() return on it, so nothing that
    // happens during the teardown starts a new attempt.
    stopping = true;
    reopen_timer.stop();
    connect_timeout.stop();
    driver_host->drop_driver();  // in its own thread, and before its link
    driver_host->link()->close();
}

}  // namespace krelt::gateway
