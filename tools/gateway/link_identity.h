// SPDX-License-Identifier: Apache-2.0
// What of a link its worker runs on, as one text: its connection and line settings, its stations
// and every field of their tags the gateway uses, each tag's poll group by name and period. Two
// links with the same text are polled and published alike, so a reload keeps the running one;
// the lines the file has them on, and the simulator's `sim:`, are left out.
#pragma once

#include "tags/tag_map.h"

#include <QString>

namespace krelt::gateway {

QString link_identity(const tags::TagMap &map, const tags::Link &link);

}  // namespace krelt::gateway
