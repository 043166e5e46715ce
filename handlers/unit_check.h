// SPDX-License-Identifier: Apache-2.0
// Which requests name a unit the host must still list.
#pragma once

#include <QString>
#include <QStringList>

namespace krelt {

// "{" + one or more characters none of which is "}" + "}".
bool is_braced_unit(const QString &unit_name);

// A braced unit may be served when the list is absent or empty, or holds an
// entry equal to the name or to the name followed by decimal digits. The
// name is compared as text, never as a pattern.
bool unit_in_list(const QString &unit_name, const QStringList *listed_units);

}  // namespace krelt
