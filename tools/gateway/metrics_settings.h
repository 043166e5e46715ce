// SPDX-License-Identifier: Apache-2.0
// The gateway's `metrics:` section, which turns on its Prometheus endpoint (off when left out):
//
//   metrics:
//     listen: 127.0.0.1:9108      # IPv4 or [IPv6] address and port of /metrics
#pragma once

#include "tags/tag_map.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace krelt::gateway {

struct MetricsSettings
{
    bool enabled = false;
    QString listen = QStringLiteral("127.0.0.1:9108");  // as the HTTP server takes it
};

// The map's metrics: section (kept by the tag map reader); no value and "FILE:LINE: reason" lines
// in `errors` when it cannot be used.
std::optional<MetricsSettings> read_metrics_settings(const tags::TagMap &map, QStringList *errors);

}  // namespace krelt::gateway
