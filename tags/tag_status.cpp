// SPDX-License-Identifier: Apache-2.0
#include "tags/tag_status.h"

#include "framework/status.h"

namespace krelt::tags {

// A status added to TagStatus needs a case here too: without one it falls to the default and is
// looked up as a driver status, as 0 is.
QString tag_status_text(int status)
{
    switch (status) {
    case TagStatusNotBcd: return QStringLiteral("the register does not hold BCD digits");
    case TagStatusShortAnswer: return QStringLiteral("the answer is shorter than the frame's points");
    case TagStatusLinkDown: return QStringLiteral("the link is down");
    case TagStatusReadLate: return QStringLiteral("not read in time");
    default: return QLatin1String(status_text(status));
    }
}

}  // namespace krelt::tags
