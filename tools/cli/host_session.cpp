// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/host_session.h"

#include "tools/cli/host_capture.h"
#include "tools/cli/link_setup.h"
#include "tools/cli/terminal_output.h"
#include "tools/common/plugin_loader.h"

#include <QCoreApplication>

namespace krelt::cli {

using krelt::tools::DriverRequest;

namespace {

std::unique_ptr<krelt::tools::LinkBackend> backend_of(const Options &options)
{
    switch (options.link) {
    case LinkKind::Tcp: return std::make_unique<krelt::tools::TcpBackend>(options.tcp_host, options.tcp_port);
    case LinkKind::Serial: return std::make_unique<krelt::tools::SerialBackend>(options.serial_settings);
    case LinkKind::Offline:
    case LinkKind::None: break;
    }
    return nullptr;
}

}  // namespace

HostSession::HostSession(const Options &options, const krelt::tools::InterruptSignals *interrupts)
    : options(options),
      interrupts(interrupts),
      host(std::make_unique<krelt::tools::DriverHost>(backend_of(options), options.link_name()))
{
    host->set_watchdog(no_answer_ms(), [this] { on_no_answer(); });
}

HostSession::~HostSession() = default;

bool HostSession::open(QString *error)
{
    QString plugin_path;
    const CreateDrvlibFunction create_drvlib =
        tools::load_driver_factory(options.plugin, &plugin_path, error, QStringLiteral("krelt"));
    if (!create_drvlib)
        return false;

    // The link is opened and its settings filled in before the driver is created: the driver
    // copies them in create_drvlib.
    if (krelt::tools::LinkBackend *link = host->link()) {
        if (DrvEthernet *socket = link->ethernet()) {
            if (!connect_tcp(*socket, options, tcp_connect_timeout_ms, interrupts, &connect_interrupted, error))
                return false;
        } else if (!open_serial(static_cast<krelt::tools::SerialBackend &>(*link), error)) {
            return false;
        }
        apply_driver_settings(link->settings(), options);
    }
    switch (host->make_driver(create_drvlib, QLatin1String(driver_name), options.units)) {
    case krelt::tools::DriverHost::Made::Driver: break;
    case krelt::tools::DriverHost::Made::Refused:  // the plug-in has said why on standard error
        *error = QStringLiteral("the driver plug-in %1 refused to create a driver").arg(plugin_path);
        return false;
    case krelt::tools::DriverHost::Made::NoSignals:
        *error = QStringLiteral("the plug-in %1 does not offer the driver signals").arg(plugin_path);
        return false;
    }
    // A signal then ends a request under way at its next wait, not after all its attempts.
    if (interrupts && interrupts->installed())
        host->driver_object()->setProperty("stop_descriptor", interrupts->descriptor());
    return true;
}

int HostSession::driver_count(const char *name) const
{
    return host->driver_count(name);
}

bool HostSession::link_up() const
{
    return host->link_up();
}

QString HostSession::link_down_text() const
{
    const QString link_name = host->link_name();
    krelt::tools::LinkBackend *link = host->link();
    if (!link)
        return QString();
    if (DrvEthernet *ethernet = link->ethernet()) {
        if (ethernet->error() == QAbstractSocket::RemoteHostClosedError)
            return QStringLiteral("%1 closed the connection").arg(link_name);
        if (ethernet->error() == QAbstractSocket::UnknownSocketError)
            return QStringLiteral("the connection to %1 is closed").arg(link_name);
        return QStringLiteral("the connection to %1 is lost: %2").arg(link_name, ethernet->errorString());
    }
    return QStringLiteral("the serial line %1 went away: %2").arg(link_name, link->error_text());
}

bool HostSession::restore_link(QString *error)
{
    // The same link object: the driver keeps its pointer to it.
    krelt::tools::LinkBackend *link = host->link();
    if (!link)
        return true;
    if (DrvEthernet *ethernet = link->ethernet()) {
        ethernet->abort();
        // Short: the poll that waits for it is due again at its interval.
        return connect_tcp(*ethernet, options, qBound(500, options.interval_ms, tcp_connect_timeout_ms), interrupts,
                           &connect_interrupted, error);
    }
    return open_serial(static_cast<krelt::tools::SerialBackend &>(*link), error);
}

int HostSession::no_answer_ms() const
{
    // Far beyond what the driver may take: every attempt's delay and timeout, plus slack.
    return 10000 + options.attempts() * (options.delay_ms + options.timeout_ms + 100);
}

void HostSession::send(const Command &command, AnswerHandler handler)
{
    const Area &area = command.areas.first();
    DriverRequest request;
    request.unit = options.unit;
    request.station = options.station_of(command);
    request.type = area.prefix;
    request.addr = area.addr;
    request.len = area.len();
    request.data_bits = area.data_bits();
    request.type_count = area.type_count();
    switch (command.kind) {
    case CommandKind::Read: request.kind = DriverRequest::Kind::Read; break;
    case CommandKind::Write:
        request.kind = DriverRequest::Kind::Write;
        request.data = command.data;
        break;
    case CommandKind::Mix:
        request.kind = DriverRequest::Kind::Mixed;
        for (const Area &each : command.areas)
            request.groups << each.group();
        break;
    }
    send(
        request, [text = command.text] { return text; }, std::move(handler));
}

void HostSession::send(const DriverRequest &request, std::function<QString()> name, AnswerHandler handler)
{
    pending = std::move(handler);
    pending_name = std::move(name);
    if (!link_up()) {  // nothing goes to a closed link: the answer says so, from the event loop
        QMetaObject::invokeMethod(
            this, [this] { answer_unsent(QStringLiteral("the link is closed: %1").arg(link_down_text())); },
            Qt::QueuedConnection);
        return;
    }
    DriverRequest sent = request;
    if (sent.unit.isEmpty())
        sent.unit = options.unit;
    host->send(sent, [this](const krelt::tools::DriverAnswer &answer) { answered(answer); });
}

void HostSession::forget_answer()
{
    pending = nullptr;
    host->forget();
}

void HostSession::answered(const krelt::tools::DriverAnswer &driver_answer)
{
    if (!pending)
        return;  // one request, one answer: anything more is not ours
    if (interrupts && interrupts->pending()) {
        // A signal ended the request: its answer says nothing of the PLC, and the run ends
        // as soon as the event loop takes the signal.
        pending = nullptr;
        return;
    }
    Answer answer;
    answer.status = driver_answer.status;
    answer.data = driver_answer.data;
    answer.latency_ms = driver_answer.latency_ms;
    // A failure on a link that closed meanwhile is the link's doing, not a silent PLC's.
    if (answer.status != 0 && !link_up())
        answer.link_lost = QStringLiteral("the link closed during the request: %1").arg(link_down_text());
    const AnswerHandler handler = std::move(pending);
    pending = nullptr;
    handler(answer);
}

void HostSession::answer_unsent(const QString &problem)
{
    if (!pending)
        return;
    Answer answer;
    answer.link_problem = problem;
    const AnswerHandler handler = std::move(pending);
    pending = nullptr;
    handler(answer);
}

void HostSession::on_no_answer()
{
    if (!pending)
        return;
    pending = nullptr;
    print_error(
        QStringLiteral("krelt: %1: the driver gave no answer within %2 ms\n").arg(pending_name()).arg(no_answer_ms()));
    QCoreApplication::exit(ExitNoAnswer);
}

}  // namespace krelt::cli
