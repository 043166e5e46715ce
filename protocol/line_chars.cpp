// SPDX-License-Identifier: Apache-2.0
#include "protocol/line_chars.h"

#include "protocol/mixed_codec.h"
#include "protocol/register_model.h"
#include "protocol/request_composer.h"
#include "protocol/vocabulary.h"

namespace krelt {

std::optional<LineChars> area_read_chars(const QString &type, int addr, int type_count, int station_no)
{
    const RegisterType *row = find_register_type(type);
    if (!row || type_count <= 0)
        return std::nullopt;
    const qint64 len = qint64(type_count) * row->host_bytes();
    if (len > 0x7FFFFFFF)
        return std::nullopt;
    const int data_bits = row->kind == PointKind::Bit ? 1 : 8 * row->host_bytes();
    AreaRequest request;
    request.op = OpRead;
    request.type = type;
    request.addr = addr;
    request.len = int(len);
    request.data_bits = data_bits;
    request.type_count = type_count;
    request.station_no = station_no;
    const std::optional<ComposedRequest> composed = compose_request(request);
    if (!composed)
        return std::nullopt;
    return LineChars{int(composed->frame.size()), composed->expected_reply_length,
                     int(composed->items.size() / item_size)};
}

std::optional<LineChars> mixed_read_chars(const QList<DataElementGroup> &groups, int station_no)
{
    const std::optional<ComposedMixedRead> composed = compose_mixed_read(station_no, groups);
    if (!composed)
        return std::nullopt;
    LineChars chars{int(composed->frame.size()), composed->expected_reply_length, 0};
    // Each element's words, from the reply characters it adds alone.
    for (const DataElementGroup &group : groups) {
        const std::optional<ComposedMixedRead> alone = compose_mixed_read(station_no, {group});
        if (!alone)
            return std::nullopt;
        chars.points += (alone->expected_reply_length - reply_overhead) / mixed_word_chars(mixed_type_code(group.type));
    }
    return chars;
}

}  // namespace krelt
