// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/poll_summary.h"

#include "tools/cli/answer_format.h"
#include "tools/cli/status_words.h"
#include "tools/common/counted.h"

#include <QJsonArray>

namespace krelt::cli {

// Gathers the results of a poll and renders them as text or JSON. Each poll raises `polls`; a
// failed one also goes into a map entry shared by failures of the same status and words, so memory
// grows with the number of different problems, not of polls. Good answers are not stored but
// worked out as answers less failures. The link counts come from outside and must be set before
// text() or json() is called.
void PollSummary::add(int status, const QString &problem, double latency_ms)
{
    ++polls;
    // A failed answer adds its latency too, so timeouts show in the p99 and the maximum.
    latencies.add(latency_ms);
    if (!problem.isEmpty())
        count_failure(status, problem);
}

void PollSummary::add_unsent(const QString &problem)
{
    ++polls;
    count_failure(0, problem);
}

void PollSummary::count_failure(int status, const QString &problem)
{
    // A new key starts as an empty Failure with count 0. Status and words are written again on
    // each hit, with the same values, as the key is made of both.
    Failure &failure = failures_by_problem[status_hex(status) + problem];
    failure.status = status;
    failure.problem = problem;
    ++failure.count;
}

// Summed from the map on each call, so the total cannot differ from the lines listed per problem.
qint64 PollSummary::failures() const
{
    qint64 count = 0;
    for (const Failure &failure : failures_by_problem)
        count += failure.count;
    return count;
}

void PollSummary::set_link_counts(int late, int shifts)
{
    late_replies = late;
    shifts_suspected = shifts;
}

QString PollSummary::text() const
{
    QString text =
        QStringLiteral("answers: %1, ok: %2, failed: %3\n").arg(answers()).arg(answers() - failures()).arg(failures());
    for (const Failure &failure : failures_by_problem)
        text +=
            QStringLiteral("  %1 x %2\n").arg(failure.count).arg(problem_with_status(failure.problem, failure.status));
    if (missed > 0)
        text += QStringLiteral("skipped: %1 whose time had passed (a poll or krelt ran late)\n")
                    .arg(krelt::tools::counted(missed, "poll"));
    text += QStringLiteral("latency: min %1 ms, median %2 ms, p99 %3 ms, max %4 ms\n")
                .arg(minimum_ms(), 0, 'f', 1)
                .arg(median_ms(), 0, 'f', 1)
                .arg(p99_ms(), 0, 'f', 1)
                .arg(maximum_ms(), 0, 'f', 1);
    if (late_replies > 0 || shifts_suspected > 0)
        text += QStringLiteral("link: %1 late replies dropped, %2 possible shifts of an answer to another request\n")
                    .arg(late_replies)
                    .arg(shifts_suspected);
    return text;
}

QJsonObject PollSummary::json() const
{
    QJsonArray failures_json;
    for (const Failure &failure : failures_by_problem) {
        // Through quint32 a status with its top bit set stays positive in JSON: -1 would be
        // written as 4294967295.
        failures_json.append(QJsonObject{{QStringLiteral("status"), qint64(quint32(failure.status))},
                                         {QStringLiteral("status_hex"), status_hex(failure.status)},
                                         {QStringLiteral("message"), failure.problem},
                                         {QStringLiteral("count"), failure.count}});
    }
    // Three decimals: 1.23456 ms becomes 1234.56, rounds to 1235 and gives 1.235.
    auto rounded = [](double ms) { return qRound(ms * 1000) / 1000.0; };
    return QJsonObject{
        {QStringLiteral("answers"), answers()},
        {QStringLiteral("ok"), answers() - failures()},
        {QStringLiteral("failed"), failures()},
        {QStringLiteral("failures"), failures_json},
        {QStringLiteral("skipped"), missed},
        {QStringLiteral("latency_ms"), QJsonObject{{QStringLiteral("min"), rounded(minimum_ms())},
                                                   {QStringLiteral("median"), rounded(median_ms())},
                                                   {QStringLiteral("p99"), rounded(p99_ms())},
                                                   {QStringLiteral("max"), rounded(maximum_ms())}}},
        {QStringLiteral("late_replies"), late_replies},
        {QStringLiteral("shifts_suspected"), shifts_suspected},
    };
}

}  // namespace krelt::cli
