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
    QByteArray items;
    QByteArray frame;
    const std::optional<int> reply =
        compose_request(OpRead, type, addr, int(len), items, frame, station_no, data_bits, type_count);
    if (!reply)
        return std::nullopt;
    return LineChars{int(frame.size()), *reply, int(items.size() / item_size)};
}

std::optional<LineChars> mixed_read_chars(const QList<DataElementGroup> &groups, int station_no)
{
    QByteArray frame;
    const std::optional<int> reply = compose_mixed_read(frame, station_no, groups);
    if (!reply)
        return std::nullopt;
    LineChars chars{int(frame.size()), *reply, 0};
    // Each element's words, from the reply characters it adds alone.
    for (const DataElementGroup &group : groups) {
        QByteArray one;
        const std::optional<int> alone = compose_mixed_read(one, station_no, {group});
        if (!alone)
            return std::nullopt;
        chars.points += (*alone - reply_overhead) / mixed_word_chars(mixed_type_code(group.type));
    }
    return chars;
}

} // namespace krelt
