#include "tools/cli/host_session.h"

#include "tools/cli/link_setup.h"
#include "tools/cli/plugin_loader.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>

namespace krelt_cli {

namespace {

void print_out(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void print_error(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

QString json_line(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

} // namespace

HostSession::HostSession(const Options &options) : options(options), link_name(options.link_name()), units(options.units)
{
    no_answer_timer.setSingleShot(true);
    connect(&no_answer_timer, &QTimer::timeout, this, &HostSession::on_no_answer);
}

HostSession::~HostSession() = default;

bool HostSession::open(QString *error)
{
    QString plugin_path;
    const CreateDrvlibFunction create_drvlib = load_driver_factory(options.plugin, &plugin_path, error);
    if (!create_drvlib)
        return false;

    // The link is created, configured and opened, and its settings filled in,
    // before the driver is created: the driver copies them in create_drvlib.
    switch (options.link) {
    case LinkKind::Tcp:
        ethernet = std::make_unique<DrvEthernet>();
        if (!connect_tcp(*ethernet, options, error))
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
    case LinkKind::None:
        break;
    }
    driver.reset(create_drvlib(QStringLiteral("krelt"), serial.get(), ethernet.get()));
    driver->listed_units = &units;

    // By signature text: the driver's own declarations are the ones it serves.
    // The answer is queued: the driver still holds its mutex while it emits,
    // and the next request goes out from the answer handler.
    const bool connected =
        connect(this, SIGNAL(request_read(QString,QString,int,QString,int,int,int,int)), driver.get(),
                SIGNAL(SigGetValuesByteArray(QString,QString,int,QString,int,int,int,int)))
        && connect(this, SIGNAL(request_write(QString,QString,int,QString,int,QByteArray,int,int,int)), driver.get(),
                   SIGNAL(SigSetValuesByteArray(QString,QString,int,QString,int,QByteArray,int,int,int)))
        && connect(this, SIGNAL(request_mixed(QString,QString,int,QList<DataElementGroup>)), driver.get(),
                   SIGNAL(SigGetValuesByteArrayMix(QString,QString,int,QList<DataElementGroup>)))
        && connect(driver.get(), SIGNAL(SigResponse(QString,QString,QByteArray,int)), this,
                   SLOT(on_response(QString,QString,QByteArray,int)), Qt::QueuedConnection);
    if (!connected) {
        *error = QStringLiteral("the plug-in %1 does not offer the driver signals").arg(plugin_path);
        return false;
    }
    return true;
}

void HostSession::start()
{
    command_index = 0;
    polls_done = 0;
    send_request();
}

int HostSession::no_answer_ms() const
{
    // Far beyond what the driver may take: every attempt's delay and timeout, plus slack.
    return 10000 + options.attempts() * (options.delay_ms + options.timeout_ms + 100);
}

void HostSession::send_request()
{
    const Command &command = options.commands.at(command_index);
    const Area &area = command.areas.first();
    awaiting_answer = true;
    no_answer_timer.start(no_answer_ms());
    request_clock.start();
    if (polls_done == 0)
        poll_clock.start();
    switch (command.kind) {
    case CommandKind::Read:
        emit request_read(options.unit, link_name, options.station, area.prefix, area.addr, area.len(),
                          area.data_bits(), area.type_count());
        break;
    case CommandKind::Write:
        emit request_write(options.unit, link_name, options.station, area.prefix, area.addr, command.data,
                           area.len(), area.data_bits(), area.type_count());
        break;
    case CommandKind::Mix: {
        QList<DataElementGroup> groups;
        for (const Area &each : command.areas)
            groups << each.group();
        emit request_mixed(options.unit, link_name, options.station, groups);
        break;
    }
    }
}

void HostSession::on_response(QString answered_unit, QString answered_link, QByteArray ba, int status)
{
    Q_UNUSED(answered_unit);
    Q_UNUSED(answered_link);
    if (!awaiting_answer)
        return;  // one request, one answer: anything more is not ours
    awaiting_answer = false;
    no_answer_timer.stop();
    Answer answer;
    answer.status = status;
    answer.data = ba;
    answer.latency_ms = request_clock.nsecsElapsed() / 1e6;
    if (options.repeat > 0)
        take_poll(answer);
    else
        take_answer(answer);
}

void HostSession::take_answer(const Answer &answer)
{
    const Command &command = options.commands.at(command_index);
    const QString problem = answer_problem(command, answer, options);
    if (options.json) {
        print_out(json_line(answer_json(command, answer, options)));
    } else {
        if (options.commands.size() > 1)
            print_out(QStringLiteral("> %1\n").arg(command.text));
        if (problem.isEmpty())
            print_out(answer_table(command, answer));
    }
    if (!problem.isEmpty()) {
        if (!options.json)
            print_error(QStringLiteral("krelt: %1: %2\n").arg(command.text, problem_with_status(problem, answer.status)));
        finish(ExitRequestFailed);
        return;
    }
    if (++command_index < options.commands.size())
        QMetaObject::invokeMethod(this, "send_request", Qt::QueuedConnection);
    else
        finish(ExitOk);
}

void HostSession::take_poll(const Answer &answer)
{
    const Command &command = options.commands.first();
    ++polls_done;
    const QString problem = answer_problem(command, answer, options);
    summary.add(answer.status, problem, answer.latency_ms);
    if (options.json) {
        QJsonObject object = answer_json(command, answer, options);
        object.insert(QStringLiteral("poll"), polls_done);
        print_out(json_line(object));
    } else {
        print_out(poll_line(polls_done, command, answer, options) + QLatin1Char('\n'));
    }
    if (polls_done < options.repeat) {
        // Polls start every interval; one that ran longer is followed at once.
        const qint64 next_start = qint64(polls_done) * options.interval_ms;
        QTimer::singleShot(int(qMax<qint64>(0, next_start - poll_clock.elapsed())), this, &HostSession::send_request);
        return;
    }
    if (options.json)
        print_out(json_line(QJsonObject{{QStringLiteral("summary"), summary.json()}}));
    else
        print_out(summary.text());
    finish(summary.failures() ? ExitRequestFailed : ExitOk);
}

void HostSession::on_no_answer()
{
    if (!awaiting_answer)
        return;
    awaiting_answer = false;
    print_error(QStringLiteral("krelt: %1: the driver gave no answer within %2 ms\n")
                    .arg(options.commands.at(command_index).text)
                    .arg(no_answer_ms()));
    finish(ExitNoAnswer);
}

void HostSession::finish(int exit_code)
{
    QCoreApplication::exit(exit_code);
}

} // namespace krelt_cli
