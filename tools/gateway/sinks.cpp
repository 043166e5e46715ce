// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/sinks.h"

#include "tools/gateway/json_sink.h"
#include "tools/gateway/sparkplug_sink.h"

namespace krelt::gateway {

std::vector<std::unique_ptr<ValueSink>> make_sinks(const SinkContext &context, QStringList *errors)
{
    (void)errors;  // the JSON output takes no section of its own; mqtt: sparkplug is read with mqtt:
    std::vector<std::unique_ptr<ValueSink>> sinks;
    if (context.settings->json_on())
        sinks.push_back(std::make_unique<JsonSink>(context));
    if (context.settings->sparkplug_on())
        sinks.push_back(std::make_unique<SparkplugSink>(*context.settings, context.write));
    return sinks;
}

}  // namespace krelt::gateway
