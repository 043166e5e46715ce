// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/link_stats.h"

#include "framework/status.h"
#include "tags/read_plan.h"

#include <QJsonValue>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace krelt::gateway {

namespace {
// Latencies kept per station between two snapshots: enough for a p99 at any sane poll rate.
constexpr size_t max_latency_samples = 20000;
}  // namespace

// The nearest rank is ceil(q * n), counted from 1. With 10 values, 0.5 gives rank 5, index 4, and
// 0.99 gives ceil(9.9) = 10, index 9. A q of 0 takes the smallest value, and an empty list gives
// 0.
double quantile(std::vector<double> &values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(q * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// The names must come in the order of the link's stations, as the other methods find a station by
// its index.
LinkStats::LinkStats(const QStringList &station_names)
{
    for (const QString &name : station_names) {
        Station station;
        station.name = name;
        station_stats.push_back(station);
    }
}

// Each request adds to exactly one of the four outcomes, so answers, timeouts, refusals and
// failures add up to requests.
void LinkStats::count(int station, int status, double latency_ms)
{
    QMutexLocker locker(&lock);
    Station &s = station_stats[size_t(station)];
    ++s.requests;
    if (status == StatusOk)
        ++s.answers;
    else if (status == StatusReplyTimeout)
        ++s.timeouts;
    else if (tags::is_refusal(status))
        ++s.refusals;
    else
        ++s.failures;
    // After a time-out there is no answer to measure, and the wait would only distort the figures.
    // Once the limit is reached, further latencies of the period are left out while the counters
    // go on.
    if (status != StatusReplyTimeout && s.latencies_ms.size() < max_latency_samples)
        s.latencies_ms.push_back(latency_ms);
}

void LinkStats::set_backoff(int station, int interval_ms)
{
    QMutexLocker locker(&lock);
    station_stats[size_t(station)].backoff_ms = interval_ms;
}

void LinkStats::set_link_up(bool is_up)
{
    QMutexLocker locker(&lock);
    up = is_up;
}

void LinkStats::count_reconnect()
{
    QMutexLocker locker(&lock);
    ++reconnects;
}

void LinkStats::count_link_failure()
{
    QMutexLocker locker(&lock);
    ++link_failures;
}

// These are the driver's running totals, so they are assigned and not added.
void LinkStats::set_driver_counts(int late, int shifts)
{
    QMutexLocker locker(&lock);
    late_replies = late;
    shifts_suspected = shifts;
}

QJsonObject LinkStats::snapshot()
{
    // Held to the end, as the latencies are sorted in place and cleared while the link's thread
    // may want to add to them.
    QMutexLocker locker(&lock);
    QJsonObject stations;
    for (Station &s : station_stats) {
        QJsonObject one;
        one.insert(QStringLiteral("requests"), double(s.requests));
        one.insert(QStringLiteral("answers"), double(s.answers));
        one.insert(QStringLiteral("timeouts"), double(s.timeouts));
        one.insert(QStringLiteral("refusals"), double(s.refusals));
        one.insert(QStringLiteral("failures"), double(s.failures));
        one.insert(QStringLiteral("backoff_ms"), s.backoff_ms);
        QJsonObject latency;
        latency.insert(QStringLiteral("samples"), double(s.latencies_ms.size()));
        // Null and not 0 when there are no samples, since quantile() would return 0 and that would
        // read as a measured latency.
        latency.insert(QStringLiteral("median"),
                       s.latencies_ms.empty() ? QJsonValue() : QJsonValue(quantile(s.latencies_ms, 0.5)));
        latency.insert(QStringLiteral("p99"),
                       s.latencies_ms.empty() ? QJsonValue() : QJsonValue(quantile(s.latencies_ms, 0.99)));
        one.insert(QStringLiteral("latency_ms"), latency);
        // Cleared only after both quantiles are taken; the counters above are not reset and keep
        // growing from one snapshot to the next.
        s.latencies_ms.clear();
        stations.insert(s.name, one);
    }
    QJsonObject out;
    out.insert(QStringLiteral("up"), up);
    out.insert(QStringLiteral("reconnects"), double(reconnects));
    out.insert(QStringLiteral("link_failures"), double(link_failures));
    out.insert(QStringLiteral("late_replies"), late_replies);
    out.insert(QStringLiteral("shifts_suspected"), shifts_suspected);
    out.insert(QStringLiteral("stations"), stations);
    return out;
}

}  // namespace krelt::gateway
