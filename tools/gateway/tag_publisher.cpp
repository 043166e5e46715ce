// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/tag_publisher.h"

#include <cmath>

namespace krelt::gateway {

TagPublisher::TagPublisher(const tags::Tag &tag, QString topic, int republish_ms)
    : tag_(&tag),
      topic_(std::move(topic)),
      republish_ms_(republish_ms)
{}

bool TagPublisher::moved(const QVariant &value) const
{
    if (!published_value_.isValid())
        return true;
    if (!tags::is_numeric(tag_->type))
        return value != published_value_;
    const double now = value.toDouble();
    const double before = published_value_.toDouble();
    if (std::isnan(now) || std::isnan(before))
        return std::isnan(now) != std::isnan(before);
    if (tag_->deadband <= 0)
        return value != published_value_;
    return std::fabs(now - before) > tag_->deadband;
}

QByteArray TagPublisher::published(const QVariant &value, Quality quality, int status, qint64 now_ms,
                                   const QDateTime &time)
{
    ever_ = true;
    published_quality_ = quality;
    published_status_ = status;
    published_at_ = now_ms;
    if (quality == Quality::Good)
        published_value_ = value;
    return value_payload(*tag_, value, time, quality, status);
}

std::optional<QByteArray> TagPublisher::reading(const tags::Reading &reading, qint64 now_ms, const QDateTime &time,
                                                bool force)
{
    const bool due = !ever_ || force || now_ms - published_at_ >= republish_ms_;
    if (reading.status == 0) {
        last_good_ = reading.value;
        if (due || published_quality_ != Quality::Good || moved(reading.value))
            return published(reading.value, Quality::Good, 0, now_ms, time);
        return std::nullopt;
    }
    if (due || published_quality_ != Quality::Bad || published_status_ != reading.status)
        return published(last_good_, Quality::Bad, reading.status, now_ms, time);
    return std::nullopt;
}

std::optional<QByteArray> TagPublisher::link_down(qint64 now_ms, const QDateTime &time)
{
    if (ever_ && published_quality_ == Quality::Stale)
        return std::nullopt;
    return published(last_good_, Quality::Stale, status_link_down, now_ms, time);
}

}  // namespace krelt::gateway
