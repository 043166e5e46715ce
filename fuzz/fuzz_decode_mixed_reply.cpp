// SPDX-License-Identifier: Apache-2.0
// decode_mixed_reply over random group lists: the rest of the input as the
// reply, or a reply made well-formed around the input's data, which must then
// pass and give each group its bytes.
#include "framework/status.h"
#include "fuzz/fuzz_input.h"
#include "protocol/mixed_codec.h"
#include "protocol/register_model.h"
#include "protocol/vocabulary.h"

#include <QtGlobal>

#include <algorithm>

FUZZ_QUIET_MESSAGES

using namespace krelt;

namespace {

constexpr uint8_t flag_well_formed = 1;
constexpr uint8_t flag_far_station = 2;

// The prefixes a mixed read can name, by type code and the bit prefix before its word
// prefix (X, WX, Y, WY, ... DRC), then a few it cannot name.
QString group_prefix(uint8_t index)
{
    static const QList<QString> prefixes = [] {
        QList<const RegisterType *> mixable;
        for (const RegisterType &row : register_types) {
            if (row.mixed_code)
                mixable.append(&row);
        }
        std::stable_sort(mixable.begin(), mixable.end(), [](const RegisterType *a, const RegisterType *b) {
            const bool a_words = a->kind != PointKind::Bit;
            const bool b_words = b->kind != PointKind::Bit;
            return a->mixed_code != b->mixed_code ? a->mixed_code < b->mixed_code : a_words < b_words;
        });
        QList<QString> all;
        for (const RegisterType *row : mixable)
            all.append(QString::fromLatin1(row->prefix));
        return all + QList<QString>{"DR", "DWX", "x", ""};
    }();
    return prefixes.at(index % prefixes.size());
}

// The answer's size, or -1 when a bit group starts at a negative address (its
// words then need not hold `count` bits).
qint64 answer_bytes(const QList<DataElementGroup> &groups)
{
    qint64 total = 0;
    for (const DataElementGroup &g : groups) {
        const RegisterType *row = find_register_type(g.type);
        if (!is_bit_prefix(g.type))
            total += (row ? row->host_bytes() : 2) * qint64(g.count);
        else if (g.addr >= 0)
            total += g.count;
        else
            return -1;
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t flags = in.byte();
    const int station_no = in.byte() + (flags & flag_far_station ? 250 : 0);
    const int group_count = in.byte() % 17;
    QList<DataElementGroup> groups;
    for (int i = 0; i < group_count; ++i) {
        DataElementGroup g;
        g.type = group_prefix(in.byte());
        g.addr = in.int16();
        g.count = in.int16() % 600;  // a negative count is refused, as is the reply to it
        groups << g;
    }
    const QByteArray reply = in.rest();

    const std::optional<ComposedMixedRead> composed = compose_mixed_read(station_no, groups);
    QByteArray answer("prior");
    if (!composed) {
        // Groups never framed: judged against a frame made by hand, no reply answers them.
        const ComposedMixedRead unframed{QByteArray("\x02"
                                                    "0115"),
                                         0, groups};
        fuzz::expect(decode_mixed_reply(unframed, reply, answer) == StatusRequestNotFramed);
        fuzz::expect(answer == "prior");
        return 0;
    }
    if (!(flags & flag_well_formed)) {
        const int status = decode_mixed_reply(*composed, reply, answer);
        if (status != 0)
            fuzz::expect(answer == "prior");
        return 0;
    }

    const QByteArray &frame = composed->frame;
    QByteArray good = frame.left(reply_error_offset) + reply_accepted;
    for (int i = 0; i < composed->expected_reply_length - reply_overhead; ++i)
        good.append(reply.isEmpty() ? 'A' : reply.at(i % reply.size()));
    good += fuzz::hex2(sum_check(good.constData(), good.size())) + frame_end;
    if (good.size() < 10)
        return 0;  // an empty list has no reply long enough
    fuzz::expect(decode_mixed_reply(*composed, good, answer) == 0);
    const qint64 bytes = answer_bytes(groups);
    fuzz::expect(bytes < 0 || answer.size() == 5 + bytes);
    return 0;
}
