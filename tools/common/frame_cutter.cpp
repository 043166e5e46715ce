// SPDX-License-Identifier: Apache-2.0
#include "tools/common/frame_cutter.h"

#include "protocol/vocabulary.h"

namespace krelt::tools {

void FrameCutter::let_go_partial(QList<CutPiece> &out)
{
    if (partial_.isEmpty())
        return;
    out.append(CutPiece{Content::Incomplete, partial_, partial_dropped_, partial_time_us_});
    partial_.clear();
    partial_dropped_ = false;
}

void FrameCutter::other_side_spoke(QList<CutPiece> &out)
{
    let_go_partial(out);
    after_frame_ = false;
}

void FrameCutter::feed(const QByteArray &bytes, bool dropped, qint64 time_us, QList<CutPiece> &out)
{
    QByteArray outside;  // bytes outside a frame, not yet let go
    const auto let_go_outside = [&](Content content) {
        if (!outside.isEmpty())
            out.append(CutPiece{content, outside, dropped, time_us});
        outside.clear();
    };
    const auto outside_kind = [this] { return after_frame_ ? Content::Extra : Content::Noise; };

    for (const char c : bytes) {
        if (c == frame_start) {
            let_go_outside(outside_kind());
            let_go_partial(out);  // a start character always begins a new frame
            partial_.append(c);
            partial_dropped_ = dropped;
            partial_time_us_ = time_us;
            after_frame_ = false;
            continue;
        }
        if (partial_.isEmpty()) {
            outside.append(c);
            // Up to an end character with no start seen: the rest of a frame begun before.
            if (c == frame_end && !after_frame_)
                let_go_outside(Content::Tail);
            continue;
        }
        partial_.append(c);
        partial_dropped_ = partial_dropped_ || dropped;
        partial_time_us_ = time_us;
        if (c == frame_end) {
            out.append(CutPiece{Content::Frame, partial_, partial_dropped_, time_us});
            partial_.clear();
            partial_dropped_ = false;
            after_frame_ = true;
        } else if (partial_.size() >= frame_limit) {
            let_go_partial(out);
        }
    }
    let_go_outside(outside_kind());
}

} // namespace krelt::tools
