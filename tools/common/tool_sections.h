// SPDX-License-Identifier: Apache-2.0
// The sections of a tag map that belong to a tool, beside the map's own groups and links. Every
// tool reads the same file and takes them as they are; each reads its own (the gateway's mqtt:
// in tools/gateway/mqtt_settings.*, its metrics: in tools/gateway/metrics_settings.*). A tool with a section of its own adds it here.
#pragma once

#include <QStringList>

namespace krelt::tools {

constexpr const char mqtt_section[] = "mqtt";
constexpr const char metrics_section[] = "metrics";  // the gateway's Prometheus endpoint

inline QStringList tag_map_tool_sections()
{
    return {QLatin1String(mqtt_section), QLatin1String(metrics_section)};
}

}  // namespace krelt::tools
