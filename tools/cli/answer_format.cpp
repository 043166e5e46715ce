// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/answer_format.h"

#include "tools/cli/status_words.h"

#include <QJsonArray>

namespace krelt::cli {

namespace {

// The field width is two digits per byte of a point, padded with zeros, so 42 reads 0x002A for a
// two-byte register and 0x0000002A for a four-byte one. The "0x" is joined on after toUpper(),
// which keeps its x in lower case.
QString hex_value(const Area &area, quint32 value)
{
    return QStringLiteral("0x")
           + QStringLiteral("%1").arg(value, area.bytes_per_point() * 2, 16, QLatin1Char('0')).toUpper();
}

// Narrowing to the point's own width before widening brings out the sign: 0xFFFF becomes -1 for a
// 16-bit point, while a 32-bit point keeps 65535 for the same value.
qint64 signed_value(const Area &area, quint32 value)
{
    return area.value_bits() == 32 ? qint64(qint32(value)) : qint64(qint16(quint16(value)));
}

// The data of each area of a command, in order: a mixed answer holds them back to back.
QList<QByteArray> split_by_area(const Command &command, const QByteArray &data)
{
    // The result has one part per area even when the data runs short, because mid() past the end
    // gives a short or empty array. Callers can therefore index it by area, but should have passed
    // the answer through answer_problem() first. With R100:2 and DRC200:1 the parts are bytes 0 to
    // 3 and 4 to 7. Bytes after the last area are dropped.
    QList<QByteArray> parts;
    int offset = 0;
    for (const Area &area : command.areas) {
        parts << data.mid(offset, area.data_bytes());
        offset += area.data_bytes();
    }
    return parts;
}

// The last point is count - 1, since points count from 0: four registers from R100 read
// "R00100..R00103". The end comes from point_text(), so it follows the area's address step.
QString area_span(const Area &area)
{
    return area.count == 1 ? area.text() : area.text() + QStringLiteral("..") + area.point_text(area.count - 1);
}

QString area_table(const Area &area, const QByteArray &data)
{
    QString table;
    // Bits get a table of their own and return here, so the sign test further down only sees
    // 16-bit and 32-bit values.
    if (area.kind == PointKind::Bit) {
        table += QStringLiteral("address   bit\n");
        for (int k = 0; k < area.count; ++k)
            table += QStringLiteral("%1 %2\n").arg(area.point_text(k), -9).arg(point_value(area, data, k));
        return table;
    }
    table += QStringLiteral("address   hex            decimal\n");
    for (int k = 0; k < area.count; ++k) {
        const quint32 value = point_value(area, data, k);
        QString line =
            QStringLiteral("%1 %2 %3").arg(area.point_text(k), -9).arg(hex_value(area, value), -10).arg(value, 11);
        // For a 16-bit point the shift is by 15, so 0x7FFF gives 0 and shows no second number,
        // while 0xFFFF gives 1 and shows as 65535 (-1).
        if (value >> (area.value_bits() - 1))  // the top bit set: also show the value as signed
            line += QStringLiteral(" (%1)").arg(signed_value(area, value));
        table += line + QLatin1Char('\n');
    }
    return table;
}

// Values are joined with spaces and carry their own address, as in "R00100=0x1234 R00101=0x002A",
// so the line stays readable when several areas follow one another.
QString compact_values(const Area &area, const QByteArray &data)
{
    QStringList values;
    for (int k = 0; k < area.count; ++k) {
        const quint32 value = point_value(area, data, k);
        values << area.point_text(k) + QLatin1Char('=')
                      + (area.kind == PointKind::Bit ? QString::number(value) : hex_value(area, value));
    }
    return values.join(QLatin1Char(' '));
}

QJsonArray points_json(const Area &area, const QByteArray &data)
{
    QJsonArray points;
    for (int k = 0; k < area.count; ++k) {
        const quint32 value = point_value(area, data, k);
        // The value goes in as qint64 because JSON values in Qt have no unsigned constructor; as a
        // plain int, 0xFFFFFFFF would come out as -1 instead of 4294967295.
        QJsonObject point{{QStringLiteral("address"), area.point_text(k)}, {QStringLiteral("value"), qint64(value)}};
        if (area.kind != PointKind::Bit)
            point.insert(QStringLiteral("hex"), hex_value(area, value));
        points.append(point);
    }
    return points;
}

}  // namespace

int expected_answer_bytes(const Command &command)
{
    // With 0 expected, the size test in answer_problem() passes for a write whatever data came
    // with it, and the status alone decides.
    if (command.kind == CommandKind::Write)
        return 0;
    int bytes = 0;
    for (const Area &area : command.areas)
        bytes += area.data_bytes();
    return bytes;
}

QString answer_problem(const Command &command, const Answer &answer, const Options &options)
{
    return answer_problem(answer, options, expected_answer_bytes(command), command.kind == CommandKind::Mix);
}

QString answer_problem(const Answer &answer, const Options &options, int expected, bool mixed)
{
    // This test comes before the status: a request that was not sent may still have the default
    // status 0, which would otherwise count as an answer.
    if (!answer.link_problem.isEmpty())
        return answer.link_problem;
    // A lost link explains a failure but does not make one: an answer with status 0 stands even
    // when link_lost is set.
    if (answer.status != 0 && !answer.link_lost.isEmpty())
        return answer.link_lost;
    if (answer.status != 0)
        return status_words(answer.status, options.timeout_ms, options.attempts());
    // Longer data than expected passes, since split_by_area() takes only the bytes the areas need.
    if (answer.data.size() >= expected)
        return QString();
    if (mixed && options.link == LinkKind::Offline && answer.data.isEmpty())
        return QStringLiteral("the driver answered with no data: without a link it serves no mixed reads");
    return QStringLiteral("the answer holds %1 data bytes, %2 expected").arg(answer.data.size()).arg(expected);
}

QString problem_with_status(const QString &problem, int status)
{
    // Status 0 here means the fault lies in the link or in the length of the data, so there is no
    // code worth adding.
    return status == 0 ? problem : QStringLiteral("%1 (status %2)").arg(problem, status_hex(status));
}

QString answer_table(const Command &command, const Answer &answer)
{
    // The answer must already have passed answer_problem(), and the command must hold at least one
    // area, because first() needs one.
    const Area &first = command.areas.first();
    if (command.kind == CommandKind::Write) {
        const QString what = first.kind == PointKind::Bit ? QStringLiteral("bit") : QStringLiteral("value");
        return QStringLiteral("wrote %1 %2%3 to %4\n")
            .arg(first.count)
            .arg(what, first.count == 1 ? QString() : QStringLiteral("s"), area_span(first));
    }
    const QList<QByteArray> parts = split_by_area(command, answer.data);
    QStringList tables;
    for (int i = 0; i < command.areas.size(); ++i)
        tables << area_table(command.areas.at(i), parts.at(i));
    // Each table ends with a line break of its own, so the one added by join() leaves an empty
    // line between two areas.
    return tables.join(QLatin1Char('\n'));
}

QString time_text(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString json_time_text(const QDateTime &time)
{
    // A plain local time prints in ISO form without its offset. Converting it to its own offset
    // keeps the same clock reading and makes toString() write that offset.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString poll_line(const QDateTime &time, int poll, const Command &command, const Answer &answer, const Options &options)
{
    const QString problem = answer_problem(command, answer, options);
    // A poll that sent nothing has no latency to show.
    const QString latency =
        answer.link_problem.isEmpty() ? QString::number(answer.latency_ms, 'f', 1) : QStringLiteral("-");
    const QString head = QStringLiteral("%1 %2  %3 %4 ms  ")
                             .arg(time_text(time))
                             .arg(poll, 5)
                             .arg(problem.isEmpty() ? QStringLiteral("ok") : QStringLiteral("failed"), -6)
                             .arg(latency, 8);
    // A failed poll ends here, before its data is split, because the data may be short or empty.
    if (!problem.isEmpty())
        return head + problem_with_status(problem, answer.status);
    if (command.kind == CommandKind::Write)
        return head + QStringLiteral("wrote ") + area_span(command.areas.first());
    const QList<QByteArray> parts = split_by_area(command, answer.data);
    QStringList groups;
    for (int i = 0; i < command.areas.size(); ++i)
        groups << compact_values(command.areas.at(i), parts.at(i));
    return head + groups.join(QLatin1Char(' '));
}

QString point_value_text(const Area &area, quint32 value)
{
    return area.kind == PointKind::Bit ? QString::number(value) : hex_value(area, value);
}

QStringList point_names(const Command &command)
{
    // The order is area by area, then point by point. point_values() walks the same way, and the
    // CSV columns line up only while both keep that order.
    QStringList names;
    for (const Area &area : command.areas) {
        for (int k = 0; k < area.count; ++k)
            names << area.point_text(k);
    }
    return names;
}

QList<quint32> point_values(const Command &command, const QByteArray &data)
{
    QList<quint32> values;
    const QList<QByteArray> parts = split_by_area(command, data);
    for (int i = 0; i < command.areas.size(); ++i) {
        for (int k = 0; k < command.areas.at(i).count; ++k)
            values << point_value(command.areas.at(i), parts.at(i), k);
    }
    return values;
}

QString csv_field(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added; the other way round, the outer
    // quotes would be doubled too.
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csv_header(const Command &command)
{
    // Five fixed columns, then the points, then the message. csv_row() builds its fields in the
    // same order, so a column added here needs a field there.
    return (QStringList{QStringLiteral("time"), QStringLiteral("poll"), QStringLiteral("result"),
                        QStringLiteral("status"), QStringLiteral("latency_ms")}
            + point_names(command) + QStringList{QStringLiteral("message")})
               .join(QLatin1Char(','))
           + QLatin1Char('\n');
}

QString csv_row(const QDateTime &time, int poll, const Command &command, const Answer &answer, const Options &options)
{
    const QString problem = answer_problem(command, answer, options);
    QStringList fields{time_text(time), QString::number(poll),
                       problem.isEmpty() ? QStringLiteral("ok") : QStringLiteral("failed"), status_hex(answer.status),
                       answer.link_problem.isEmpty() ? QString::number(answer.latency_ms, 'f', 3) : QString()};
    if (problem.isEmpty()) {
        for (const quint32 value : point_values(command, answer.data))
            fields << QString::number(value);
    } else {
        // One empty field per point keeps the message in its own column; a failed read of four
        // registers writes four empty fields before it.
        for (int k = point_names(command).size(); k > 0; --k)
            fields << QString();
    }
    fields << csv_field(problem);
    return fields.join(QLatin1Char(',')) + QLatin1Char('\n');
}

QJsonObject answer_json(const Command &command, const Answer &answer, const Options &options)
{
    // These fields are present on success and failure alike. The status passes through quint32 so
    // that a code with its top bit set shows as a positive number, and the latency is rounded to
    // three decimals: 1.23456 gives 1235 / 1000 = 1.235.
    QJsonObject object{
        {QStringLiteral("command"), command.text},
        {QStringLiteral("status"), qint64(quint32(answer.status))},
        {QStringLiteral("status_hex"), status_hex(answer.status)},
        {QStringLiteral("latency_ms"), qRound(answer.latency_ms * 1000) / 1000.0},
    };
    const QString problem = answer_problem(command, answer, options);
    if (!problem.isEmpty()) {
        object.insert(QStringLiteral("ok"), false);
        object.insert(QStringLiteral("message"), problem);
        // A failed answer returns without points, so a script has to look at "ok" before it reads
        // values.
        return object;
    }
    object.insert(QStringLiteral("ok"), true);
    const QList<QByteArray> parts = split_by_area(command, answer.data);
    switch (command.kind) {
    case CommandKind::Write: object.insert(QStringLiteral("written"), command.areas.first().count); break;
    case CommandKind::Read:
        object.insert(QStringLiteral("points"), points_json(command.areas.first(), parts.first()));
        break;
    case CommandKind::Mix: {
        QJsonArray groups;
        for (int i = 0; i < command.areas.size(); ++i) {
            const Area &area = command.areas.at(i);
            groups.append(QJsonObject{{QStringLiteral("area"), area.text()},
                                      {QStringLiteral("count"), area.count},
                                      {QStringLiteral("points"), points_json(area, parts.at(i))}});
        }
        object.insert(QStringLiteral("groups"), groups);
        break;
    }
    }
    return object;
}

}  // namespace krelt::cli
