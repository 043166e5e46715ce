// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/host_session.h"

#include "tools/cli/host_capture.h"
#include "tools/cli/link_setup.h"
#include "tools/cli/terminal_output.h"
#include "tools/common/driver_signals.h"
#include "tools/common/plugin_loader.h"

#include <QCoreApplication>

namespace krelt::cli {

HostSession::HostSession(const Options &options, const krelt::tools::InterruptSignals *interrupts)
    : options(options),
      interrupts(interrupts),
      link_name(options.link_name()),
      units(options.units)
{
    no_answer_timer.setSingleShot(true);
    connect(&no_answer_timer, &QTimer::timeout, this, &HostSession::on_no_answer);
}

HostSession::~HostSession() = default;

bool HostSession::open(QString *error)
{
    QString plugin_path;
    const CreateDrvlibFunction create_drvlib =
        tools::load_driver_factory(options.plugin, &plugin_path, error, QStringLiteral("krelt"));
    if (!create_drvlib)
        return false;

    // The link is created, configured and opened, and its settings filled in,
    // before the driver is created: the driver copies them in create_drvlib.
    switch (options.link) {
    case LinkKind::Tcp:
        ethernet = std::make_unique<DrvEthernet>();
        if (!connect_tcp(*ethernet, options, tcp_connect_timeout_ms, interrupts, &connect_interrupted, error))
            return false;
        apply_driver_settings(*ethernet, options);
        break;
    case LinkKind::Serial:
        serial = std::make_unique<DrvSerial>();
        if (!open_serial(*serial, options, error))
            return false;
        apply_driver_settings(*serial, options);
        break;
    case LinkKind::Offline:
    case LinkKind::None: break;
    }
    driver.reset(create_drvlib(QLatin1String(driver_name), serial.get(), ethernet.get()));
    if (!driver) {  // the plug-in has said why on standard error
        *error = QStringLiteral("the driver plug-in %1 refused to create a driver").arg(plugin_path);
        return false;
    }
    driver->listed_units = &units;
    // A signal then ends a request under way at its next wait, not after all its attempts.
    if (interrupts && interrupts->installed())
        driver->setProperty("stop_descriptor", interrupts->descriptor());

    const bool connected = krelt::tools::connect_host_to_driver(this, driver.get());
    if (!connected) {
        *error = QStringLiteral("the plug-in %1 does not offer the driver signals").arg(plugin_path);
        return false;
    }
    return true;
}

int HostSession::driver_count(const char *name) const
{
    return driver ? driver->property(name).toInt() : 0;
}

bool HostSession::link_up() const
{
    if (ethernet)
        return ethernet->state() == QAbstractSocket::ConnectedState;
    if (serial)
        return serial->isOpen() && serial->error() != QSerialPort::ResourceError;
    return true;
}

QString HostSession::link_down_text() const
{
    if (ethernet) {
        if (ethernet->error() == QAbstractSocket::RemoteHostClosedError)
            return QStringLiteral("%1 closed the connection").arg(link_name);
        if (ethernet->error() == QAbstractSocket::UnknownSocketError)
            return QStringLiteral("the connection to %1 is closed").arg(link_name);
        return QStringLiteral("the connection to %1 is lost: %2").arg(link_name, ethernet->errorString());
    }
    if (serial)
        return QStringLiteral("the serial line %1 went away: %2").arg(link_name, serial->errorString());
    return QString();
}

bool HostSession::restore_link(QString *error)
{
    // The same link object: the driver keeps its pointer to it.
    if (ethernet) {
        ethernet->abort();
        // Short: the poll that waits for it is due again at its interval.
        return connect_tcp(*ethernet, options, qBound(500, options.interval_ms, tcp_connect_timeout_ms), interrupts,
                           &connect_interrupted, error);
    }
    if (serial) {
        serial->close();
        serial->clearError();
        return open_serial(*serial, options, error);
    }
    return true;
}

int HostSession::no_answer_ms() const
{
    // Far beyond what the driver may take: every attempt's delay and timeout, plus slack.
    return 10000 + options.attempts() * (options.delay_ms + options.timeout_ms + 100);
}

void HostSession::send(const Command &command, AnswerHandler handler)
{
    const Area &area = command.areas.first();
    const int station = options.station_of(command);
    pending = std::move(handler);
    pending_text = command.text;
    if (!link_up()) {  // nothing goes to a closed link: the answer says so, from the event loop
        QMetaObject::invokeMethod(
            this, [this] { answer_unsent(QStringLiteral("the link is closed: %1").arg(link_down_text())); },
            Qt::QueuedConnection);
        return;
    }
    no_answer_timer.start(no_answer_ms());
    request_clock.start();
    switch (command.kind) {
    case CommandKind::Read:
        emit request_read(options.unit, link_name, station, area.prefix, area.addr, area.len(), area.data_bits(),
                          area.type_count());
        break;
    case CommandKind::Write:
        emit request_write(options.unit, link_name, station, area.prefix, area.addr, command.data, area.len(),
                           area.data_bits(), area.type_count());
        break;
    case CommandKind::Mix: {
        QList<DataElementGroup> groups;
        for (const Area &each : command.areas)
            groups << each.group();
        emit request_mixed(options.unit, link_name, station, groups);
        break;
    }
    }
}

void HostSession::forget_answer()
{
    pending = nullptr;
    no_answer_timer.stop();
}

void HostSession::on_response(QString answered_unit, QString answered_link, QByteArray ba, int status)
{
    Q_UNUSED(answered_unit);
    Q_UNUSED(answered_link);
    if (!pending)
        return;  // one request, one answer: anything more is not ours
    no_answer_timer.stop();
    if (interrupts && interrupts->pending()) {
        // A signal ended the request: its answer says nothing of the PLC, and the run ends
        // as soon as the event loop takes the signal.
        pending = nullptr;
        return;
    }
    Answer answer;
    answer.status = status;
    answer.data = ba;
    answer.latency_ms = request_clock.nsecsElapsed() / 1e6;
    // A failure on a link that closed meanwhile is the link's doing, not a silent PLC's.
    if (status != 0 && !link_up())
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
        QStringLiteral("krelt: %1: the driver gave no answer within %2 ms\n").arg(pending_text).arg(no_answer_ms()));
    QCoreApplication::exit(ExitNoAnswer);
}

}  // namespace krelt::cli
