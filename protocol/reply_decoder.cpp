// SPDX-License-Identifier: Apache-2.0
#include "protocol/reply_decoder.h"

#include "framework/status.h"
#include "protocol/hex_digits.h"
#include "protocol/register_model.h"

#include <QDebug>
#include <QVarLengthArray>

#include <array>
#include <cstddef>
#include <cstring>

namespace krelt {

namespace {

// The two characters of "%02X" for `value` (the first two when it needs more).
using HexField = std::array<char, 2>;

HexField hex_field(int value)
{
    const quint32 bits = quint32(value);
    HexField field;
    put_hex(field.data(), bits >> (4 * (qMax(2, hex_digit_count(bits)) - 2)), 2);
    return field;
}

bool field_equals(const QByteArray &reply, int at, const HexField &expected)
{
    return reply.size() >= at + int(expected.size())
           && memcmp(reply.constData() + at, expected.data(), expected.size()) == 0;
}

bool is_read_command(int command)
{
    return command == CommandReadBits || command == CommandReadWords;
}

int refuse()
{
    qDebug("%s", refused_reply_line);
    return StatusReplyRefused;
}

// The characters item k takes in a reply: its digits, kept within its value field.
int reply_digits(const QByteArray &items, int k)
{
    qint32 digits;
    memcpy(&digits, items.constData() + k * item_size + offsetof(RegisterItem, digits), sizeof digits);
    return qBound(0, int(digits), int(sizeof(RegisterItem::value)));
}

char *value_field(QByteArray &items, int k)
{
    return items.data() + k * item_size + offsetof(RegisterItem, value);
}

// Reads item k's value text as hexadecimal up to its first non-hexadecimal
// character; the field holds at most 8 characters and need not be terminated.
quint32 value_of(const QByteArray &items, int k)
{
    const char *text = items.constData() + k * item_size + offsetof(RegisterItem, value);
    quint32 value = 0;
    for (int i = 0; i < int(sizeof(RegisterItem::value)); ++i) {
        const int digit = hex_digit_value(text[i]);
        if (digit < 0)
            break;
        value = value << 4 | quint32(digit);
    }
    return value;
}

// The head of a single-area reply, field by field in the order it is checked;
// the first field that does not fit, or None.
enum class HeadFault { None, NoStart, WrongStation, WrongCommand, TooShort, PlcError };

HeadFault head_fault(const QByteArray &reply, int station_no, int command)
{
    if (reply.isEmpty() || reply.at(0) != frame_start)
        return HeadFault::NoStart;
    if (!field_equals(reply, 1, hex_field(station_no)))
        return HeadFault::WrongStation;
    if (!field_equals(reply, 3, hex_field(command)))
        return HeadFault::WrongCommand;
    if (reply.size() <= reply_error_offset)
        return HeadFault::TooShort;
    if (reply.at(reply_error_offset) != reply_accepted)
        return HeadFault::PlcError;
    return HeadFault::None;
}

}  // namespace

bool reply_complete(const QByteArray &reply, int expected)
{
    return reply.size() >= expected || reply.indexOf(frame_end, reply_overhead - 1) >= 0;
}

QString refusal_reason(const QByteArray &reply, int station_no, int command)
{
    switch (head_fault(reply, station_no, command)) {
    case HeadFault::NoStart: return QStringLiteral("no start character");
    case HeadFault::WrongStation: return QStringLiteral("wrong station");
    case HeadFault::WrongCommand: return QStringLiteral("wrong command echo");
    case HeadFault::TooShort: return QStringLiteral("reply too short");
    case HeadFault::PlcError: return QStringLiteral("PLC error code %1").arg(QLatin1Char(reply.at(reply_error_offset)));
    case HeadFault::None: break;
    }
    return QStringLiteral("wrong sum check or length");
}

namespace {

// Judges `reply` as check_reply does, and only when `filled` is given (the
// list `items` itself, or a copy of it) writes the values into it.
int judge_reply(int command, const QByteArray &items, const QByteArray &reply, int station_no, QByteArray *filled)
{
    if (head_fault(reply, station_no, command) != HeadFault::None)
        return refuse();

    // The whole reply is checked before any item is written: a refused
    // reply leaves the items as they were.
    const bool reads = is_read_command(command);
    const int count = reads ? items.size() / item_size : 0;
    int at = reply_data_offset;
    for (int k = 0; k < count; ++k) {
        const int digits = reply_digits(items, k);
        if (reply.size() - at < digits)
            return refuse();
        at += digits;
    }
    // The sum check, then the end character at its place, and nothing after it:
    // a reply of any other length answers some other request.
    if (!field_equals(reply, at, hex_field(sum_check(reply.constData(), at))))
        return refuse();
    if (reply.size() != at + reply_tail_chars || reply.at(at + 2) != frame_end)
        return refuse();

    at = reply_data_offset;
    if (!filled)
        return StatusOk;
    for (int k = 0; k < count; ++k) {
        const int digits = reply_digits(items, k);
        char *value = value_field(*filled, k);
        memset(value, 0, sizeof(RegisterItem::value));
        memcpy(value, reply.constData() + at, size_t(digits));
        at += digits;
    }
    return StatusOk;
}

// A value's hex text up to its first non-hexadecimal character, at most `digits` of them.
quint32 hex_value(const char *text, int digits)
{
    quint32 value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = hex_digit_value(text[i]);
        if (digit < 0)
            break;
        value = value << 4 | quint32(digit);
    }
    return value;
}

// The data bytes of `request` from `count` values, value(k) giving the k-th,
// written over `out` (resized in place: its room is reused when it is not
// shared); the first item's address text tells the bytes each value takes.
template <typename Value>
void unpack(const AreaRequest &request, const QByteArray &items, int count, Value value, QByteArray &out)
{
    const int data_bits = request.data_bits;
    const int type_count = request.type_count;
    const int size = qMax(0, data_bits == 1 ? type_count : request.len);
    out.resize(size);
    char *bytes_out = out.data();
    memset(bytes_out, 0, size_t(size));
    if (count > 0) {
        const int bytes = item_bytes(items.constData() + offsetof(RegisterItem, name));
        if (data_bits != 1) {
            for (int k = 0; k < count && qint64(k) * bytes < size; ++k) {
                const quint32 v = value(k);
                for (int b = 0; b < bytes && k * bytes + b < size; ++b)
                    bytes_out[k * bytes + b] = char(v >> (8 * b));
            }
        } else if (type_count <= 2) {
            for (int k = 0; k < count && k < size; ++k)
                bytes_out[k] = char(value(k));
        } else {
            int written = 0;
            int bit = ((request.addr % 16) + 16) % 16;
            for (int k = 0; k < count && written < size; ++k, bit = 0) {
                const quint32 word = value(k);
                for (; bit < 16 && written < size; ++bit)
                    bytes_out[written++] = char((word >> bit) & 1u);
            }
        }
    }
}

}  // namespace

int check_reply(int command, QByteArray &items, const QByteArray &reply, int station_no)
{
    return judge_reply(command, items, reply, station_no, &items);
}

int decode_reply(const AreaRequest &request, const ComposedRequest &composed, const QByteArray &reply,
                 QByteArray &answer)
{
    // No item means the request was never framed: there is nothing this can answer.
    if (composed.items.size() < item_size)
        return refuse();
    // Judged in place, and a read's values taken straight from the reply's
    // text: the composed item list is not copied to hold them.
    const QByteArray &items = composed.items;
    const int status = judge_reply(composed.command, items, reply, request.station_no, nullptr);
    if (request.op != OpRead || status != StatusOk)
        return status;
    if (!is_read_command(composed.command)) {  // no values came: those the items hold
        answer = unpack_values(request, items);
        return status;
    }
    const int count = int(items.size() / item_size);
    QVarLengthArray<int, 64> starts(count);  // where each item's value begins in the reply
    for (int k = 0, at = reply_data_offset; k < count; at += reply_digits(items, k), ++k)
        starts[k] = at;
    unpack(
        request, items, count, [&](int k) { return hex_value(reply.constData() + starts[k], reply_digits(items, k)); },
        answer);
    return status;
}

QByteArray unpack_values(const AreaRequest &request, const QByteArray &items)
{
    QByteArray values;
    unpack(
        request, items, int(items.size() / item_size), [&](int k) { return value_of(items, k); }, values);
    return values;
}

}  // namespace krelt
