// SPDX-License-Identifier: Apache-2.0
// krelt --tags FILE export-dissector: the tag map as a Lua table for the Wireshark dissector
// (its preference krelt.tag_table names the file), which then shows each point's tag and its
// typed, scaled value beside the raw words.
#pragma once

#include "tags/tag_map.h"

#include <QString>

namespace krelt::cli {

// The Lua file: "return { {station = 1, name = "boiler/level", prefix = "R", address = 100, ...}, ... }",
// one row per tag, with its link's name and endpoint ("127.0.0.1:5020", "/dev/ttyUSB0").
QString dissector_table_text(const krelt::tags::TagMap &map);

}  // namespace krelt::cli
