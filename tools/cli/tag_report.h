// SPDX-License-Identifier: Apache-2.0
// krelt --tags FILE check and plan: what a tag map costs on its lines, worked out without
// sending anything.
#pragma once

#include "tags/read_plan.h"
#include "tags/tag_map.h"

#include <QString>

namespace krelt::cli {

// Milliseconds `chars` characters take on the link's line; no value for a TCP link.
std::optional<double> line_ms(const krelt::tags::Link &link, int chars);

// check: one line per station, "boiler (station 1 on line1): 7 tags, 5 frames, 180 characters
// per cycle, 15.6 ms on the line at 115200 baud".
QString check_text(const krelt::tags::TagMap &map);

// plan: one line per frame with the tags it carries, then "N tags in F frames (one read per
// tag: T frames), C characters per cycle". `group` -1: every poll group.
QString plan_text(const krelt::tags::TagMap &map, int group);

// A frame in words: "read R00100 12" or "mix R00110:2 D00010:1".
QString frame_text(const krelt::tags::PlannedFrame &frame);

}  // namespace krelt::cli
