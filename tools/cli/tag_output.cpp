// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/tag_output.h"

#include "tools/cli/answer_format.h"
#include "tools/cli/status_words.h"
#include "tools/cli/terminal_output.h"
#include "tools/common/counted.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace krelt::cli {

using namespace krelt::tags;

namespace {

QString with_unit(const Tag &tag, const QString &value)
{
    return tag.unit.isEmpty() ? value : value + QLatin1Char(' ') + tag.unit;
}

int name_width(const TagJob &job)
{
    // At least four columns, even for shorter names or no tags at all.
    int width = 4;
    for (const TagRef &ref : job.tags)
        width = qMax(width, int(job.name_of(ref).size()));
    return width;
}

// name, value with its unit, and for a bad value its problem: one row a tag.
QStringList table_rows(const TagJob &job, const CycleRecord &record)
{
    QStringList rows;
    const int width = name_width(job);
    // Row r, job.tags[r] and readings[r] belong together throughout, so the record must hold one
    // reading for each tag of the job. The watch view also counts on exactly one row a tag, as it
    // finds the time of change by the row's number.
    for (size_t r = 0; r < job.tags.size(); ++r) {
        const TagRef &ref = job.tags[r];
        QString row =
            QStringLiteral("%1  %2").arg(job.name_of(ref), -width).arg(shown_value(job.tag(ref), record.readings[r]));
        while (row.endsWith(QLatin1Char(' ')))  // an empty string's row
            row.chop(1);
        rows << row;
    }
    return rows;
}

QString csv_header_of(const TagJob &job)
{
    // The columns come from the job alone and csv_row_of() must give the same number in the same
    // order. A plain tag "a" and an array "b" of 3 make the header time,poll,a,b[0],b[1],b[2].
    QStringList fields{QStringLiteral("time"), QStringLiteral("poll")};
    for (const TagRef &ref : job.tags) {
        const int count = job.tag(ref).count;
        if (count == 1)
            fields << csv_field(job.name_of(ref));
        for (int k = 0; count > 1 && k < count; ++k)  // an array: a column a value
            fields << csv_field(QStringLiteral("%1[%2]").arg(job.name_of(ref)).arg(k));
    }
    return fields.join(QLatin1Char(',')) + QLatin1Char('\n');
}

QString csv_row_of(const TagJob &job, const CycleRecord &record)
{
    QStringList fields{time_text(record.started), QString::number(record.number)};
    for (size_t r = 0; r < job.tags.size(); ++r) {
        const TagReading &reading = record.readings[r];
        const Tag &tag = job.tag(job.tags[r]);
        // A bad value leaves its field empty, without the problem's text.
        if (tag.count == 1) {
            fields << (reading.problem.isEmpty() ? csv_field(value_text(tag, reading.reading.value)) : QString());
            continue;
        }
        // A bad array becomes an empty list, so each of its columns still gets an empty field; an
        // array of 3 gives three. A list shorter than the count is filled up the same way, which
        // keeps the later columns under their headings.
        const QVariantList values = reading.problem.isEmpty() ? reading.reading.value.toList() : QVariantList();
        for (int k = 0; k < tag.count; ++k)
            fields << (k < values.size() ? csv_field(value_text(element_of(tag, k), values.at(k))) : QString());
    }
    return fields.join(QLatin1Char(',')) + QLatin1Char('\n');
}

class TagLines : public TagSink
{
public:
    TagLines(const Options &options, const TagJob &job) : options(options), job(job)
    {
        // The header goes out on construction, so it stands once before the first cycle, and even
        // when no cycle follows.
        if (options.format == Format::Csv)
            print_out(csv_header_of(job));
    }
    void cycle(const CycleRecord &record) override
    {
        const bool polled = options.mode != Mode::Commands;
        switch (options.format) {
        case Format::Csv: print_out(csv_row_of(job, record)); break;
        case Format::Json:
            // JSON has one object a tag on a line of its own, not one a cycle; the lines of a
            // polled cycle share their "poll" number.
            for (size_t r = 0; r < job.tags.size(); ++r) {
                QJsonObject object = tag_json(job, job.tags[r], record.readings[r], record.started);
                if (polled)
                    object.insert(QStringLiteral("poll"), record.number);
                print_out(json_line(object));
            }
            break;
        case Format::Table:
            if (polled)
                print_out(poll_line(record));
            else
                print_out(table_rows(job, record).join(QLatin1Char('\n')) + QLatin1Char('\n'));
            break;
        }
    }
    void end(const PollSummary &summary) override
    {
        // A single read ends with its values and has no summary.
        if (options.mode == Mode::Commands)
            return;
        // The summary follows the format: in JSON it is one more object under its own key, and for
        // CSV it goes to the error output so that the table on the standard output holds nothing
        // but rows.
        if (options.format == Format::Json)
            print_out(json_line(QJsonObject{{QStringLiteral("summary"), summary.json()}}));
        else if (options.format == Format::Csv)
            print_error(summary.text());
        else
            print_out(summary.text());
    }

private:
    QString poll_line(const CycleRecord &record) const
    {
        QStringList values;
        for (size_t r = 0; r < job.tags.size(); ++r)
            values << QStringLiteral("%1=%2").arg(job.name_of(job.tags[r]),
                                                  shown_value(job.tag(job.tags[r]), record.readings[r]));
        const int failures = record.failures();
        // The joined values are put in last. Each arg() call replaces the lowest numbered place
        // left in the whole text, so a "%1" inside a tag's text would be taken for a place if
        // another call came after it.
        return QStringLiteral("%1  cycle %2: %3 in %4 ms  %5\n")
            .arg(time_text(record.started))
            .arg(record.number)
            .arg(failures == 0 ? QStringLiteral("ok") : QStringLiteral("%1 bad").arg(failures))
            .arg(record.ms, 0, 'f', 1)
            .arg(values.join(QStringLiteral("  ")));
    }

    // Both are references: the options and the job must outlive the sink.
    const Options &options;
    const TagJob &job;
};

// Redrawn in place on a terminal: the last cycle, its values, and when each last changed.
class TagWatchView : public TagSink
{
public:
    TagWatchView(const Options &options, const TagJob &job) : options(options), job(job)
    {
        // One time a tag, all invalid at first; an invalid time means that no change has been seen
        // yet.
        changed_at.resize(job.tags.size());
        // Hides the cursor while the view is redrawn. end() shows it again, so it has to be called
        // on every way out of the watch.
        print_out(QStringLiteral("\x1b[?25l"));
        draw(nullptr);
    }
    void cycle(const CycleRecord &record) override
    {
        ++cycles;
        failed += record.failures() > 0 ? 1 : 0;
        // A change is counted only between two good readings of neighbouring cycles. The first
        // cycle has nothing to compare with, and a value that turns bad or comes back from bad
        // keeps its old time. `previous` is replaced only after the loop.
        for (size_t r = 0; r < job.tags.size() && !previous.empty(); ++r) {
            if (record.readings[r].problem.isEmpty() && previous[r].problem.isEmpty()
                && record.readings[r].reading.value != previous[r].reading.value)
                changed_at[r] = record.started;
        }
        previous = record.readings;
        draw(&record);
    }
    void end(const PollSummary &summary) override { print_out(QStringLiteral("\x1b[?25h") + summary.text()); }

private:
    void draw(const CycleRecord *record)
    {
        QStringList lines;
        lines << QStringLiteral("krelt watch: %1 of %2, every %3 ms")
                     .arg(krelt::tools::counted(job.tags.size(), "tag"))
                     .arg(job.map.file)
                     .arg(options.interval_ms);
        if (!record) {
            lines << QStringLiteral("waiting for the first cycle");
        } else {
            lines << QStringLiteral("%1  cycle %2 in %3 ms; cycles %4, with a bad value %5")
                         .arg(time_text(record->started))
                         .arg(record->number)
                         .arg(record->ms, 0, 'f', 1)
                         .arg(cycles)
                         .arg(failed);
            lines << QString();
            const QStringList rows = table_rows(job, *record);
            for (int r = 0; r < rows.size(); ++r) {
                const QDateTime at = changed_at[size_t(r)];
                lines << (at.isValid() ? QStringLiteral("%1  changed %2")
                                             .arg(rows[r], -40)
                                             .arg(at.toString(QStringLiteral("HH:mm:ss.zzz")))
                                       : rows[r]);
            }
        }
        lines << QStringLiteral("Ctrl-C ends the watch");
        // One column is left free and each line is cut to the width, so that no line wraps. A
        // wrapped line would take two rows, and the cursor would then go up too few rows at the
        // next drawing.
        const int columns = qMax(20, terminal_columns() - 1);
        // The first drawing starts where the cursor is; later ones go up over the lines of the
        // last. Each line clears its own rest, and the final code clears what is below, so a
        // shorter text leaves nothing of a longer one behind.
        QString text = lines_drawn > 0 ? QStringLiteral("\x1b[%1A\r").arg(lines_drawn) : QString();
        for (const QString &line : lines)
            text += line.left(columns) + QStringLiteral("\x1b[K\n");
        text += QStringLiteral("\x1b[J");
        lines_drawn = int(lines.size());
        print_out(text);
    }

    const Options &options;
    const TagJob &job;
    std::vector<TagReading> previous;
    std::vector<QDateTime> changed_at;
    int cycles = 0;
    int failed = 0;
    int lines_drawn = 0;
};

}  // namespace

// The largest integer a double holds exactly, with all below it: 2^53.
constexpr quint64 max_exact_integer = quint64(1) << 53;

QJsonValue tag_json_value(const Tag &tag, const QVariant &value)
{
    // The QVariant's own type decides the JSON type, and the tag serves only to format text. An
    // array calls this again for each value, so the rules for large integers and for nan hold
    // inside arrays too. A type not listed gives null.
    switch (int(value.userType())) {
    case QMetaType::QVariantList: {
        QJsonArray values;
        for (const QVariant &each : value.toList())
            values.append(tag_json_value(element_of(tag, 0), each));
        return values;
    }
    case QMetaType::Bool: return value.toBool();
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong: {
        // A JSON number is read as a double: past 2^53 its digits are given as a text, exact.
        const bool exact =
            int(value.userType()) == QMetaType::ULongLong
                ? value.toULongLong() <= max_exact_integer
                : value.toLongLong() >= -qint64(max_exact_integer) && value.toLongLong() <= qint64(max_exact_integer);
        // 9007199254740992 is still a number, one more becomes a text. Readers must be ready for
        // either kind under the same tag.
        if (!exact)
            return value_text(tag, value);
        return QJsonValue(value.toLongLong());
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // JSON has no number for these, so they are given as texts.
        if (std::isnan(number))
            return QStringLiteral("nan");
        if (std::isinf(number))
            return number > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
        // A float's shortest text, not the digits of its double ("21.5", not 21.499999...).
        return value_text(tag, value).toDouble();
    }
    case QMetaType::QString: return value.toString();
    default: return QJsonValue();
    }
}

QString shown_value(const Tag &tag, const TagReading &reading)
{
    if (!reading.problem.isEmpty())
        return QStringLiteral("bad: %1").arg(problem_with_status(reading.problem, reading.reading.status));
    return with_unit(tag, value_text(tag, reading.reading.value));
}

QJsonObject tag_json(const TagJob &job, const TagRef &ref, const TagReading &reading, const QDateTime &time)
{
    const Tag &tag = job.tag(ref);
    // "value" is there for a bad reading too, as null, and "error" is added only then. The status
    // passes through quint32 so that one with its top bit set is not shown negative: -1 becomes
    // 4294967295.
    QJsonObject object{{QStringLiteral("tag"), job.name_of(ref)},
                       {QStringLiteral("value"),
                        reading.problem.isEmpty() ? tag_json_value(tag, reading.reading.value) : QJsonValue()},
                       {QStringLiteral("unit"), tag.unit},
                       {QStringLiteral("status"), qint64(quint32(reading.reading.status))},
                       {QStringLiteral("status_hex"), status_hex(reading.reading.status)},
                       {QStringLiteral("time"), json_time_text(time)}};
    if (!reading.problem.isEmpty())
        object.insert(QStringLiteral("error"), reading.problem);
    return object;
}

std::unique_ptr<TagSink> make_tag_sink(const Options &options, const TagJob &job)
{
    // A watch whose output goes to a file or a pipe gets plain lines, one a cycle, since the
    // cursor codes of the view make sense only on a terminal.
    if (options.mode == Mode::Watch && stdout_is_terminal())
        return std::make_unique<TagWatchView>(options, job);
    return std::make_unique<TagLines>(options, job);
}

}  // namespace krelt::cli
