// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/sparkplug_commands.h"

namespace krelt::gateway::sparkplug {

// Reads decoded Sparkplug commands without acting on them. asks_rebirth() answers whether a node
// command wants a new birth, while device_writes() turns each metric of a device command into
// either a tag index with JSON text or a refusal. Values are converted by command_json(), so its
// reasons for refusing pass through unchanged.
bool asks_rebirth(const pb::Payload &command)
{
    for (const Metric &metric : command.metrics()) {
        if (metric.name() == rebirth_metric && metric.value_case() == Metric::kBooleanValue && metric.boolean_value())
            return true;
    }
    return false;
}

std::vector<CommandWrite> device_writes(const pb::Payload &command, const tags::Station &station,
                                        const std::unordered_map<quint64, int> &aliases)
{
    std::vector<CommandWrite> out;
    for (const Metric &metric : command.metrics()) {
        CommandWrite write;
        // A name takes precedence: when it matches no tag, an alias in the same metric is not
        // tried.
        if (metric.has_name()) {
            write.metric = QString::fromStdString(metric.name());
            for (size_t t = 0; t < station.tags.size(); ++t)
                if (station.tags[t].name == write.metric)
                    write.tag = int(t);
        } else if (metric.has_alias()) {
            write.metric = QStringLiteral("alias %1").arg(metric.alias());
            const auto found = aliases.find(metric.alias());
            if (found != aliases.end())
                write.tag = found->second;
        }
        // A refused metric still gets an entry, so the result has one for each metric of the
        // command, and one bad metric does not hold back the others.
        if (write.tag < 0) {
            write.refusal = write.metric.isEmpty()
                                ? QStringLiteral("a metric with neither name nor alias")
                                : QStringLiteral("%1 has no metric %2").arg(station.name, write.metric);
        } else {
            const tags::Tag &tag = station.tags[size_t(write.tag)];
            // Replaces "alias N" with the tag's name, so that later reports name the tag.
            write.metric = tag.name;
            QString why;
            if (const std::optional<QByteArray> json = command_json(metric, tag, &why))
                write.json = *json;
            else
                write.refusal = why;
        }
        out.push_back(write);
    }
    return out;
}

}  // namespace krelt::gateway::sparkplug
