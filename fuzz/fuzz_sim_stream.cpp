// SPDX-License-Identifier: Apache-2.0
// The simulator's frame reader over a byte stream cut into reads of any size, and every frame
// it cuts parsed and answered as a client's request. No byte is made up or lost: the frames and
// the dropped bytes are the stream less the frame still open at its end; a frame runs from its
// start character to its first end character with no start character inside; the reader never
// holds more than its limit.
#include "fuzz/fuzz_input.h"
#include "protocol/vocabulary.h"
#include "tools/sim/frame_reader.h"
#include "tools/sim/register_image.h"
#include "tools/sim/request.h"
#include "tools/sim/responder.h"

FUZZ_QUIET_MESSAGES

using namespace krelt;

namespace {

constexpr int reader_limit = 64;  // small, so the limit is reached often

// The stream's bytes less a last frame begun and never ended (nor cut at the limit).
int bytes_settled(const QByteArray &stream)
{
    int open_from = -1;
    for (int k = 0; k < stream.size(); ++k) {
        if (stream[k] == frame_start)
            open_from = k;
        else if (open_from >= 0 && (stream[k] == frame_end || k - open_from + 1 >= reader_limit))
            open_from = -1;
    }
    return open_from < 0 ? int(stream.size()) : open_from;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t cut_seed = in.byte();
    const QByteArray stream = in.rest();

    sim::FrameReader reader(reader_limit);
    QList<QByteArray> frames;
    QByteArray dropped;
    unsigned cut = cut_seed;
    for (int at = 0; at < stream.size();) {
        cut = cut * 1103515245u + 12345u;
        const int piece = 1 + int(cut >> 16) % 17;
        reader.feed(stream.mid(at, piece), frames, dropped);
        at += piece;
    }

    int taken = dropped.size();
    for (const QByteArray &frame : frames) {
        taken += frame.size();
        fuzz::expect(frame.size() >= 2 && frame.size() <= reader_limit);
        fuzz::expect(frame.front() == frame_start && frame.back() == frame_end);
        fuzz::expect(frame.indexOf(frame_start, 1) < 0 && frame.indexOf(frame_end) == frame.size() - 1);
        const std::optional<sim::Request> request = sim::parse_request(frame);
        if (!request)
            continue;
        static sim::RegisterImage image;
        const QByteArray reply = sim::answer_request(*request, image);
        fuzz::expect(reply.size() >= reply_overhead && reply.front() == frame_start && reply.back() == frame_end);
    }
    fuzz::expect(taken == bytes_settled(stream));
    return 0;
}
