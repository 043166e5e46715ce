// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/request.h"

#include "protocol/hex_digits.h"
#include "protocol/vocabulary.h"

namespace krelt::sim {

namespace {

constexpr int max_address_digits = 9;  // more digits can only be out of range

bool read_hex(const QByteArray &text, int from, int n, quint32 &out)
{
    if (from < 0 || n <= 0 || from + n > text.size())
        return false;
    quint32 value = 0;
    for (int i = from; i < from + n; ++i) {
        const int d = hex_digit_value(text[i]);
        if (d < 0)
            return false;
        value = value << 4 | quint32(d);
    }
    out = value;
    return true;
}

// The prefix letters at `from` (up to three upper-case letters).
QByteArray prefix_at(const QByteArray &body, int from)
{
    int end = from;
    while (end < body.size() && end - from < 3 && body[end] >= 'A' && body[end] <= 'Z')
        ++end;
    return body.mid(from, end - from);
}

// Address digits [from, from + n) of `body` after a known prefix.
Refusal read_address(const QByteArray &body, int from, int n, int &out)
{
    if (n <= 0 || from + n > body.size())
        return RefuseMalformed;
    qint64 value = 0;
    for (int i = from; i < from + n; ++i) {
        if (body[i] < '0' || body[i] > '9')
            return RefuseMalformed;
        if (i - from < max_address_digits)
            value = value * 10 + (body[i] - '0');
    }
    out = n > max_address_digits ? -1 : int(value);
    return RefuseNone;
}

bool serves(const RequestRules &rules, const RegisterType &type)
{
    return rules.served_prefixes.isEmpty() || rules.served_prefixes.contains(QByteArray(type.prefix));
}

// What a command of one area sends: which fields the body holds, and where they lie.
struct AreaLayout
{
    int command = 0;
    bool single_bit = false;   // 42: an action character in place of a count
    bool read = false;         // 44, 46: no values
    bool checks_data = false;  // the values are read (always for a read; for a write as the rules say)
    quint32 count_field = 0;
    int digits_at = 0;  // the address digits, after the prefix
    int address_len = 0;
};

// The count field and the prefix: the area's type, digits and step.
Refusal read_area_head(const QByteArray &body, const RequestRules &rules, AreaLayout &layout, AreaRequest &area)
{
    const int name_at = layout.single_bit ? 1 : 2;
    if (!layout.single_bit && !read_hex(body, 0, 2, layout.count_field))
        return RefuseMalformed;
    if (!layout.single_bit && !layout.count_field && !rules.count_zero_means_256)
        return RefuseMalformed;
    const QByteArray prefix = prefix_at(body, name_at);
    const RegisterType *type = find_register_type(prefix.constData(), prefix.size());
    if (!type)
        return prefix.isEmpty() ? RefuseMalformed : RefusePrefix;
    const int command = layout.command;
    const bool bit_command = layout.single_bit || command == CommandReadBits || command == CommandWriteBits;
    if (!serves(rules, *type) || (layout.checks_data && (type->kind == PointKind::Bit) != bit_command))
        return RefusePrefix;
    area.type = type;
    area.digits = type->frame_digits();
    area.step = type->address_step();
    layout.digits_at = name_at + prefix.size();
    return RefuseNone;
}

// The point count and the width of the address text, then the address.
Refusal read_area_span(const QByteArray &body, const RequestRules &rules, AreaLayout &layout, AreaRequest &area)
{
    const int rest = body.size() - layout.digits_at;
    // The driver pads every address to its prefix's width.
    const int full_width = area.type->address_digits();
    layout.address_len = rest;
    if (layout.single_bit) {
        area.count = 1;
    } else if (layout.read || !layout.checks_data) {
        area.count = layout.count_field ? int(layout.count_field) : 256;  // 00 stands for 256 and more
    } else if (layout.count_field) {
        area.count = int(layout.count_field);
        layout.address_len = rest - area.count * area.digits;
    } else {  // a write of 256 points or more: the address has its full width
        layout.address_len = full_width;
        const int data = rest - layout.address_len;
        if (data < 256 * area.digits || data % area.digits)
            return RefuseMalformed;
        area.count = data / area.digits;
    }
    if (!layout.checks_data)  // the address text is read, whatever follows it
        layout.address_len = full_width;
    if (layout.address_len < full_width || (rules.exact_address_width && layout.address_len != full_width))
        return RefuseMalformed;  // fewer digits mean a misframed request
    return read_address(body, layout.digits_at, layout.address_len, area.addr);
}

// The values of a write: the action character of 42, or a field of digits a point.
Refusal read_area_values(const QByteArray &body, const AreaLayout &layout, AreaRequest &area)
{
    if (layout.single_bit) {
        if (body[0] != bit_action_set && body[0] != bit_action_reset)
            return RefuseMalformed;
        area.values = {body[0] == bit_action_set ? 1u : 0u};
        return RefuseNone;
    }
    for (int k = 0; k < area.count; ++k) {
        quint32 value = 0;
        if (!read_hex(body, layout.digits_at + layout.address_len + k * area.digits, area.digits, value))
            return RefuseMalformed;
        if (layout.command == CommandWriteBits && value > 1)
            return RefuseMalformed;
        area.values.append(value);
    }
    return RefuseNone;
}

// Commands 42, 44, 45, 46, 47. `body` lies between the command code and the sum check.
Refusal parse_area(int command, const QByteArray &body, const RequestRules &rules, AreaRequest &area)
{
    AreaLayout layout;
    layout.command = command;
    layout.single_bit = command == CommandWriteBit;
    layout.read = command == CommandReadBits || command == CommandReadWords;
    layout.checks_data = layout.read || rules.write_data_checked;
    if (const Refusal r = read_area_head(body, rules, layout, area))
        return r;
    if (const Refusal r = read_area_span(body, rules, layout, area))
        return r;
    if (!layout.checks_data || layout.read)
        return RefuseNone;
    return read_area_values(body, layout, area);
}

// Command 15: element count, then per element word count, type code and element address.
Refusal parse_mixed(const QByteArray &body, const RequestRules &rules, QList<MixedElement> &elements)
{
    constexpr int element_size = 7;
    quint32 count_field = 0;
    if (!read_hex(body, 0, 2, count_field) || (body.size() - 2) % element_size)
        return RefuseMalformed;
    const int n = (body.size() - 2) / element_size;
    if (quint32(rules.element_count_modulo_256 ? n % 256 : n) != count_field)
        return RefuseMalformed;
    Refusal worst = RefuseNone;
    for (int i = 0; i < n; ++i) {
        const int at = 2 + element_size * i;
        quint32 words = 0, addr = 0;
        if (!read_hex(body, at, 2, words) || !read_hex(body, at + 3, 4, addr))
            return RefuseMalformed;
        const char code = body[at + 2];
        const RegisterType *type = mixed_element_type(code);
        if (!type) {
            worst = RefusePrefix;
            continue;
        }
        MixedElement e;
        e.type = type;
        e.words = int(words);
        e.step = type->address_step();
        e.digits = mixed_word_chars(code);
        if (type->kind == PointKind::BitWord16)  // the address counts bytes of the bit area
            e.addr = int(addr) * 8;
        else if (type->kind == PointKind::Register32)  // the frame carries the register number less the offset
            e.addr = int(addr) + drc_mixed_offset;
        else
            e.addr = int(addr);
        elements.append(e);
    }
    return worst;
}

}  // namespace

std::optional<Request> parse_request(const QByteArray &frame, const RequestRules &rules)
{
    quint32 station = 0;
    if (!read_hex(frame, 1, 2, station))
        return std::nullopt;
    Request request;
    request.station = int(station);
    request.command = frame.mid(3, 2);
    const int size = frame.size();
    if (size < 8 || request.command.size() < 2) {
        request.refusal = RefuseMalformed;
        return request;
    }
    quint32 sum = 0;
    if (!read_hex(frame, size - 3, 2, sum))
        request.refusal = RefuseMalformed;
    else if (sum != sum_check(frame.constData(), size - 3))
        request.refusal = RefuseSumCheck;
    if (request.refusal)
        return request;

    quint32 command = 0;
    const QByteArray body = frame.mid(5, size - 8);
    if (!read_hex(frame, 3, 2, command)) {
        request.refusal = RefuseUnknownCommand;
        return request;
    }
    request.command_code = int(command);
    switch (command) {
    case CommandMixedRead: request.refusal = parse_mixed(body, rules, request.elements); break;
    case CommandWriteBit:
    case CommandReadBits:
    case CommandWriteBits:
    case CommandReadWords:
    case CommandWriteWords: request.refusal = parse_area(int(command), body, rules, request.area); break;
    default: request.refusal = RefuseUnknownCommand; break;
    }
    return request;
}

}  // namespace krelt::sim
