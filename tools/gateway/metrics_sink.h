// SPDX-License-Identifier: Apache-2.0
// The gateway's Prometheus endpoint (prometheus-cpp), with metrics: listen: set: GET /metrics
// on that address. Every request a link makes is counted as it ends, per link and station, and its
// time observed in a histogram (time-outs left out: their time is the time-out's); link and
// station states as they change, the broker connection as it changes. The counts the links and the
// broker client keep themselves (reconnects, late replies, suspected shifts, the publish queue,
// values published per output) are as of the last stats report, every mqtt: stats_s. A link
// started again (a reload that changed it) starts its own counts from 0: the metrics go on from
// where they were.
#pragma once

#include "tools/gateway/metrics_settings.h"
#include "tools/gateway/sinks.h"

#include <QHash>
#include <QMetaObject>
#include <QMutex>

#include <map>
#include <memory>
#include <string>

namespace prometheus {
class Counter;
class Exposer;
class Gauge;
class Histogram;
class Registry;
template <typename T>
class Family;
}  // namespace prometheus

namespace krelt::gateway {

// The request time buckets, in seconds.
extern const std::vector<double> request_duration_buckets;

class MetricsSink : public ValueSink
{
public:
    MetricsSink(const SinkContext &context, MetricsSettings settings);
    ~MetricsSink() override;

    // Listens on the settings' address; false with the reason when it cannot.
    bool listen(QString *error);
    // The outputs whose values_published() are counted (this one among them or not).
    void count_values_of(std::vector<const ValueSink *> outputs) { counted_outputs = std::move(outputs); }

    // The text a scrape gets, for the tests.
    std::string scrape_text() const;

    void started(const tags::TagMap &map) override;
    void reading(const SinkReading &reading) override { (void)reading; }
    void station_state(const SinkPlace &station, bool answering) override;
    void link_state(const SinkPlace &link, bool up, qint64 now_ms, const QDateTime &time) override;
    void request_done(const SinkRequest &request) override;
    void stats(const QJsonObject &stats) override;

private:
    struct StationMetrics
    {
        prometheus::Counter *requests, *answers, *timeouts, *refusals, *failures;
        prometheus::Histogram *duration;
        prometheus::Gauge *up;
    };
    StationMetrics &station_metrics(const QString &link, const QString &station);
    // Moves `counter` on to `total`, a count kept elsewhere that starts again from 0 when its keeper does.
    void follow(prometheus::Counter &counter, double total);

    MetricsSettings settings;
    MqttClient *mqtt;
    std::shared_ptr<prometheus::Registry> registry;
    std::unique_ptr<prometheus::Exposer> exposer;
    prometheus::Family<prometheus::Counter> *requests, *answers, *timeouts, *refusals, *failures;
    prometheus::Family<prometheus::Histogram> *duration;
    prometheus::Family<prometheus::Gauge> *station_up, *link_up;
    prometheus::Family<prometheus::Counter> *reconnects, *link_failures, *late_replies, *shifts;
    prometheus::Family<prometheus::Counter> *values_published;
    prometheus::Gauge *queue_messages, *queue_bytes, *broker_up;
    prometheus::Counter *queue_dropped, *broker_connections;

    QMutex lock;  // the links' threads meet here
    std::map<std::pair<QString, QString>, StationMetrics> stations;
    std::map<prometheus::Counter *, double> followed;  // the total each followed counter last took
    std::vector<const ValueSink *> counted_outputs;
    QMetaObject::Connection connections;
};

}  // namespace krelt::gateway
