// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/sinks.h"

#include "tools/gateway/home_assistant_sink.h"
#include "tools/gateway/json_sink.h"
#include "tools/gateway/metrics_sink.h"
#include "tools/gateway/sparkplug_sink.h"

namespace krelt::gateway {

// Builds the outputs the settings switch on, in a fixed order, and hands their ownership to the
// caller. The metrics output is made last and joins only if it can listen; otherwise its error is
// reported and the other outputs are still returned.
std::vector<std::unique_ptr<ValueSink>> make_sinks(const SinkContext &context, QStringList *errors)
{
    std::vector<std::unique_ptr<ValueSink>> sinks;
    if (context.settings->json_on())
        sinks.push_back(std::make_unique<JsonSink>(context));
    if (context.settings->sparkplug_on())
        sinks.push_back(std::make_unique<SparkplugSink>(*context.settings, context.write));
    if (context.settings->home_assistant)
        sinks.push_back(std::make_unique<HomeAssistantSink>(context));
    // Last: it counts what the others published.
    const std::optional<MetricsSettings> metrics = read_metrics_settings(*context.map, errors);
    if (metrics && metrics->enabled) {
        auto sink = std::make_unique<MetricsSink>(context, *metrics);
        QString error;
        if (!sink->listen(&error)) {
            *errors << error;
        } else {
            std::vector<const ValueSink *> outputs;
            // These plain pointers stay good when `sinks` grows or is moved, because the objects
            // themselves do not move. They last only as long as the outputs do.
            for (const std::unique_ptr<ValueSink> &each : sinks)
                outputs.push_back(each.get());
            // Done before the metrics output joins the list, so it does not count itself.
            sink->count_values_of(std::move(outputs));
            sinks.push_back(std::move(sink));
        }
    }
    return sinks;
}

}  // namespace krelt::gateway
