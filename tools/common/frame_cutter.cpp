// SPDX-License-Identifier: Apache-2.0
#include "tools/common/frame_cutter.h"

#include "protocol/vocabulary.h"

namespace krelt::tools {

void FrameCutter::let_go_partial(QList<CutPiece> &out)
{
    if (partial.isEmpty())
        return;
    out.append(CutPiece{Content::Incomplete, partial, partial_dropped, partial_time_us});
    partial.clear();
    partial_dropped = false;
}

void FrameCutter::other_side_spoke(QList<CutPiece> &out)
{
    let_go_partial(out);
    after_frame = false;
}

void FrameCutter::feed(const QByteArray &bytes, bool dropped, qint64 time_us, QList<CutPiece> &out)
{
    QByteArray outside;  // bytes outside a frame, not yet let go
    const auto let_go_outside = [&](Content content) {
        if (!outside.isEmpty())
            out.append(CutPiece{content, outside, dropped, time_us});
        outside.clear();
    };
    const auto outside_kind = [this] { return after_frame ? Content::Extra : Content::Noise; };

    for (const char c : bytes) {
        if (c == frame_start) {
            let_go_outside(outside_kind());
            let_go_partial(out);  // a start character always begins a new frame
            partial.append(c);
            partial_dropped = dropped;
            partial_time_us = time_us;
            after_frame = false;
            continue;
        }
        if (partial.isEmpty()) {
            outside.append(c);
            // Up to an end character with no start seen: the rest of a frame begun before.
            if (c == frame_end && !after_frame)
                let_go_outside(Content::Tail);
            continue;
        }
        partial.append(c);
        partial_dropped = partial_dropped || dropped;
        partial_time_us = time_us;
        if (c == frame_end) {
            out.append(CutPiece{Content::Frame, partial, partial_dropped, time_us});
            partial.clear();
            partial_dropped = false;
            after_frame = true;
        } else if (partial.size() >= frame_limit) {
            let_go_partial(out);
        }
    }
    let_go_outside(outside_kind());
}

}  // namespace krelt::tools
