// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/poll_run.h"

#include "tools/cli/terminal_output.h"

#include <cerrno>

namespace krelt::cli {

// Runs the poll loop: poll() sends the first command, or with the link down makes an answer that
// holds only the link problem, and both end in take(), which counts the result, hands it to the
// sink and asks the grid for the next start. The next start is thus planned only once the current
// poll has its result. `ended` is shared by the ways out and turns a late poll() or take() into
// nothing. The options must hold at least one command.
int restore_pause_ms(int failed_attempts)
{
    constexpr int first_pause_ms = 250;
    constexpr int longest_pause_ms = 8000;
    if (failed_attempts <= 0)
        return 0;
    // Returning here also keeps the shift small: 6 failures give 250 << 5 = 8000, the cap itself.
    if (failed_attempts > 6)
        return longest_pause_ms;
    return qMin(longest_pause_ms, first_pause_ms << (failed_attempts - 1));
}

void PollRun::start()
{
    grid.start();
    poll();
}

void PollRun::interrupt()
{
    grid.stop();
    session.forget_answer();
    finish();
}

void PollRun::output_lost()
{
    grid.stop();
    session.forget_answer();
    ended = true;
    // Its reader has gone: a closed pipe gets no summary, as it would reach nobody.
    if (stdout_write_error() != EPIPE) {
        summary.set_link_counts(session.driver_count("late_replies"), session.driver_count("shifts_suspected"));
        print_error(summary.text());
    }
    emit finished(ExitRequestFailed);
}

bool PollRun::link_ready(QString *problem)
{
    if (session.link_up()) {
        failed_restores = 0;
        return true;
    }
    // Between attempts the poll fails at once with the reason of the last attempt, so a dead link
    // is not tried on each poll.
    if (grid.elapsed_ms() >= next_restore_ms) {
        QString error;
        if (session.restore_link(&error)) {
            failed_restores = 0;
            link_down_reason.clear();
            return true;
        }
        link_down_reason = error;
        ++failed_restores;
        // The clock is read again, so the pause runs from the end of the attempt, however long
        // that took.
        next_restore_ms = grid.elapsed_ms() + restore_pause_ms(failed_restores);
    }
    *problem = QStringLiteral("the link is down: %1")
                   .arg(link_down_reason.isEmpty() ? QStringLiteral("not connected") : link_down_reason);
    return false;
}

void PollRun::poll()
{
    if (ended)
        return;
    const QDateTime started = QDateTime::currentDateTime();
    QString problem;
    if (!link_ready(&problem)) {
        Answer answer;
        answer.link_problem = problem;
        take(started, answer);
        return;
    }
    session.send(options.commands.first(), [this, started](const Answer &answer) { take(started, answer); });
}

void PollRun::take(const QDateTime &started, const Answer &answer)
{
    if (ended)
        return;
    PollRecord record;
    record.number = ++polls_done;
    record.started = started;
    record.answer = answer;
    record.problem = answer_problem(options.commands.first(), answer, options);
    if (answer.link_problem.isEmpty())
        summary.add(answer.status, record.problem, answer.latency_ms);
    else
        summary.add_unsent(record.problem);
    sink->poll(record);
    schedule_next();
}

void PollRun::schedule_next()
{
    if (options.repeat > 0 && polls_done >= options.repeat) {
        finish();
        return;
    }
    summary.add_missed(grid.schedule_next(options.interval_ms));
}

void PollRun::finish()
{
    ended = true;
    summary.set_link_counts(session.driver_count("late_replies"), session.driver_count("shifts_suspected"));
    sink->end(summary);
    // An interrupt before the first answer exits as a failure, since no answers is not a success.
    emit finished(summary.answers() > 0 && summary.failures() == 0 ? ExitOk : ExitRequestFailed);
}

}  // namespace krelt::cli
