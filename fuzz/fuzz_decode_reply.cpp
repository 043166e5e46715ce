// SPDX-License-Identifier: Apache-2.0
// decode_reply over every command: a request composed from the input, then
// the rest of the input as its reply (or as a forged item list), or a reply
// made well-formed around the input's data, which must then pass.
#include "framework/status.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    const Op op = flags & flag_write ? OpWrite : OpRead;
    const QString type = fuzz::register_prefix(in.byte());
    const int addr = in.int16();
    const int len = in.int16() % 1024;  // bounded: a read allocates len bytes
    const int station_no = in.byte() + (flags & flag_far_station ? 250 : 0);
    const int data_bits = in.byte() % 40;
    const int type_count = in.int16() % 1024;
    const QByteArray reply = in.rest();
    // The reply bytes double as a write's host data.
    const AreaRequest request{op, type, addr, len, data_bits, type_count, station_no, reply};
    QByteArray answer("prior");

    if (flags & flag_forged_items) {
        // Whatever the item list holds, the decoder stays inside it and the reply.
        const ComposedRequest forged{QByteArray(), 0, choose_command(op, type, type_count), reply};
        const int status = decode_reply(request, forged, reply, answer);
        fuzz::expect(status == 0 && op == OpRead ? answer.size() == output_size(data_bits, type_count, len)
                                                 : answer == "prior");
        return 0;
    }

    const std::optional<ComposedRequest> composed = compose_request(request);
    if (!composed)
        return 0;
    fuzz::expect(composed->items.size() > 0 && composed->items.size() % int(sizeof(RegisterItem)) == 0);
    const QByteArray items = composed->items;

    if (!(flags & flag_well_formed)) {
        const int status = decode_reply(request, *composed, reply, answer);
        if (status != 0 || op != OpRead)
            fuzz::expect(answer == "prior");
        else
            fuzz::expect(answer.size() == output_size(data_bits, type_count, len));
        fuzz::expect(composed->items == items);
        // The link's own looks at the same bytes: a reply taken is complete, one refused is said why.
        fuzz::expect(status != 0 || reply_complete(reply, composed->expected_reply_length));
        const int command = choose_command(op, type, type_count);
        if (status != 0)
            fuzz::expect(!refusal_reason(reply, station_no, command).isEmpty());
        QByteArray checked = items;
        const int judged = check_reply(command, checked, reply, station_no);
        fuzz::expect(judged == 0 || judged == StatusReplyRefused);
        if (judged != 0)
            fuzz::expect(checked == items);
        else if (op == OpRead)
            fuzz::expect(unpack_values(request, checked).size() == output_size(data_bits, type_count, len));
        return 0;
    }

    // A reply of exactly the expected length with a right echo and sum check.
    const QByteArray &frame = composed->frame;
    QByteArray good = frame.left(reply_error_offset) + reply_accepted;
    const int data_chars = composed->expected_reply_length - reply_overhead;
    for (int i = 0; i < data_chars; ++i)
        good.append(reply.isEmpty() ? '0' : reply.at(i % reply.size()));
    good += fuzz::hex2(sum_check(good.constData(), good.size())) + frame_end;
    fuzz::expect(good.size() == composed->expected_reply_length);
    fuzz::expect(decode_reply(request, *composed, good, answer) == 0);
    fuzz::expect(op != OpRead ? answer == "prior" : answer.size() == output_size(data_bits, type_count, len));
    return 0;
}
