#include "protocol/reply_decoder.h"

#include "protocol/hex_digits.h"
#include "protocol/register_model.h"
#include "protocol/request_composer.h"
#include "framework/status.h"

#include <QDebug>

#include <cstring>

namespace krelt {

namespace {

// The two characters of "%02X" for `value` (the first two when it needs more).
QByteArray hex_field(int value)
{
    return QByteArray::number(uint(value), 16).toUpper().rightJustified(2, '0').left(2);
}

bool field_equals(const QByteArray &reply, int at, const QByteArray &expected)
{
    return reply.size() >= at + expected.size() && memcmp(reply.constData() + at, expected.constData(), size_t(expected.size())) == 0;
}

bool is_read_command(int command)
{
    return command == CommandReadBits || command == CommandReadWords;
}

int refuse()
{
    qDebug("compose_any_reg %d", 733);
    return StatusReplyRefused;
}

// Reads the value text as hexadecimal up to its first non-hexadecimal
// character; the field holds at most 8 characters and need not be terminated.
quint32 value_of(const RegisterItem &item)
{
    quint32 value = 0;
    for (char c : item.value) {
        const int digit = hex_digit_value(c);
        if (digit < 0)
            break;
        value = value << 4 | quint32(digit);
    }
    return value;
}

RegisterItem item_at(const QByteArray &items, int k)
{
    RegisterItem item;
    memcpy(&item, items.constData() + k * item_size, sizeof item);
    return item;
}

} // namespace

bool reply_complete(const QByteArray &reply, int expected)
{
    return reply.size() >= expected || reply.indexOf(frame_end, reply_overhead - 1) >= 0;
}

QString refusal_reason(const QByteArray &reply, int station_no, int command)
{
    if (reply.isEmpty() || reply.at(0) != frame_start)
        return QStringLiteral("no start character");
    if (!field_equals(reply, 1, hex_field(station_no)))
        return QStringLiteral("wrong station");
    if (!field_equals(reply, 3, hex_field(command)))
        return QStringLiteral("wrong command echo");
    if (reply.size() <= reply_error_offset)
        return QStringLiteral("reply too short");
    if (reply.at(reply_error_offset) != reply_accepted)
        return QStringLiteral("PLC error code %1").arg(QLatin1Char(reply.at(reply_error_offset)));
    return QStringLiteral("wrong sum check or length");
}

int check_reply(int command, QByteArray &items, const QByteArray &reply, int station_no)
{
    if (reply.isEmpty() || reply.at(0) != frame_start)
        return refuse();
    if (!field_equals(reply, 1, hex_field(station_no)) || !field_equals(reply, 3, hex_field(command)))
        return refuse();
    if (reply.size() <= reply_error_offset || reply.at(reply_error_offset) != reply_accepted)
        return refuse();

    int at = reply_data_offset;
    QByteArray filled;
    if (is_read_command(command)) {
        filled = items;
        const int count = filled.size() / item_size;
        for (int k = 0; k < count; ++k) {
            RegisterItem item = item_at(filled, k);
            const int digits = qBound(0, int(item.digits), int(sizeof item.value));
            if (reply.size() - at < digits)
                return refuse();
            memset(item.value, 0, sizeof item.value);
            memcpy(item.value, reply.constData() + at, size_t(digits));
            memcpy(filled.data() + k * item_size, &item, sizeof item);
            at += digits;
        }
    }
    if (!field_equals(reply, at, hex_field(sum_check(reply.constData(), at))))
        return refuse();
    if (is_read_command(command))
        items = filled;
    return StatusOk;
}

int decode_reply(int op, const QString &type, int addr, int len, QByteArray &ba, const QByteArray &frame_buffer,
                 int station_no, int data_bits, int type_count)
{
    // No item means the request was never framed: there is nothing this can answer.
    if (ba.size() < item_size)
        return refuse();
    const int command = choose_command(op, type, type_count);
    if (op != OpRead)
        return check_reply(command, ba, frame_buffer, station_no);

    QByteArray items = ba;  // filled by the check; ba keeps the list on failure
    const int status = check_reply(command, items, frame_buffer, station_no);
    if (status == StatusOk)
        unpack_values(ba, items, data_bits, type_count, len, addr);
    return status;
}

void unpack_values(QByteArray &ba, const QByteArray &items, int data_bits, int type_count, int len, int addr)
{
    const int size = qMax(0, data_bits == 1 ? type_count : len);
    QByteArray out(size, '\0');
    const int count = items.size() / item_size;
    if (count > 0) {
        const int bytes = item_bytes(item_at(items, 0).name);
        if (data_bits != 1) {
            for (int k = 0; k < count && qint64(k) * bytes < size; ++k) {
                const quint32 value = value_of(item_at(items, k));
                for (int b = 0; b < bytes && k * bytes + b < size; ++b)
                    out[k * bytes + b] = char(value >> (8 * b));
            }
        } else if (type_count <= 2) {
            for (int k = 0; k < count && k < size; ++k)
                out[k] = char(value_of(item_at(items, k)));
        } else {
            int written = 0;
            int bit = ((addr % 16) + 16) % 16;
            for (int k = 0; k < count && written < size; ++k, bit = 0) {
                const quint32 word = value_of(item_at(items, k));
                for (; bit < 16 && written < size; ++bit)
                    out[written++] = char((word >> bit) & 1u);
            }
        }
    }
    ba = out;
}

} // namespace krelt
