// SPDX-License-Identifier: Apache-2.0
// The driver's logging categories, off by default but for warnings. A host
// turns them on with QT_LOGGING_RULES="krelt.ascii*=true":
// - krelt.ascii: one line per attempt (outcome, reason, time), and warnings
//   about hosts that break the threading rules;
// - krelt.ascii.frames: every frame written and every chunk received or dropped.
#pragma once

#include <QLoggingCategory>

namespace krelt {

Q_DECLARE_LOGGING_CATEGORY(exchange_log)
Q_DECLARE_LOGGING_CATEGORY(frames_log)

// The plain debug line (no category) of an attempt refused because the link
// is neither idle nor awaiting a reply; its text ends in a blank and a line feed.
constexpr char link_busy_line[] = "enter default case \n";

}  // namespace krelt
