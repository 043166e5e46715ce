// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/command_run.h"

#include "tools/cli/terminal_output.h"

#include <QDateTime>
#include <QJsonArray>

namespace krelt::cli {

namespace {

Command read_back_of(const Command &write)
{
    Command read;
    read.kind = CommandKind::Read;
    read.areas = write.areas;
    read.station = write.station;
    read.text = QStringLiteral("read back %1").arg(write.areas.first().text());
    return read;
}

}  // namespace

QStringList write_differences(const Command &write, const QByteArray &read_back_data, int station)
{
    QStringList differences;
    const Area &area = write.areas.first();
    for (int k = 0; k < area.count; ++k) {
        const quint32 wrote = point_value(area, write.data, k);
        const quint32 read = point_value(area, read_back_data, k);
        if (wrote != read) {
            differences << QStringLiteral("%1 on station %2: wrote %3, read back %4")
                               .arg(area.point_text(k))
                               .arg(station)
                               .arg(point_value_text(area, wrote), point_value_text(area, read));
        }
    }
    return differences;
}

void CommandRun::interrupt()
{
    session.forget_answer();
    print_error(QStringLiteral("krelt: interrupted\n"));
    emit finished(ExitInterrupted);
}

void CommandRun::send_step(int index)
{
    const Command command = options.commands.at(index);
    if (command.kind == CommandKind::Write) {
        const QString note = upper_half_note(command.areas.first());
        if (!note.isEmpty())
            print_error(QStringLiteral("krelt: note: %1\n").arg(note));
    }
    session.send(command, [this, command](const Answer &answer) { take_answer(command, answer); });
}

void CommandRun::print_answer(const Command &command, const Answer &answer)
{
    const QString problem = answer_problem(command, answer, options);
    switch (options.format) {
    case Format::Json: print_out(json_line(answer_json(command, answer, options))); break;
    case Format::Csv:
        print_out(csv_header(command) + csv_row(QDateTime::currentDateTime(), 1, command, answer, options));
        break;
    case Format::Table:
        if (options.commands.size() > 1)
            print_out(QStringLiteral("> %1\n").arg(command.text));
        if (problem.isEmpty())
            print_out(answer_table(command, answer));
        break;
    }
    if (!problem.isEmpty() && options.format == Format::Table)
        print_error(QStringLiteral("krelt: %1: %2\n").arg(command.text, problem_with_status(problem, answer.status)));
}

void CommandRun::take_answer(const Command &command, const Answer &answer)
{
    const QString problem = answer_problem(command, answer, options);
    if (!problem.isEmpty() || command.kind != CommandKind::Write || !options.verify) {
        print_answer(command, answer);
        if (!problem.isEmpty()) {
            emit finished(ExitRequestFailed);
            return;
        }
        next_or_finish();
        return;
    }
    const Command read_back = read_back_of(command);
    session.send(read_back, [this, command, answer, read_back](const Answer &read_answer) {
        take_read_back(command, answer, read_back, read_answer);
    });
}

void CommandRun::take_read_back(const Command &write, const Answer &written, const Command &read_back,
                                const Answer &answer)
{
    const QString problem = answer_problem(read_back, answer, options);
    if (!problem.isEmpty()) {
        print_answer(write, written);
        if (options.format == Format::Table)
            print_error(
                QStringLiteral("krelt: %1: %2\n").arg(read_back.text, problem_with_status(problem, answer.status)));
        else
            print_out(json_line(answer_json(read_back, answer, options)));
        emit finished(ExitRequestFailed);
        return;
    }
    const QStringList differences = write_differences(write, answer.data, options.station_of(write));
    points_differing += differences.size();
    if (options.format == Format::Json) {
        QJsonObject object = answer_json(write, written, options);
        object.insert(QStringLiteral("verified"), differences.isEmpty());
        if (!differences.isEmpty())
            object.insert(QStringLiteral("differences"), QJsonArray::fromStringList(differences));
        print_out(json_line(object));
    } else {
        if (options.commands.size() > 1)
            print_out(QStringLiteral("> %1\n").arg(write.text));
        const QString wrote = answer_table(write, written);
        print_out(wrote.left(wrote.size() - 1)
                  + (differences.isEmpty() ? QStringLiteral(", read back the same\n") : QStringLiteral("\n")));
        for (const QString &difference : differences)
            print_error(QStringLiteral("krelt: verify: %1\n").arg(difference));
    }
    next_or_finish();
}

void CommandRun::finish()
{
    if (points_differing > 0 && options.format == Format::Table)
        print_error(points_differing == 1
                        ? QStringLiteral("krelt: verify failed: 1 point reads back different from what was written\n")
                        : QStringLiteral("krelt: verify failed: %1 points read back different from what was written\n")
                              .arg(points_differing));
    emit finished(points_differing > 0 ? ExitRequestFailed : ExitOk);
}

}  // namespace krelt::cli
