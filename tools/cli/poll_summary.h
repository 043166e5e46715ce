// SPDX-License-Identifier: Apache-2.0
// The summary of --repeat: answers, failures by status, latency spread.
#pragma once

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

    int answers() const { return polls; }
    int failures() const;
    double minimum_ms() const;
    double median_ms() const;  // the mean of the two middle ones for an even count
    double maximum_ms() const;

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
        int count = 0;
    };
    void count_failure(int status, const QString &problem);

    int polls = 0;
    int late_replies = 0;
    int shifts_suspected = 0;
    QList<double> latencies;  // of the polls that were sent
    QMap<QString, Failure> failures_by_problem;  // keyed by status and words
};

} // namespace krelt::cli
