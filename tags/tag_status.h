// SPDX-License-Identifier: Apache-2.0
// The status of a tag's value: the driver's status of the frame that carried it (0 when the
// value is good), or one of the statuses below, found in the data itself or in its link.
#pragma once

#include <QString>

namespace krelt::tags {

enum TagStatus : int {
    TagStatusNotBcd = 0x30020001,       // a BCD tag's register holds a nibble above 9
    TagStatusShortAnswer = 0x30020002,  // the answer holds fewer bytes than the frame asked for
    TagStatusLinkDown = 0x30030001,     // no value now: the tag's link is down (the gateway's stale values)
    TagStatusReadLate = 0x30030002,     // no value now: the link is up, but the tag was not read in time
};

// The status in words: the driver's text for its statuses, ours for the ones above.
QString tag_status_text(int status);

}  // namespace krelt::tags
