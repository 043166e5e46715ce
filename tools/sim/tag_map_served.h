// SPDX-License-Identifier: Apache-2.0
// krelt-sim --tags FILE: the tag map read, its stations added to the ones served, and without a
// link on the command line, the map's own link taken.
#pragma once

#include "tags/tag_map.h"
#include "tools/sim/options.h"

#include <QStringList>

#include <optional>

namespace krelt::sim {

// The map of options.tags_file, with `options` changed to serve it; no value and the reasons
// ("FILE:LINE: reason" each) when it cannot be used.
std::optional<krelt::tags::TagMap> serve_tag_map(Options &options, QStringList *errors);

}  // namespace krelt::sim
