// SPDX-License-Identifier: Apache-2.0
// The composers on any arguments: a frame is framed by 0x02 and 0x03 with a
// right sum check, or the request is refused with nothing written.
#include "fuzz/fuzz_input.h"
#include "protocol/mixed_codec.h"
#include "protocol/register_model.h"
#include "protocol/request_composer.h"

#include <QtGlobal>

// Drives the single-area and mixed-read composers with arguments taken from the fuzz input. The
// first byte holds the flags: the mixed bit picks the composer, and the write and raw prefix bits
// matter only to the single one. A refused request ends the run quietly, while a composed one must
// pass the shared framing check and then the checks on its own fields.
FUZZ_QUIET_MESSAGES

using namespace krelt;

namespace {

constexpr uint8_t flag_write = 1;
constexpr uint8_t flag_mixed = 2;
constexpr uint8_t flag_raw_prefix = 4;

void expect_framed(const QByteArray &frame)
{
    // Must come first, since the checks below index from both ends. In a 10-byte frame the sum
    // covers bytes 0 to 6, its two digits are bytes 7 and 8, and 0x03 is byte 9.
    fuzz::expect(frame.size() >= 10);
    fuzz::expect(frame.front() == frame_start && frame.back() == frame_end);
    const int summed = frame.size() - 3;
    fuzz::expect(frame.mid(summed, 2) == fuzz::hex2(sum_check(frame.constData(), summed)));
}

void compose_single(fuzz::Input &in, uint8_t flags)
{
    const Op op = flags & flag_write ? OpWrite : OpRead;
    QString type;
    if (flags & flag_raw_prefix) {
        // Up to four arbitrary Latin-1 characters, so prefixes outside the register table are
        // tried too.
        const int size = in.byte() % 5;
        QByteArray text;
        for (int i = 0; i < size; ++i)
            text.append(char(in.byte()));
        type = QString::fromLatin1(text);
    } else {
        type = fuzz::register_prefix(in.byte());
    }
    const int addr = in.int32();
    // The remainder keeps its sign, so negative lengths down to -4095 also reach the composer.
    const int len = in.int16() % 4096;  // bounded: a list of many items is slow, not wrong
    const int station_no = in.int16();
    const int type_count = in.int32();
    const AreaRequest request{op, type, addr, len, 16, type_count, station_no, in.rest()};

    const std::optional<ComposedRequest> composed = compose_request(request);
    if (!composed)
        return;
    expect_framed(composed->frame);
    fuzz::expect(composed->expected_reply_length >= reply_overhead);
    fuzz::expect(composed->command == choose_command(op, type, type_count));
    // The command digits follow the start byte and two station digits.
    fuzz::expect(composed->frame.mid(3, 2) == fuzz::hex2(unsigned(composed->command)));
    const QByteArray &items = composed->items;
    fuzz::expect(items.size() > 0 && items.size() % int(sizeof(RegisterItem)) == 0);
}

void compose_mixed(fuzz::Input &in)
{
    const int station_no = in.int32();
    const int group_count = in.byte();
    QList<DataElementGroup> groups;
    for (int i = 0; i < group_count; ++i) {
        DataElementGroup g;
        g.type = fuzz::register_prefix(in.byte());
        g.addr = in.int32();
        g.count = in.int32();
        groups << g;
    }
    const std::optional<ComposedMixedRead> composed = compose_mixed_read(station_no, groups);
    if (!composed)
        return;
    // Each group adds seven characters: two groups make 24 bytes.
    fuzz::expect(composed->frame.size() == 10 + 7 * groups.size());
    expect_framed(composed->frame);
    fuzz::expect(composed->expected_reply_length >= reply_overhead);
    fuzz::expect(composed->groups.size() == groups.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    if (flags & flag_mixed)
        compose_mixed(in);
    else
        compose_single(in, flags);
    return 0;
}
