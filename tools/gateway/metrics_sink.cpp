// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/metrics_sink.h"

#include "framework/status.h"
#include "tags/read_plan.h"
#include "tools/gateway/mqtt_client.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <QJsonObject>
#include <QMutexLocker>

#include <exception>

namespace krelt::gateway {

// Turns gateway events into Prometheus series held in one registry, which an HTTP exposer serves
// once listen() has succeeded. The constructor registers the metric families and keeps raw
// pointers into the registry; started() then creates the series of the map's links and stations.
// Counts arrive in two ways: request_done() increments as a request ends, while stats() gets
// running totals kept elsewhere and passes them through follow(), which adds only what is new. The
// mutex guards the station cache and the followed totals, shared by calls from different threads.
const std::vector<double> request_duration_buckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                      0.1,    0.25,  0.5,    1,     2.5,  5,     10};

namespace {

std::string text(const QString &s)
{
    // toStdString gives UTF-8, the encoding Prometheus expects in label values, so names outside
    // ASCII survive.
    return s.toStdString();
}

// The return type is deduced because each builder registers a different kind of family. The
// registry owns the family, so the reference holds as long as the registry does.
template <typename Builder>
auto &family(Builder builder, const char *name, const char *help, prometheus::Registry &registry)
{
    return builder.Name(name).Help(help).Register(registry);
}

}  // namespace

MetricsSink::MetricsSink(const SinkContext &context, MetricsSettings settings)
    : settings(std::move(settings)),
      mqtt(context.mqtt),
      registry(std::make_shared<prometheus::Registry>())
{
    using prometheus::BuildCounter;
    using prometheus::BuildGauge;
    prometheus::Registry &r = *registry;
    requests = &family(BuildCounter(), "krelt_gateway_requests_total", "Requests a link sent to a station", r);
    answers = &family(BuildCounter(), "krelt_gateway_answers_total", "Requests the station answered", r);
    timeouts = &family(BuildCounter(), "krelt_gateway_timeouts_total",
                       "Requests with no complete reply within the link's time-out", r);
    refusals = &family(BuildCounter(), "krelt_gateway_refusals_total", "Requests the station refused", r);
    failures = &family(BuildCounter(), "krelt_gateway_request_failures_total",
                       "Requests that failed otherwise (a reply that failed its checks, the link gone)", r);
    duration = &family(prometheus::BuildHistogram(), "krelt_gateway_request_duration_seconds",
                       "Time from a request to its reply or refusal (time-outs left out)", r);
    station_up = &family(BuildGauge(), "krelt_gateway_station_up", "1 while the station answers its polls", r);
    link_up = &family(BuildGauge(), "krelt_gateway_link_up", "1 while the link is connected or open", r);
    reconnects = &family(BuildCounter(), "krelt_gateway_link_reconnects_total",
                         "Times the link was connected or opened again", r);
    link_failures = &family(BuildCounter(), "krelt_gateway_link_failures_total",
                            "Times the link was found down or could not be connected or opened", r);
    late_replies = &family(BuildCounter(), "krelt_gateway_late_replies_total",
                           "Replies that came after their request's time-out, dropped by the driver", r);
    shifts = &family(BuildCounter(), "krelt_gateway_suspected_shifts_total",
                     "Times the driver suspected a reply answered an earlier request", r);
    values_published = &family(BuildCounter(), "krelt_gateway_values_published_total",
                               "Value messages an output of the gateway published", r);
    // A family without labels has a single series. Adding it here makes it visible at 0 from the
    // first scrape and leaves a plain pointer to set later.
    queue_messages = &family(BuildGauge(), "krelt_gateway_publish_queue_messages",
                             "Messages waiting for the broker, and those in the MQTT client's hands", r)
                          .Add({});
    queue_bytes =
        &family(BuildGauge(), "krelt_gateway_publish_queue_bytes", "Bytes of the messages waiting", r).Add({});
    queue_dropped = &family(BuildCounter(), "krelt_gateway_publish_dropped_total",
                            "Messages dropped, the oldest first, from a full publish queue", r)
                         .Add({});
    broker_up =
        &family(BuildGauge(), "krelt_gateway_broker_up", "1 while the gateway is connected to the broker", r).Add({});
    broker_connections = &family(BuildCounter(), "krelt_gateway_broker_connections_total",
                                 "Connections made to the broker, the first one among them", r)
                              .Add({});
    // With mqtt as the context object the lambda runs in that object's thread. It touches only the
    // gauge, whose updates are atomic, and so takes no lock.
    connections =
        QObject::connect(mqtt, &MqttClient::connection_changed, mqtt, [this](bool up) { broker_up->Set(up ? 1 : 0); });
}

MetricsSink::~MetricsSink()
{
    // The lambda captures this, and mqtt can outlive the sink, so the connection has to be cut
    // before the members go.
    QObject::disconnect(connections);
    exposer.reset();  // no scrape runs past here
}

bool MetricsSink::listen(QString *error)
{
    try {
        // The exposer's constructor binds the address and throws when it cannot, for instance on a
        // port in use; exposer then stays null. The 1 is its number of server threads.
        exposer = std::make_unique<prometheus::Exposer>(text(settings.listen), 1);
    } catch (const std::exception &e) {
        *error =
            QStringLiteral("metrics: cannot listen on %1: %2").arg(settings.listen, QString::fromLocal8Bit(e.what()));
        return false;
    }
    // The exposer holds the registry only weakly; the sink's shared pointer is what keeps the
    // series alive.
    exposer->RegisterCollectable(registry);
    return true;
}

std::string MetricsSink::scrape_text() const
{
    return prometheus::TextSerializer().Serialize(registry->Collect());
}

// Finds a station's series, creating them on first use. Callers must hold the lock, which is not
// recursive, so it cannot be taken again here. The returned reference stays valid as later
// stations are added, since a std::map does not move its entries.
MetricsSink::StationMetrics &MetricsSink::station_metrics(const QString &link, const QString &station)
{
    const auto key = std::make_pair(link, station);
    auto it = stations.find(key);
    if (it != stations.end())
        return it->second;
    const prometheus::Labels labels{{"link", text(link)}, {"station", text(station)}};
    // The initializers go by position and must follow the member order of StationMetrics: five
    // counters, then the histogram, then the gauge. Five of them share a type, so a swap would
    // compile and miscount.
    StationMetrics m{&requests->Add(labels),  &answers->Add(labels),  &timeouts->Add(labels),
                     &refusals->Add(labels),  &failures->Add(labels), &duration->Add(labels, request_duration_buckets),
                     &station_up->Add(labels)};
    return stations.emplace(key, m).first->second;
}

void MetricsSink::started(const tags::TagMap &map)
{
    // Every series there from the start, at 0: a rate over a series that appears later misses its first counts.
    QMutexLocker locker(&lock);
    for (const tags::Link &link : map.links) {
        link_up->Add({{"link", text(link.name)}});
        for (prometheus::Family<prometheus::Counter> *f : {reconnects, link_failures, late_replies, shifts})
            f->Add({{"link", text(link.name)}});
        for (const tags::Station &station : link.stations)
            station_metrics(link.name, station.name);
    }
}

void MetricsSink::request_done(const SinkRequest &request)
{
    QMutexLocker locker(&lock);
    StationMetrics &m = station_metrics(request.place.link_entry->name, request.place.station_entry->name);
    // A request counts once here and once in exactly one of the four outcomes below, so answers,
    // timeouts, refusals and failures add up to requests.
    m.requests->Increment();
    if (request.status == StatusOk) {
        m.answers->Increment();
        // Only a success touches the gauge here; a failed request leaves it alone, and
        // station_state() decides when the station counts as down.
        m.up->Set(1);
    } else if (request.status == StatusReplyTimeout) {
        m.timeouts->Increment();
    } else if (tags::is_refusal(request.status)) {
        m.refusals->Increment();
    } else {
        m.failures->Increment();
    }
    // Latency comes in milliseconds and the buckets are in seconds: 12 ms is observed as 0.012 and
    // first counted in the 0.025 bucket.
    if (request.status != StatusReplyTimeout)
        m.duration->Observe(request.latency_ms / 1000.0);
}

void MetricsSink::station_state(const SinkPlace &station, bool answering)
{
    QMutexLocker locker(&lock);
    station_metrics(station.link_entry->name, station.station_entry->name).up->Set(answering ? 1 : 0);
}

void MetricsSink::link_state(const SinkPlace &link, bool up, qint64 now_ms, const QDateTime &time)
{
    (void)now_ms, (void)time;
    // Add returns the existing series when the labels are already known. The family does its own
    // locking and the sink's maps are not used, so the mutex is not needed.
    link_up->Add({{"link", text(link.link_entry->name)}}).Set(up ? 1 : 0);
}

// Called with the lock held, as it changes followed. A counter can only grow, so a total is turned
// into a step: from 5 to 8 adds 3, and a drop from 8 to 2 means the keeper began again, so the
// whole 2 is added and the counter goes from 8 to 10.
void MetricsSink::follow(prometheus::Counter &counter, double total)
{
    // A counter not seen before starts with a last total of 0, so its first total is added whole.
    // The address works as a key because the family returns the same counter for the same labels.
    double &last = followed[&counter];
    counter.Increment(total >= last ? total - last : total);
    last = total;
}

void MetricsSink::stats(const QJsonObject &stats)
{
    QMutexLocker locker(&lock);
    const QJsonObject links = stats.value(QLatin1String("links")).toObject();
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        const QJsonObject one = it.value().toObject();
        const prometheus::Labels labels{{"link", text(it.key())}};
        follow(reconnects->Add(labels), one.value(QLatin1String("reconnects")).toDouble());
        follow(link_failures->Add(labels), one.value(QLatin1String("link_failures")).toDouble());
        follow(late_replies->Add(labels), one.value(QLatin1String("late_replies")).toDouble());
        follow(shifts->Add(labels), one.value(QLatin1String("shifts_suspected")).toDouble());
    }
    const QJsonObject broker = stats.value(QLatin1String("mqtt")).toObject();
    queue_messages->Set(broker.value(QLatin1String("buffered")).toDouble());
    queue_bytes->Set(broker.value(QLatin1String("buffered_bytes")).toDouble());
    follow(*queue_dropped, broker.value(QLatin1String("dropped")).toDouble());
    follow(*broker_connections, broker.value(QLatin1String("connections")).toDouble());
    // The signal tells only of changes after the constructor connected to it; the report also sets
    // the state as it stands.
    broker_up->Set(broker.value(QLatin1String("connected")).toBool() ? 1 : 0);
    for (const ValueSink *output : counted_outputs) {
        const qint64 published = output->values_published();
        // A negative count marks an output that keeps none; it is skipped and gets no series,
        // rather than one stuck at 0.
        if (published >= 0)
            follow(values_published->Add({{"sink", text(output->name())}}), double(published));
    }
}

}  // namespace krelt::gateway
