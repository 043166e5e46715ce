// SPDX-License-Identifier: Apache-2.0
// Where Qt's messages go in krelt. The driver's categories (krelt.ascii...) print as Qt prints
// them. Qt's own warnings become krelt's lines ("krelt: Qt: ..."), and those about a link used
// after it closed are left out: krelt says in its own words that the link closed.
#pragma once

#include <QString>

namespace krelt::cli {

void route_qt_messages();

// For a warning of Qt's own: the line krelt prints, or empty to print none.
QString qt_warning_line(const QString &message);

}  // namespace krelt::cli
