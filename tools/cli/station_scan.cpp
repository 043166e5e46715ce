// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/station_scan.h"

#include "framework/status.h"
#include "tools/cli/status_words.h"
#include "tools/cli/terminal_output.h"

#include <QJsonArray>

namespace krelt::cli {

namespace {

// Asks one station after another for the same read, sorts each result into a StationReply and
// prints the report as a table, JSON or CSV. send_step() sends the probe and take() files the
// answer; a station that replied is read a second time for its latency before the scan moves on.
// The report fills up in the order of the steps and is printed once, in finish(), also after an
// interrupt.
QString reply_text(StationReply reply)
{
    switch (reply) {
    case StationReply::Data: return QStringLiteral("ok");
    case StationReply::Refused: return QStringLiteral("refused");
    case StationReply::None: return QStringLiteral("no reply");
    case StationReply::Failed: return QStringLiteral("failed");
    }
    return QString();
}

}  // namespace

// The order of the tests matters little for the result, but StatusOk alone is not enough for Data:
// with a problem in words it ends as Failed.
StationReply classify_station_reply(int status, const QString &problem)
{
    if (status == krelt::StatusReplyTimeout)
        return StationReply::None;
    // A refusal or a reply that failed the checks still says a PLC listens on that station.
    if (status == krelt::StatusReplyRefused || krelt::is_mixed_plc_error(status))
        return StationReply::Refused;
    if (status == krelt::StatusOk && problem.isEmpty())
        return StationReply::Data;
    return StationReply::Failed;
}

// Joins runs of consecutive numbers, in the order given: 1, 2, 3, 7 gives "1-3,7". The list must
// ascend for the runs to be found; a repeated number breaks a run, so 3, 3 gives "3,3". An empty
// list gives an empty string.
QString station_list_text(const QList<int> &stations)
{
    QStringList parts;
    for (int i = 0; i < stations.size();) {
        int j = i;
        // Leaves j on the last member of the run that starts at i; for 1, 2, 3, 7 and i = 0 it
        // stops at j = 2. A run of one keeps j == i.
        while (j + 1 < stations.size() && stations.at(j + 1) == stations.at(j) + 1)
            ++j;
        parts << (j == i ? QString::number(stations.at(i))
                         : QStringLiteral("%1-%2").arg(stations.at(i)).arg(stations.at(j)));
        i = j + 1;
    }
    return parts.join(QLatin1Char(','));
}

QString scan_table(const ScanReport &report)
{
    QString text;
    if (!report.answering.isEmpty()) {
        text += QStringLiteral("station  reply       time\n");
        for (const StationResult &result : report.answering) {
            // Widths line the columns up: the station is right-aligned in 7 places, the reply
            // left-aligned in 9 (a negative width), the time right-aligned in 6.
            text += QStringLiteral("%1  %2 %3 ms")
                        .arg(result.station, 7)
                        .arg(reply_text(result.reply), -9)
                        .arg(result.latency_ms, 6, 'f', 1);
            if (result.reply == StationReply::Refused)
                text += QStringLiteral("  ") + problem_with_status(result.problem, result.status);
            text += QLatin1Char('\n');
        }
    }
    // Silent stations have no list of their own: they show only as the gap between answered and
    // scanned, less the failed ones below.
    text += QStringLiteral("%1 of %2 stations answered a read of %3 (stations %4, timeout %5 ms) in %6 s%7\n")
                .arg(report.answering.size())
                .arg(report.scanned.size())
                .arg(report.read_text, station_list_text(report.scanned))
                .arg(report.timeout_ms)
                .arg(report.seconds, 0, 'f', 1)
                .arg(report.interrupted ? QStringLiteral(", interrupted") : QString());
    if (!report.failed.isEmpty())
        text += QStringLiteral("the request did not get to the line for stations %1\n")
                    .arg(station_list_text(report.failed));
    return text;
}

QJsonObject scan_json(const ScanReport &report)
{
    QJsonArray answering;
    for (const StationResult &result : report.answering) {
        // The status is written as an unsigned number, so that it agrees with status_hex beside
        // it.
        QJsonObject object{{QStringLiteral("station"), result.station},
                           {QStringLiteral("reply"), reply_text(result.reply)},
                           {QStringLiteral("status"), qint64(quint32(result.status))},
                           {QStringLiteral("status_hex"), status_hex(result.status)},
                           {QStringLiteral("latency_ms"), qRound(result.latency_ms * 1000) / 1000.0}};
        if (!result.problem.isEmpty())
            object.insert(QStringLiteral("message"), result.problem);
        answering.append(object);
    }
    QJsonArray failed;
    for (const int station : report.failed)
        failed.append(station);
    return QJsonObject{{QStringLiteral("answering"), answering},
                       {QStringLiteral("scanned"), station_list_text(report.scanned)},
                       {QStringLiteral("scanned_count"), report.scanned.size()},
                       {QStringLiteral("failed"), failed},
                       {QStringLiteral("read"), report.read_text},
                       {QStringLiteral("timeout_ms"), report.timeout_ms},
                       {QStringLiteral("seconds"), qRound(report.seconds * 1000) / 1000.0},
                       {QStringLiteral("interrupted"), report.interrupted}};
}

QString scan_csv(const ScanReport &report)
{
    QString text = QStringLiteral("station,reply,status,latency_ms,message\n");
    for (const StationResult &result : report.answering) {
        // The message goes in last, so a percent sign with a digit in its words is not taken for a
        // place to fill.
        text += QStringLiteral("%1,%2,%3,%4,%5\n")
                    .arg(result.station)
                    .arg(reply_text(result.reply), status_hex(result.status))
                    .arg(result.latency_ms, 0, 'f', 3)
                    .arg(csv_field(result.problem));
    }
    return text;
}

// The first command is the probe and must have an area. The clock starts before the first request,
// so the seconds cover the whole scan.
void ScanRun::begin()
{
    report.read_text = options.commands.first().areas.first().text();
    report.timeout_ms = options.timeout_ms;
    clock.start();
}

// The answer in hand is dropped first, so it cannot add to a report already printed. A station
// whose first read is still open is not in `scanned`.
void ScanRun::interrupt()
{
    session.forget_answer();
    report.interrupted = true;
    finish();
}

void ScanRun::send_step(int index)
{
    const int station = options.scan_stations.at(index);
    // The carriage return and the erase sequence rewrite one progress line in place. They go to a
    // terminal only, to keep control characters out of a redirected file.
    if (stderr_is_terminal())
        print_error(QStringLiteral("\rstation %1 (%2 of %3)\x1b[K")
                        .arg(station)
                        .arg(index + 1)
                        .arg(options.scan_stations.size()));
    session.send(probe_of(station), [this, station](const Answer &answer) { take(station, answer); });
}

// A copy of the user's command with only the station changed, so every station gets the same read.
Command ScanRun::probe_of(int station) const
{
    Command probe = options.commands.first();
    probe.station = station;
    return probe;
}

// Each path calls next_or_finish() exactly once: the paths without a reply at the end, the other
// in the handler of the second read. A timeout is added to `scanned` alone.
void ScanRun::take(int station, const Answer &answer)
{
    const Command &probe = options.commands.first();
    StationResult result;
    result.station = station;
    result.status = answer.status;
    result.latency_ms = answer.latency_ms;
    result.problem = answer_problem(probe, answer, options);
    result.reply = classify_station_reply(answer.status, result.problem);
    report.scanned << station;
    if (result.reply == StationReply::Data || result.reply == StationReply::Refused) {
        // The first read's time holds the wait for the reply the station before still owed;
        // a second read, with nothing owed, gives the station's own reply time.
        session.send(probe_of(station), [this, result](const Answer &again) {
            // The first result stands whatever the second read brings; only its latency is
            // replaced, and only if the second reply is of the same kind. If a station says ok
            // after 180 ms and then times out, it stays ok with 180 ms.
            StationResult timed = result;
            if (classify_station_reply(again.status, answer_problem(probe_of(result.station), again, options))
                == result.reply)
                timed.latency_ms = again.latency_ms;
            report.answering << timed;
            next_or_finish();
        });
        return;
    }
    if (result.reply == StationReply::Failed)
        report.failed << station;
    next_or_finish();
}

void ScanRun::finish()
{
    report.seconds = clock.nsecsElapsed() / 1e9;
    // Wipes the progress line before the report is printed.
    if (stderr_is_terminal())
        print_error(QStringLiteral("\r\x1b[K"));
    switch (options.format) {
    case Format::Json: print_out(json_line(scan_json(report))); break;
    case Format::Csv: print_out(scan_csv(report)); break;
    case Format::Table: print_out(scan_table(report)); break;
    }
    // An interrupt decides the exit code even if stations had answered by then.
    if (report.interrupted)
        emit finished(ExitInterrupted);
    else
        emit finished(report.answering.isEmpty() ? ExitRequestFailed : ExitOk);
}

}  // namespace krelt::cli
