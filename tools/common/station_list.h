// SPDX-License-Identifier: Apache-2.0
// Station lists as a user types them: "1", "1,3", "0-3,7", "0-255".
#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace krelt::tools {

// "1", "1,3", "0-3,7", "0-255": the stations named, ascending, each once; no value when the text is bad
// (empty part, not decimal, outside 0..255, low > high).
std::optional<QList<int>> parse_station_list(const QString &text);

}  // namespace krelt::tools
