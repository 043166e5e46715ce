// SPDX-License-Identifier: Apache-2.0
// When a tag's value goes out, and what it says: a good value when it moved by more than the
// tag's deadband from the one last published (any change with no deadband), at least every
// `republish_ms` (0: every reading), and whenever the quality or the failure's status changes.
// A bad or stale message carries the last good value (null before the first).
#pragma once

#include "tags/tag.h"
#include "tags/tag_status.h"
#include "tags/tag_value.h"
#include "tools/gateway/payloads.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace krelt::gateway {

// The statuses of a stale value: the link is down; the link is up, but the value was not read in
// time (late_after_ms).
constexpr int status_link_down = tags::TagStatusLinkDown;
constexpr int status_read_late = tags::TagStatusReadLate;

class TagPublisher
{
public:
    TagPublisher(const tags::Tag &tag, QString topic, int republish_ms);

    const QString &topic() const { return value_topic; }
    const tags::Tag &tag() const { return *published_tag; }

    // The payload to publish for a reading at `now_ms` (monotonic) and `time` (UTC), or none.
    // `force`: publish whatever it holds (a write's value read back).
    std::optional<QByteArray> reading(const tags::Reading &reading, qint64 now_ms, const QDateTime &time,
                                      bool force = false);
    // The payload that says its link is down, once per outage.
    std::optional<QByteArray> link_down(qint64 now_ms, const QDateTime &time);
    // The payload that says a good value was not read again in time, once until it is; a bad
    // value stays bad.
    std::optional<QByteArray> late(qint64 now_ms, const QDateTime &time);

private:
    bool moved(const QVariant &value) const;
    QByteArray published(const QVariant &value, Quality quality, int status, qint64 now_ms, const QDateTime &time);

    const tags::Tag *published_tag;
    QString value_topic;
    int republish_ms;
    QVariant last_good;
    bool ever = false;
    QVariant published_value;
    Quality published_quality = Quality::Good;
    int published_status = 0;
    qint64 published_at = 0;
};

}  // namespace krelt::gateway
