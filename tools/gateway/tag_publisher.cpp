// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/tag_publisher.h"

#include <cmath>

namespace krelt::gateway {

// Decides for one tag whether an event yields a payload, and remembers what the last payload said.
// reading(), link_down() and late() each decide for themselves, then go through published(), which
// updates the state the next decision compares with. The last good value read is kept apart from
// the last good value published, because a move within the deadband is not sent yet is what a
// later bad or stale message carries. The tag is held by pointer and has to outlive the publisher.
TagPublisher::TagPublisher(const tags::Tag &tag, QString topic, int republish_ms)
    : published_tag(&tag),
      value_topic(std::move(topic)),
      republish_ms(republish_ms)
{}

bool TagPublisher::moved(const QVariant &value) const
{
    if (!published_value.isValid())
        return true;
    if (!tags::is_numeric(published_tag->type))
        return value != published_value;
    const double now = value.toDouble();
    const double before = published_value.toDouble();
    // NaN is unequal even to itself, so a plain comparison would publish it on each reading; only
    // a change into or out of NaN counts.
    if (std::isnan(now) || std::isnan(before))
        return std::isnan(now) != std::isnan(before);
    if (published_tag->deadband <= 0)
        return value != published_value;
    // Measured from the value last published, so slow drift adds up: with deadband 0.5 and 10.0
    // published, 10.3 is held back and 10.6 goes out.
    return std::fabs(now - before) > published_tag->deadband;
}

QByteArray TagPublisher::published(const QVariant &value, Quality quality, int status, qint64 now_ms,
                                   const QDateTime &time)
{
    ever = true;
    published_quality = quality;
    published_status = status;
    published_at = now_ms;
    if (quality == Quality::Good)
        published_value = value;
    return value_payload(*published_tag, value, time, quality, status);
}

std::optional<QByteArray> TagPublisher::reading(const tags::Reading &reading, qint64 now_ms, const QDateTime &time,
                                                bool force)
{
    const bool due = !ever || force || now_ms - published_at >= republish_ms;
    if (reading.status == 0) {
        last_good = reading.value;
        if (due || published_quality != Quality::Good || moved(reading.value))
            return published(reading.value, Quality::Good, 0, now_ms, time);
        return std::nullopt;
    }
    if (due || published_quality != Quality::Bad || published_status != reading.status)
        return published(last_good, Quality::Bad, reading.status, now_ms, time);
    return std::nullopt;
}

std::optional<QByteArray> TagPublisher::link_down(qint64 now_ms, const QDateTime &time)
{
    if (ever && published_quality == Quality::Stale)
        return std::nullopt;
    return published(last_good, Quality::Stale, status_link_down, now_ms, time);
}

std::optional<QByteArray> TagPublisher::late(qint64 now_ms, const QDateTime &time)
{
    if (ever && published_quality != Quality::Good)
        return std::nullopt;
    return published(last_good, Quality::Stale, status_read_late, now_ms, time);
}

}  // namespace krelt::gateway
