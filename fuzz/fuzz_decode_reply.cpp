// SPDX-License-Identifier: Apache-2.0
// decode_reply over every command: a request composed from the input, then
// the rest of the input as its reply (or as a forged item list), or a reply
// made well-formed around the input's data, which must then pass.
#include "fuzz/fuzz_input.h"
#include "protocol/register_model.h"
#include "protocol/reply_decoder.h"
#include "protocol/request_composer.h"

#include <QtGlobal>

FUZZ_QUIET_MESSAGES

using namespace krelt;

namespace {

constexpr uint8_t flag_write = 1;
constexpr uint8_t flag_forged_items = 2;
constexpr uint8_t flag_well_formed = 4;
constexpr uint8_t flag_far_station = 8;

int output_size(int data_bits, int type_count, int len)
{
    return qMax(0, data_bits == 1 ? type_count : len);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    const int op = flags & flag_write ? OpWrite : OpRead;
    const QString type = fuzz::register_prefix(in.byte());
    const int addr = in.int16();
    const int len = in.int16() % 1024;  // bounded: a read allocates len bytes
    const int station_no = in.byte() + (flags & flag_far_station ? 250 : 0);
    const int data_bits = in.byte() % 40;
    const int type_count = in.int16() % 1024;
    const QByteArray reply = in.rest();

    if (flags & flag_forged_items) {
        // Whatever the item list holds, the decoder stays inside it and the reply.
        QByteArray ba = reply;
        decode_reply(op, type, addr, len, ba, reply, station_no, data_bits, type_count);
        return 0;
    }

    QByteArray ba = reply;  // host data of a write
    QByteArray frame;
    const std::optional<int> expected = compose_request(op, type, addr, len, ba, frame, station_no, data_bits, type_count);
    if (!expected) {
        fuzz::expect(frame.isEmpty());
        return 0;
    }
    fuzz::expect(ba.size() > 0 && ba.size() % int(sizeof(RegisterItem)) == 0);
    const QByteArray items = ba;

    if (!(flags & flag_well_formed)) {
        const int status = decode_reply(op, type, addr, len, ba, reply, station_no, data_bits, type_count);
        if (status != 0 || op != OpRead)
            fuzz::expect(ba == items);
        else
            fuzz::expect(ba.size() == output_size(data_bits, type_count, len));
        return 0;
    }

    // A reply of exactly the expected length with a right echo and sum check.
    QByteArray good = frame.left(reply_error_offset) + reply_accepted;
    const int data_chars = *expected - reply_overhead;
    for (int i = 0; i < data_chars; ++i)
        good.append(reply.isEmpty() ? '0' : reply.at(i % reply.size()));
    good += fuzz::hex2(sum_check(good.constData(), good.size())) + frame_end;
    fuzz::expect(good.size() == *expected);
    fuzz::expect(decode_reply(op, type, addr, len, ba, good, station_no, data_bits, type_count) == 0);
    fuzz::expect(op != OpRead ? ba == items : ba.size() == output_size(data_bits, type_count, len));
    return 0;
}
