// SPDX-License-Identifier: Apache-2.0
// The cutter that turns what each side of a link sends into the packets of a capture, over both
// sides talking in turns with reads of any size. No byte is lost, made up or moved to the other
// side; each packet is what its content says it is; none grows past the cutter's limit.
#include "fuzz/fuzz_input.h"
#include "protocol/vocabulary.h"
#include "tools/common/frame_cutter.h"

FUZZ_QUIET_MESSAGES

using namespace krelt;
using namespace krelt::tools;

namespace {

void expect_piece(const CutPiece &piece)
{
    const QByteArray &b = piece.bytes;
    fuzz::expect(!b.isEmpty() && b.size() <= FrameCutter::frame_limit);
    switch (piece.content) {
    case Content::Frame:
        fuzz::expect(b.size() >= 2 && b.front() == frame_start && b.back() == frame_end);
        fuzz::expect(b.indexOf(frame_start, 1) < 0 && b.indexOf(frame_end) == b.size() - 1);
        break;
    case Content::Incomplete:
        fuzz::expect(b.front() == frame_start && b.indexOf(frame_start, 1) < 0 && b.indexOf(frame_end) < 0);
        break;
    case Content::Tail:
        fuzz::expect(b.back() == frame_end && b.indexOf(frame_start) < 0 && b.indexOf(frame_end) == b.size() - 1);
        break;
    case Content::Noise:
    case Content::Extra: fuzz::expect(b.indexOf(frame_start) < 0); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t seed = in.byte();
    const QByteArray stream = in.rest();

    FrameCutter cutters[2];
    QByteArray sent[2];
    QByteArray captured[2];
    QList<CutPiece> out[2];
    unsigned cut = seed;
    int side = 0;
    qint64 time_us = 0;
    for (int at = 0; at < stream.size();) {
        cut = cut * 1103515245u + 12345u;
        const int piece = 1 + int(cut >> 16) % 23;
        const QByteArray bytes = stream.mid(at, piece);
        at += piece;
        if (cut & 0x80000000u) {  // the other side speaks now
            cutters[side].other_side_spoke(out[side]);
            side = 1 - side;
        }
        cutters[side].feed(bytes, (cut & 0x40000000u) != 0, ++time_us, out[side]);
        sent[side].append(bytes);
    }
    for (int s = 0; s < 2; ++s) {
        cutters[s].finish(out[s]);
        for (const CutPiece &piece : out[s]) {
            expect_piece(piece);
            captured[s].append(piece.bytes);
        }
        fuzz::expect(captured[s] == sent[s]);
    }
    return 0;
}
