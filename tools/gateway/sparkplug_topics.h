// SPDX-License-Identifier: Apache-2.0
// The Sparkplug B topic namespace of the gateway's edge node:
//   spBv1.0/GROUP/NBIRTH|NDATA|NDEATH|NCMD/EDGE_NODE          the gateway itself
//   spBv1.0/GROUP/DBIRTH|DDATA|DDEATH|DCMD/EDGE_NODE/STATION  each station, a device
//   spBv1.0/STATE/PRIMARY_HOST                                the primary host's state (JSON, retained)
#pragma once

#include "tools/gateway/mqtt_settings.h"

#include <QString>

#include <optional>

namespace krelt::gateway {

struct SparkplugTopics
{
    explicit SparkplugTopics(SparkplugSettings ids) : ids(std::move(ids)) {}

    // `type`: NBIRTH, NDATA, NDEATH or NCMD.
    QString node(const char *type) const;
    // `type`: DBIRTH, DDATA, DDEATH or DCMD.
    QString device(const char *type, const QString &station) const;
    QString state() const;                  // of the primary host; empty without one
    QString device_command_filter() const;  // spBv1.0/GROUP/DCMD/EDGE_NODE/+
    // The station a DCMD topic of this edge node names; no value for any other topic.
    std::optional<QString> command_device(const QString &topic) const;

    SparkplugSettings ids;
};

}  // namespace krelt::gateway
