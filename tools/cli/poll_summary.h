// SPDX-License-Identifier: Apache-2.0
// The summary of a poll: answers, failures by status, latency spread. Its memory does not grow
// with the number of polls (an endless poll runs for months): the spread is a fixed histogram.
#pragma once

#include "tools/cli/latency_spread.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

namespace krelt::cli {

class PollSummary
{
public:
    // `problem` is empty for a good answer; `status` is the answer's status
    // (0 with a problem means the answer lacked data).
    void add(int status, const QString &problem, double latency_ms);
    // A poll that sent nothing (the link was down): a failure without a latency.
    void add_unsent(const QString &problem);
    // Polls skipped because their time had passed (neither answers nor failures).
    void add_missed(qint64 count) { missed += count; }
    qint64 missed_polls() const { return missed; }

    qint64 answers() const { return polls; }
    qint64 failures() const;
    double minimum_ms() const { return latencies.minimum_ms(); }
    double median_ms() const { return latencies.median_ms(); }  // the mean of the two middle ones for an even count
    double p99_ms() const { return latencies.p99_ms(); }
    double maximum_ms() const { return latencies.maximum_ms(); }

    // What the driver's link showed over the run: late replies it dropped,
    // and the times an answer may have carried another request's data.
    void set_link_counts(int late_replies, int shifts_suspected);

    QString text() const;
    QJsonObject json() const;

private:
    struct Failure
    {
        int status = 0;
        QString problem;
        qint64 count = 0;
    };
    void count_failure(int status, const QString &problem);

    qint64 polls = 0;
    qint64 missed = 0;
    int late_replies = 0;
    int shifts_suspected = 0;
    LatencySpread latencies;                     // of the polls that were sent
    QMap<QString, Failure> failures_by_problem;  // keyed by status and words
};

}  // namespace krelt::cli
