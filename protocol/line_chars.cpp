// SPDX-License-Identifier: Apache-2.0
#include "protocol/line_chars.h"

#include "protocol/register_model.h"
#include "protocol/vocabulary.h"

#include <climits>

namespace krelt {

namespace {

int decimal_digit_count(qint64 value)
{
    int digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

// Characters of the address text of `addr` on `row`: a longer number than the row's digits is
// not cut.
int address_text_size(const RegisterType &row, qint64 addr)
{
    return row.prefix_size() + qMax(row.address_digits(), decimal_digit_count(addr));
}

// The row of the 16-bit words that hold the bits of a bit row ("WX" for "X").
const RegisterType *word_row_of(const RegisterType &bits)
{
    for (const RegisterType &row : register_types) {
        if (row.area == bits.area && row.kind == PointKind::BitWord16)
            return &row;
    }
    return nullptr;
}

}  // namespace

qint64 mixed_element_words(const RegisterType &row, int addr, qint64 count)
{
    if (row.kind == PointKind::Bit)
        return (qint64(addr % 16) + count + 15) / 16;
    return count;
}

std::optional<LineChars> area_read_chars(const QString &type, int addr, int type_count, int station_no)
{
    const RegisterType *row = find_register_type(type);
    if (!row || type_count <= 0 || addr < 0 || !is_station(station_no))
        return std::nullopt;
    const RegisterType *item_row = row;
    qint64 item_addr = addr;
    qint64 items = type_count;
    if (row->kind == PointKind::Bit && type_count > 2) {
        // Three or more bits are read as the 16-bit words that hold them.
        item_row = word_row_of(*row);
        item_addr = addr & ~15;
        items = ((qint64(addr) + type_count - 1) >> 4) - (addr >> 4) + 1;
    }
    const qint64 last_addr = item_addr + (items - 1) * item_row->address_step();
    if (last_addr > INT_MAX || address_text_size(*item_row, last_addr) > max_address_text)
        return std::nullopt;
    const qint64 reply = reply_overhead + items * item_row->frame_digits();
    if (reply > INT_MAX)
        return std::nullopt;
    return LineChars{request_overhead + address_text_size(*item_row, item_addr), int(reply), int(items)};
}

std::optional<LineChars> mixed_read_chars(const QList<DataElementGroup> &groups, int station_no)
{
    Q_UNUSED(station_no);  // the station field is two characters whatever its number
    qint64 request = request_overhead + qint64(groups.size()) * mixed_element_chars;
    qint64 reply = reply_overhead;
    qint64 words = 0;
    for (const DataElementGroup &group : groups) {
        if (group.count < 0)
            return std::nullopt;
        const RegisterType *row = find_register_type(group.type);
        const char code = row ? row->mixed_code : '\0';
        const qint64 element_words = row ? mixed_element_words(*row, group.addr, group.count) : group.count;
        words += element_words;
        reply += element_words * mixed_word_chars(code);
        if (reply > INT_MAX || request > INT_MAX)
            return std::nullopt;
    }
    return LineChars{int(request), int(reply), int(words)};
}

}  // namespace krelt
