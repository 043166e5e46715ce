// SPDX-License-Identifier: Apache-2.0
#include "link/link_log.h"

namespace krelt {

Q_LOGGING_CATEGORY(exchange_log, "krelt.ascii", QtWarningMsg)
Q_LOGGING_CATEGORY(frames_log, "krelt.ascii.frames", QtWarningMsg)

}  // namespace krelt
