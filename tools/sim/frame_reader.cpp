// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/frame_reader.h"

#include "protocol/vocabulary.h"

namespace krelt::sim {

// Runs byte by byte over `partial`, which survives between calls, so a frame may arrive spread
// over several feeds. Results are appended; the caller empties the lists.
void FrameReader::feed(const QByteArray &bytes, QList<QByteArray> &frames, QByteArray &dropped)
{
    for (const char c : bytes) {
        if (c == frame_start) {
            dropped.append(partial);
            partial = QByteArray(1, c);
        } else if (partial.isEmpty()) {
            dropped.append(c);
        } else {
            partial.append(c);
            // Tested before the limit, so a frame whose end character makes it exactly `limit`
            // bytes long is kept.
            if (c == frame_end) {
                frames.append(partial);
                partial.clear();
            } else if (partial.size() >= limit) {
                dropped.append(partial);
                partial.clear();
            }
        }
    }
}

}  // namespace krelt::sim
