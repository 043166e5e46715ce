// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/sparkplug_topics.h"

namespace krelt::gateway {

namespace {

// Builds the edge node's topics by joining levels with slashes. device() extends node(), and
// command_device() undoes what device() makes for DCMD, so publishing, filtering and parsing share
// one layout.
const QString namespace_level = QStringLiteral("spBv1.0");

}  // namespace

QString SparkplugTopics::node(const char *type) const
{
    return namespace_level + QLatin1Char('/') + ids.group_id + QLatin1Char('/') + QLatin1String(type) + QLatin1Char('/')
           + ids.edge_node_id;
}

QString SparkplugTopics::device(const char *type, const QString &station) const
{
    return node(type) + QLatin1Char('/') + station;
}

QString SparkplugTopics::state() const
{
    if (ids.primary_host_id.isEmpty())
        return QString();
    return namespace_level + QStringLiteral("/STATE/") + ids.primary_host_id;
}

QString SparkplugTopics::device_command_filter() const
{
    return device("DCMD", QStringLiteral("+"));
}

std::optional<QString> SparkplugTopics::command_device(const QString &topic) const
{
    // The closing slash keeps a longer node name from matching: for edge node E1, the topic
    // .../DCMD/E12/S1 is refused.
    const QString head = node("DCMD") + QLatin1Char('/');
    if (!topic.startsWith(head))
        return std::nullopt;
    const QString station = topic.mid(head.size());
    // Exactly one level may follow, as the filter's + matches.
    if (station.isEmpty() || station.contains(QLatin1Char('/')))
        return std::nullopt;
    return station;
}

}  // namespace krelt::gateway
