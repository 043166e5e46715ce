// SPDX-License-Identifier: Apache-2.0
// The gateway's topics:
//   PREFIX/STATION/TAG                   a tag's value, retained
//   PREFIX/STATION/TAG/set               a write to it
//   PREFIX/STATION/TAG/set/result        the write's result
//   PREFIX/$gateway/CLIENT_ID/status     online / offline (also the will), retained
//   PREFIX/$gateway/CLIENT_ID/stats      the counts, every stats_s
#pragma once

#include <QString>

#include <optional>

namespace krelt::gateway {

struct Topics
{
    QString prefix;
    QString client_id;

    QString value(const QString &station, const QString &tag) const;
    QString set(const QString &station, const QString &tag) const;
    QString set_result(const QString &station, const QString &tag) const;
    QString status() const;
    QString stats() const;
    QString set_filter() const;  // PREFIX/+/+/set

    struct SetTarget
    {
        QString station;
        QString tag;
    };
    // The station and tag a /set topic names; no value for any other topic.
    std::optional<SetTarget> parse_set(const QString &topic) const;
};

}  // namespace krelt::gateway
