// SPDX-License-Identifier: Apache-2.0
#include "tools/common/station_list.h"

#include "protocol/vocabulary.h"

#include <QStringList>

#include <bitset>

namespace krelt::tools {

// Marks the named stations in a bitset, then reads it from lowest to highest, which both sorts the
// list and drops repeats: "3,1-2,1" gives 1, 2, 3.
std::optional<QList<int>> parse_station_list(const QString &text)
{
    std::bitset<highest_station + 1> named;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QStringList range = part.split(QLatin1Char('-'));
        if (range.size() > 2)
            return std::nullopt;
        // ok_high starts true because a single station such as "7" has no second number to parse:
        // high takes the value of low.
        bool ok_low = false, ok_high = true;
        const int low = range[0].toInt(&ok_low, 10);
        const int high = range.size() == 2 ? range[1].toInt(&ok_high, 10) : low;
        if (!ok_low || !ok_high || !is_station(low) || !is_station(high) || low > high)
            return std::nullopt;
        for (int s = low; s <= high; ++s)
            named.set(size_t(s));
    }
    QList<int> stations;
    for (int s = lowest_station; s <= highest_station; ++s) {
        if (named.test(size_t(s)))
            stations.append(s);
    }
    return stations;
}

}  // namespace krelt::tools
