// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/sinks.h"

#include "tools/gateway/json_sink.h"

namespace krelt::gateway {

std::vector<std::unique_ptr<ValueSink>> make_sinks(const SinkContext &context, QStringList *errors)
{
    (void)errors;  // the JSON output takes no section of its own
    std::vector<std::unique_ptr<ValueSink>> sinks;
    sinks.push_back(std::make_unique<JsonSink>(context));
    return sinks;
}

}  // namespace krelt::gateway
