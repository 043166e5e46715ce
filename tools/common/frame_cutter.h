// SPDX-License-Identifier: Apache-2.0
// Cuts what one side of a link sends into the packets of a capture: every frame from its start
// character to its end character, and every run of bytes that forms no frame as what it is (noise,
// the tail of a frame begun unseen, extra bytes after a frame, a frame that never ended). No byte
// is lost, and the bytes of a frame that arrive in several reads make one packet.
#pragma once

#include "tools/common/capture_header.h"

#include <QByteArray>
#include <QList>

namespace krelt::tools {

struct CutPiece
{
    Content content;
    QByteArray bytes;
    bool dropped;    // the receiving tool dropped some of these bytes unread
    qint64 time_us;  // when its last byte was seen, microseconds since the epoch
};

class FrameCutter
{
public:
    // A frame still without its end character after this many bytes is let go as incomplete, so
    // that no input makes the cutter grow without bound.
    static constexpr int frame_limit = 65536;

    // Bytes of this side, in the order seen, at `time_us`; the pieces they complete go to `out`.
    void feed(const QByteArray &bytes, bool dropped, qint64 time_us, QList<CutPiece> &out);
    // The other side of the link sent: a frame of this side still open is complete as it is
    // (incomplete), and what this side sends next no longer follows its frame.
    void other_side_spoke(QList<CutPiece> &out);
    // The link or the capture ends: the frame still open goes out.
    void finish(QList<CutPiece> &out) { other_side_spoke(out); }

private:
    void let_go_partial(QList<CutPiece> &out);

    QByteArray partial;  // a frame begun with its start character, or empty
    bool partial_dropped = false;
    qint64 partial_time_us = 0;
    bool after_frame = false;  // the last thing this side sent was a whole frame
};

}  // namespace krelt::tools
