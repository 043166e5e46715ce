// SPDX-License-Identifier: Apache-2.0
#include "protocol/request_composer.h"

#include "protocol/hex_digits.h"
#include "protocol/register_model.h"

#include <QtEndian>

#include <climits>
#include <cstring>

namespace krelt {

namespace {

// How the address texts of one request are written: the prefix as given (in
// UTF-8), then the address in decimal, zero-padded to the prefix's width.
struct AddressForm
{
    char prefix[max_address_text] = {};
    int prefix_size = 0;  // more than the room holds: then no text fits an item
    int width = 0;
};

bool is_ascii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

AddressForm address_form(const QString &type, int width)
{
    AddressForm form;
    form.width = width;
    // Every character takes at least one byte in UTF-8.
    form.prefix_size = type.size();
    if (form.prefix_size > max_address_text)
        return form;
    if (is_ascii(type)) {  // every register prefix: no conversion needed
        for (int i = 0; i < type.size(); ++i)
            form.prefix[i] = char(type.at(i).unicode());
        return form;
    }
    const QByteArray utf8 = type.toUtf8();
    form.prefix_size = utf8.size();
    if (form.prefix_size <= max_address_text)
        memcpy(form.prefix, utf8.constData(), size_t(utf8.size()));
    return form;
}

int decimal_digit_count(quint32 value)
{
    int digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

// Characters of the address text of `addr` (not negative): a longer number is not cut.
int address_text_size(const AddressForm &form, int addr)
{
    return form.prefix_size + qMax(form.width, decimal_digit_count(quint32(addr)));
}

// Writes the address text of `addr` (not negative) at `at`, unterminated;
// returns its size. Only for a text that fits an item's name.
int put_address_text(char *at, const AddressForm &form, int addr)
{
    memcpy(at, form.prefix, size_t(form.prefix_size));
    quint32 value = quint32(addr);
    const int digits = qMax(form.width, decimal_digit_count(value));
    char *digit = at + form.prefix_size + digits;
    for (int i = 0; i < digits; ++i, value /= 10)
        *--digit = char('0' + value % 10);
    return form.prefix_size + digits;
}

// Adds `step` to the decimal number of the `size` digits at `digits`, in
// place; false when it needs a digit more (the text is then written anew).
bool advance_decimal(char *digits, int size, int step)
{
    int carry = step;
    for (int i = size - 1; i >= 0 && carry > 0; --i) {
        const int sum = digits[i] - '0' + carry;
        digits[i] = char('0' + sum % 10);
        carry = sum / 10;
    }
    return carry == 0;
}

bool is_timer_or_counter(const QString &type)
{
    return type.size() == 1 && (type.at(0) == QLatin1Char('T') || type.at(0) == QLatin1Char('C'));
}

int clamp_field(qint32 value, int high)
{
    return value < 0 ? 0 : (value > high ? high : value);
}

// The item list of `len` bytes of points of `type` from `addr`, a write's
// values taken from `host_data`; no value when no valid list can be made.
// `width`: the digits of its address texts (0 for a prefix outside the table).
// Written in `room` when it is not shared and large enough.
std::optional<QByteArray> build_items(Op op, const QString &type, int width, int addr, int len,
                                      const QByteArray &host_data, QByteArray room)
{
    if (addr < 0 || len <= 0)
        return std::nullopt;

    const AddressForm form = address_form(type, width);
    if (address_text_size(form, addr) > max_address_text)
        return std::nullopt;
    RegisterItem first{};
    first.name_len = put_address_text(first.name, form, addr);
    const int bytes = item_bytes(first.name);
    const int step = address_step(first.name);
    const int count = len / bytes;
    if (count <= 0)
        return std::nullopt;
    if (op == OpWrite && host_data.size() < qint64(count) * bytes)
        return std::nullopt;

    // Addresses only grow along the list, so the last text is the longest:
    // when it fits the item's name, every text does.
    const qint64 last_addr = qint64(addr) + qint64(count - 1) * step;
    if (last_addr > INT_MAX)
        return std::nullopt;
    if (address_text_size(form, int(last_addr)) > max_address_text)
        return std::nullopt;
    const int digits = item_digits(first);

    QByteArray items = std::move(room);
    items.resize(count * item_size);
    char *out = items.data();
    memset(out, 0, size_t(items.size()));
    const uchar *host = reinterpret_cast<const uchar *>(host_data.constData());
    // Each item's address text follows from the one before it.
    RegisterItem item = first;
    for (int k = 0; k < count; ++k) {
        if (k > 0 && !advance_decimal(item.name + form.prefix_size, item.name_len - form.prefix_size, step))
            item.name_len = put_address_text(item.name, form, addr + k * step);
        if (op == OpWrite) {
            quint32 value;
            switch (bytes) {
            case 1: value = host[k]; break;
            case 2: value = qFromLittleEndian<quint16>(host + 2 * k); break;
            default: value = qFromLittleEndian<quint32>(host + 4 * k); break;
            }
            memset(item.value, 0, sizeof item.value);
            put_hex_padded(item.value, value, digits);  // 32 bits take at most 8 digits
        }
        memcpy(out + k * item_size, &item, sizeof item);
    }
    return items;
}

}  // namespace

int choose_command(Op op, const QString &type, int type_count)
{
    const bool bits = is_bit_type(type);
    if (op == OpRead)
        return (bits && type_count <= 2) ? CommandReadBits : CommandReadWords;
    if (!bits)
        return CommandWriteWords;
    return (type_count == 1 && !is_timer_or_counter(type)) ? CommandWriteBit : CommandWriteBits;
}

std::optional<ComposedRequest> compose_request(const AreaRequest &request, ComposeRoom room)
{
    if (!is_station(request.station_no) || request.addr < 0)
        return std::nullopt;

    const int command = choose_command(request.op, request.type, request.type_count);
    // The table is searched once for the request, unless its caller did.
    const RegisterType *row = request.register_type ? request.register_type : find_register_type(request.type);
    QString item_type = request.type;
    int item_addr = request.addr;
    int item_len = request.len;
    if (request.op == OpRead && command == CommandReadWords && is_bit_type(request.type)) {
        // Three or more bits are read as the 16-bit words that hold them.
        item_type = QLatin1Char('W') + request.type;
        row = words_of_bits(row);
        item_addr = request.addr & ~15;
        const qint64 last_bit = qint64(request.addr) + request.type_count - 1;
        const qint64 byte_count = 2 * ((last_bit >> 4) - (request.addr >> 4) + 1);
        if (byte_count > INT_MAX)
            return std::nullopt;
        item_len = int(byte_count);
    }

    const std::optional<QByteArray> items = build_items(request.op, item_type, row ? row->address_digits() : 0,
                                                        item_addr, item_len, request.data, std::move(room.items));
    if (!items)
        return std::nullopt;
    return compose_frame(command, *items, request.station_no, std::move(room.frame));
}

std::optional<ComposedRequest> compose_frame(int command, const QByteArray &items, int station_no,
                                             QByteArray frame_room)
{
    const int count = items.size() / item_size;
    if (count <= 0 || !is_station(station_no))
        return std::nullopt;
    RegisterItem first;
    memcpy(&first, items.constData(), sizeof first);
    const int name_len = clamp_field(first.name_len, int(sizeof first.name));
    const int digits = clamp_field(first.digits, int(sizeof first.value));

    const bool writes_values = command == CommandWriteBits || command == CommandWriteWords;
    qint64 length = command == CommandWriteBit ? name_len + request_overhead - 1 : name_len + request_overhead;
    if (writes_values)
        length += qint64(count) * digits;
    qint64 expected = reply_overhead;
    if (command == CommandReadBits || command == CommandReadWords)
        expected += qint64(count) * digits;
    if (length > INT_MAX || expected > INT_MAX)
        return std::nullopt;

    // Made its final length once (in the room given, when it fits), then written in place.
    ComposedRequest composed;
    composed.frame = std::move(frame_room);
    composed.frame.resize(int(length));
    char *out = composed.frame.data();
    out[0] = frame_start;
    put_hex(out + 1, unsigned(station_no), 2);
    put_hex(out + 3, unsigned(command), 2);
    int at;
    if (command == CommandWriteBit) {
        out[5] = first.value[0] == '0' ? bit_action_reset : bit_action_set;
        at = 6;
    } else {
        put_hex(out + 5, count < 256 ? unsigned(count) : 0u, 2);
        at = 7;
    }
    memcpy(out + at, first.name, size_t(name_len));
    at += name_len;
    if (writes_values) {
        for (int k = 0; k < count; ++k) {
            // The value field is not terminated when full: copy exactly `digits` bytes.
            memcpy(out + at, items.constData() + k * item_size + offsetof(RegisterItem, value), size_t(digits));
            at += digits;
        }
    }
    put_hex(out + at, sum_check(out, at), 2);
    out[at + 2] = frame_end;

    composed.expected_reply_length = int(expected);
    composed.command = command;
    composed.items = items;
    return composed;
}

}  // namespace krelt
