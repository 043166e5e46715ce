// SPDX-License-Identifier: Apache-2.0
// What a link thread counts, for the stats topic and file: per station the requests, answers,
// time-outs, refusals, other failures and the latency of its exchanges (median and p99 over the
// last stats period); per link whether it is up, its reconnects, and the late replies the driver
// dropped and the shifts it suspected. Written by the link's thread, read by the main thread.
#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <vector>

namespace krelt::gateway {

class LinkStats
{
public:
    explicit LinkStats(const QStringList &station_names);

    void count(int station, int status, double latency_ms);
    void set_backoff(int station, int interval_ms);  // 0: on its periods
    void set_link_up(bool is_up);
    void count_reconnect();
    void count_link_failure();  // found down, or could not be opened or connected
    void set_driver_counts(int late, int shifts);

    // The counts so far; the latencies of the period since the last snapshot, then forgotten.
    QJsonObject snapshot();

private:
    struct Station
    {
        QString name;
        qint64 requests = 0;
        qint64 answers = 0;
        qint64 timeouts = 0;
        qint64 refusals = 0;
        qint64 failures = 0;
        int backoff_ms = 0;
        std::vector<double> latencies_ms;
    };

    QMutex lock;
    std::vector<Station> station_stats;
    bool up = false;
    qint64 reconnects = 0;
    qint64 link_failures = 0;
    int late_replies = 0;
    int shifts_suspected = 0;
};

// The value at quantile q (0..1) of `values`, by the nearest rank; `values` is sorted in place.
double quantile(std::vector<double> &values, double q);

}  // namespace krelt::gateway
