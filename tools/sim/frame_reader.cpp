// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/frame_reader.h"

#include "protocol/vocabulary.h"

namespace krelt::sim {

void FrameReader::feed(const QByteArray &bytes, QList<QByteArray> &frames, QByteArray &dropped)
{
    for (const char c : bytes) {
        if (c == frame_start) {
            dropped.append(partial_);
            partial_ = QByteArray(1, c);
        } else if (partial_.isEmpty()) {
            dropped.append(c);
        } else {
            partial_.append(c);
            if (c == frame_end) {
                frames.append(partial_);
                partial_.clear();
            } else if (partial_.size() >= limit_) {
                dropped.append(partial_);
                partial_.clear();
            }
        }
    }
}

} // namespace krelt::sim
