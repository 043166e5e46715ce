// SPDX-License-Identifier: Apache-2.0
// The measured half of krelt-bench-tags: the planned frames of every station sent through the
// plug-in on a pty pair to krelt-sim, which paces its replies at the line's baud, one poll cycle
// after another; the median cycle against the time its characters take on the line.
#pragma once

#include "tags/tag_map.h"

#include <QString>

namespace krelt::bench {

struct CycleFigures
{
    int baud = 0;
    int cycles = 0;
    int frames = 0;
    int request_chars = 0;  // of one cycle
    int reply_chars = 0;
    double measured_ms = 0;  // the median cycle
    double line_ms = 0;      // requests and replies at the line's character time
    double paced_ms = 0;     // the replies alone: on a pty only they are paced
};

// Polls the map's stations for `cycles` cycles at `baud` (8N1); false with a reason.
bool measure_paced_cycles(const krelt::tags::TagMap &map, int baud, int cycles, CycleFigures *figures, QString *error);

}  // namespace krelt::bench
