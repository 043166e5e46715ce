// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/topics.h"

#include <QStringList>

namespace krelt::gateway {

// Composes the topics from one another: set() extends value() and set_result() extends set(), so a
// change to the value layout carries through. parse_set() undoes set(); it and set_filter() spell
// the layout out again and have to change with it.
QString Topics::value(const QString &station, const QString &tag) const
{
    return prefix + QLatin1Char('/') + station + QLatin1Char('/') + tag;
}

QString Topics::set(const QString &station, const QString &tag) const
{
    return value(station, tag) + QStringLiteral("/set");
}

QString Topics::set_result(const QString &station, const QString &tag) const
{
    return set(station, tag) + QStringLiteral("/result");
}

QString Topics::status() const
{
    return prefix + QStringLiteral("/$gateway/") + client_id + QStringLiteral("/status");
}

QString Topics::stats() const
{
    return prefix + QStringLiteral("/$gateway/") + client_id + QStringLiteral("/stats");
}

QString Topics::set_filter() const
{
    return prefix + QStringLiteral("/+/+/set");
}

std::optional<Topics::SetTarget> Topics::parse_set(const QString &topic) const
{
    const QString head = prefix + QLatin1Char('/');
    if (!topic.startsWith(head))
        return std::nullopt;
    // The prefix is cut off before splitting, so it may hold slashes itself: with prefix a/b,
    // a/b/S1/T1/set leaves S1, T1 and set.
    const QStringList levels = topic.mid(head.size()).split(QLatin1Char('/'));
    if (levels.size() != 3 || levels.at(2) != QLatin1String("set"))
        return std::nullopt;
    return SetTarget{levels.at(0), levels.at(1)};
}

}  // namespace krelt::gateway
