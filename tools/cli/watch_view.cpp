// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/watch_view.h"

#include "tools/cli/status_words.h"
#include "tools/cli/terminal_output.h"

namespace krelt::cli {

namespace {

// Keeps a live view of polled points on the terminal by drawing over its own last output. Each
// poll goes through take_watch_poll(), which folds the record into the WatchState; watch_lines()
// then makes plain lines from that state without touching the terminal, and draw() fits them to
// its size and writes them. The cursor is hidden when the view is made and comes back only with
// end(), so end() has to be called.
const char reverse_video[] = "\x1b[7m";
const char normal_video[] = "\x1b[0m";
const char clear_to_line_end[] = "\x1b[K";
const char clear_below[] = "\x1b[J";
const char hide_cursor[] = "\x1b[?25l";
const char show_cursor[] = "\x1b[?25h";

// The columns add up to 9 + 1 + 10 + 1 + 11 = 32 characters, the width watch_lines() pads to. A
// bit has no hex column and its row is shorter. Eleven places hold the largest 32-bit value, which
// has ten digits.
QString point_row(const QString &name, const Area &area, quint32 value)
{
    if (area.kind == PointKind::Bit)
        return QStringLiteral("%1 %2").arg(name, -9).arg(value, 11);
    return QStringLiteral("%1 %2 %3").arg(name, -9).arg(point_value_text(area, value), -10).arg(value, 11);
}

}  // namespace

void take_watch_poll(const Command &command, const PollRecord &record, WatchState *state)
{
    state->last = record;
    ++state->answers;
    // A failed poll changes only the last record and the counts. The values, their predecessors
    // and the change times stay as the last good poll left them.
    if (!record.problem.isEmpty()) {
        ++state->failures;
        return;
    }
    // A values_from_poll of 0 means no values yet, so poll numbers must start at 1. After the
    // first good poll `previous` is empty, and nothing counts as changed.
    state->previous = state->values_from_poll ? state->values : QList<quint32>();
    state->values = point_values(command, record.answer.data);
    state->values_from_poll = record.number;
    // New entries are invalid times, which stand for a point not yet seen to change.
    while (state->changed_at.size() < state->values.size())
        state->changed_at << QDateTime();
    // Compares with the last good poll, so a change that happened during failed polls is found
    // too, and gets the start time of the poll that first shows it.
    for (int i = 0; i < state->previous.size() && i < state->values.size(); ++i) {
        if (state->previous.at(i) != state->values.at(i))
            state->changed_at[i] = record.started;
    }
}

QStringList watch_lines(const Options &options, const Command &command, const WatchState &state, bool highlight)
{
    QStringList lines;
    lines << QStringLiteral("krelt %1    %2 station %3, every %4 ms")
                 .arg(command.text, options.link_name())
                 .arg(options.station)
                 .arg(options.interval_ms);
    const PollRecord &last = state.last;
    if (last.number == 0) {
        lines << QStringLiteral("waiting for the first answer");
    } else if (last.problem.isEmpty()) {
        lines << QStringLiteral("%1  poll %2: ok, reply in %3 ms")
                     .arg(time_text(last.started))
                     .arg(last.number)
                     .arg(last.answer.latency_ms, 0, 'f', 1);
    } else {
        lines << QStringLiteral("%1  poll %2: failed: %3")
                     .arg(time_text(last.started))
                     .arg(last.number)
                     .arg(problem_with_status(last.problem, last.answer.status));
    }
    lines << QStringLiteral("answers %1, ok %2, failed %3")
                 .arg(state.answers)
                 .arg(state.answers - state.failures)
                 .arg(state.failures);
    lines << QString();
    if (state.values_from_poll == 0) {
        lines << QStringLiteral("no values yet");
        return lines;
    }
    // After a failed poll the values are older than the status line above them, so their own poll
    // is named.
    if (state.values_from_poll != last.number)
        lines << QStringLiteral("values of poll %1:").arg(state.values_from_poll);
    lines << QStringLiteral("address   hex            decimal     last change");
    int i = 0;  // the point's place in the values, across the areas
    for (const Area &area : command.areas) {
        for (int k = 0; k < area.count; ++k, ++i) {
            // Both lists outlast a failed poll, so the mark stays until the next good one. value()
            // gives a default for a missing entry, but at() needs `values` to hold each point of
            // the areas, in their order.
            const bool changed = !state.previous.isEmpty() && state.previous.value(i) != state.values.at(i);
            const QDateTime changed_at = state.changed_at.value(i);
            QString row = point_row(area.point_text(k), area, state.values.at(i));
            // Padding to 32 lines up the marks and times, also behind the shorter rows of bits. A
            // point that has never changed keeps its bare row.
            if (changed || changed_at.isValid()) {
                row = QStringLiteral("%1 %2 %3")
                          .arg(row, -32)
                          .arg(changed ? QLatin1Char('*') : QLatin1Char(' '))
                          .arg(changed_at.isValid() ? changed_at.toString(QStringLiteral("HH:mm:ss.zzz")) : QString());
            }
            // The sequences enclose the whole row; draw() relies on finding them at its very start
            // and end.
            if (changed && highlight)
                row = QLatin1String(reverse_video) + row + QLatin1String(normal_video);
            lines << row;
        }
    }
    return lines;
}

namespace {

class WatchView : public PollSink
{
public:
    // Drawn once before any poll, so the screen says that it is waiting. The options and the
    // command are kept by reference and must outlive the view.
    WatchView(const Options &options, const Command &command) : options(options), command(command)
    {
        print_out(QLatin1String(hide_cursor));
        draw();
    }
    void poll(const PollRecord &record) override
    {
        take_watch_poll(command, record, &state);
        draw();
    }
    void end(const PollSummary &summary) override { print_out(QLatin1String(show_cursor) + summary.text()); }

private:
    void draw()
    {
        // Without colours a changed row is still marked by its asterisk.
        QStringList lines = watch_lines(options, command, state, colour_wanted());
        lines << QStringLiteral("Ctrl-C ends the watch");
        // A view taller than the terminal would scroll, and moving up would no longer find its top.
        const int rows = qMax(3, terminal_rows() - 1);
        if (lines.size() > rows) {
            const int hidden = lines.size() - rows + 1;
            lines = lines.mid(0, rows - 1);
            lines << QStringLiteral("... %1 more lines: make the terminal taller").arg(hidden);
        }
        const int columns = qMax(20, terminal_columns() - 1);
        QString text;
        // Moves up over the previous drawing and to the left edge. The first drawing has nothing
        // to go over and starts where the cursor is.
        if (lines_drawn > 0)
            text += QStringLiteral("\x1b[%1A\r").arg(lines_drawn);
        for (const QString &line : lines) {
            // Cut to the width: a wrapped line would take two rows. Control sequences take none.
            const bool highlighted = line.startsWith(QLatin1String(reverse_video));
            QString shown = line;
            // The sequences are taken off before the cut and put back after it; cutting the row as
            // it stands could lose the closing one and leave what follows in reverse video.
            if (highlighted)
                shown = line.mid(int(qstrlen(reverse_video)),
                                 line.size() - int(qstrlen(reverse_video)) - int(qstrlen(normal_video)));
            shown = shown.left(columns);
            if (highlighted)
                shown = QLatin1String(reverse_video) + shown + QLatin1String(normal_video);
            text += shown + QLatin1String(clear_to_line_end) + QLatin1Char('\n');
        }
        // Removes the rows left over when the previous drawing was longer than this one.
        text += QLatin1String(clear_below);
        // Counted after the shortening above, because the next drawing must move up by the rows
        // really written.
        lines_drawn = lines.size();
        print_out(text);
    }

    const Options &options;
    const Command &command;
    WatchState state;
    int lines_drawn = 0;
};

}  // namespace

std::unique_ptr<PollSink> make_watch_view(const Options &options, const Command &command)
{
    return std::make_unique<WatchView>(options, command);
}

}  // namespace krelt::cli
