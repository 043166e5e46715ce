// SPDX-License-Identifier: Apache-2.0
// A count and its noun, the noun plural unless the count is one: "1 link", "2 links", "0 tags".
#pragma once

#include <QString>

namespace krelt::tools {

// `plural` when the noun does not just take an s ("reply", "replies").
inline QString counted(qint64 count, const char *singular, const char *plural = nullptr)
{
    const QString noun = count == 1 ? QLatin1String(singular)
                         : plural   ? QLatin1String(plural)
                                    : QLatin1String(singular) + QLatin1Char('s');
    return QStringLiteral("%1 %2").arg(count).arg(noun);
}

}  // namespace krelt::tools
