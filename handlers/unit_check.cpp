// SPDX-License-Identifier: Apache-2.0
#include "handlers/unit_check.h"

#include "driver/krelt_ascii.h"

namespace krelt {

bool is_braced_unit(const QString &unit_name)
{
    const int n = unit_name.size();
    if (n < 3 || unit_name.at(0) != QLatin1Char('{') || unit_name.at(n - 1) != QLatin1Char('}'))
        return false;
    return unit_name.indexOf(QLatin1Char('}'), 1) == n - 1;
}

// The entry is the name itself, or the name followed by decimal digits (any
// script's, as a \d of a pattern would take them). The name is compared as
// text, so "." or "*" or "(" in it stand for themselves.
static bool is_name_with_digits(const QString &entry, const QString &unit_name)
{
    if (!entry.startsWith(unit_name))
        return false;
    for (int i = unit_name.size(); i < entry.size(); ++i) {
        if (!entry.at(i).isDigit())
            return false;
    }
    return true;
}

bool unit_in_list(const QString &unit_name, const QStringList *listed_units)
{
    if (!listed_units || listed_units->isEmpty())
        return true;
    for (const QString &entry : *listed_units) {
        if (is_name_with_digits(entry, unit_name))
            return true;
    }
    return false;
}

}  // namespace krelt

bool KreltAscii::unit_listed(const QString &unit_name) const
{
    return krelt::unit_in_list(unit_name, listed_units);
}
