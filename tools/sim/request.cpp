#include "request.h"

#include "hex_digits.h"
#include "register_model.h"

#include <cstring>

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

// Characters per point in a frame, by the same rule as the driver's items.
int frame_digits(const QByteArray &prefix)
{
    RegisterItem item{};
    // A digit after the prefix, as in an address text: "D" alone would read as a 32-bit "D?" prefix.
    const QByteArray text = prefix.left(3) + '0';
    std::memcpy(item.name, text.constData(), size_t(text.size()));
    return item_digits(item);
}

struct Address
{
    QByteArray prefix;
    qint64 addr = 0;
};

// The prefix letters at `from` (up to three upper-case letters).
QByteArray prefix_at(const QByteArray &body, int from)
{
    int end = from;
    while (end < body.size() && end - from < 3 && body[end] >= 'A' && body[end] <= 'Z')
        ++end;
    return body.mid(from, end - from);
}

// Address digits [from, from + n) of `body` after a known prefix.
Refusal read_address(const QByteArray &body, int from, int n, Address &out)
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
    out.addr = n > max_address_digits ? -1 : value;
    return RefuseNone;
}

Refusal check_range(AreaRequest &area, qint64 addr)
{
    const qint64 last = addr + qint64(area.count - 1) * area.step;
    if (addr < 0 || !RegisterImage::holds(area.point, addr) || !RegisterImage::holds(area.point, last))
        return RefuseAddress;
    area.addr = int(addr);
    return RefuseNone;
}

// Commands 42, 44, 45, 46, 47. `body` lies between the command code and the sum check.
Refusal parse_area(int command, const QByteArray &body, AreaRequest &area)
{
    const bool single_bit = command == 0x42;
    const int name_at = single_bit ? 1 : 2;
    quint32 count_field = 0;
    if (!single_bit && !read_hex(body, 0, 2, count_field))
        return RefuseMalformed;
    Address address;
    address.prefix = prefix_at(body, name_at);
    const std::optional<Point> point = point_of_prefix(address.prefix);
    if (!point)
        return address.prefix.isEmpty() ? RefuseMalformed : RefusePrefix;
    const bool bits = point->kind == PointKind::Bit;
    const bool bit_command = command == 0x42 || command == 0x44 || command == 0x45;
    if (bits != bit_command)
        return RefusePrefix;
    area.point = *point;
    area.digits = frame_digits(address.prefix);
    area.step = address_step(address.prefix.constData());
    const int digits_at = name_at + address.prefix.size();
    const int rest = body.size() - digits_at;
    // The driver pads every address to its prefix's width.
    const int full_width = find_register_type(QString::fromLatin1(address.prefix))->text_width - address.prefix.size();

    int address_len = rest;
    if (single_bit) {
        area.count = 1;
    } else if (command == 0x44 || command == 0x46) {
        area.count = count_field ? int(count_field) : 256;  // 00 stands for 256 and more
    } else if (count_field) {
        area.count = int(count_field);
        address_len = rest - area.count * area.digits;
    } else {  // a write of 256 points or more: the address has its full width
        address_len = full_width;
        const int data = rest - address_len;
        if (data < 256 * area.digits || data % area.digits)
            return RefuseMalformed;
        area.count = data / area.digits;
    }
    if (address_len < full_width)  // fewer digits mean a misframed request
        return RefuseMalformed;
    if (const Refusal r = read_address(body, digits_at, address_len, address))
        return r;

    if (single_bit) {
        if (body[0] != '3' && body[0] != '4')
            return RefuseMalformed;
        area.values = {body[0] == '3' ? 1u : 0u};
    } else if (command == 0x45 || command == 0x47) {
        for (int k = 0; k < area.count; ++k) {
            quint32 value = 0;
            if (!read_hex(body, digits_at + address_len + k * area.digits, area.digits, value))
                return RefuseMalformed;
            if (command == 0x45 && value > 1)
                return RefuseMalformed;
            area.values.append(value);
        }
    }
    return check_range(area, address.addr);
}

std::optional<Point> point_of_type_code(char code)
{
    static const int bit_area_by_code[] = {0, 1, 3, 2, -1, -1, -1, -1, 4, 5};  // X Y S M, then T C
    if (code >= '0' && code <= '9' && bit_area_by_code[code - '0'] >= 0)
        return Point{PointKind::BitWord16, bit_area_by_code[code - '0']};
    switch (code) {
    case ';': return Point{PointKind::Reg16, 3};
    case '<': return Point{PointKind::Reg16, 4};
    case '=': return Point{PointKind::Reg16, 1};
    case '>': return Point{PointKind::Reg16, 0};
    case '?': return Point{PointKind::Reg16, 2};
    case '|': return Point{PointKind::Reg32, 0};
    default: return std::nullopt;
    }
}

// Command 15: element count, then per element word count, type code and element address.
Refusal parse_mixed(const QByteArray &body, QList<MixedElement> &elements)
{
    quint32 count_field = 0;
    if (!read_hex(body, 0, 2, count_field) || (body.size() - 2) % 7)
        return RefuseMalformed;
    const int n = (body.size() - 2) / 7;
    if (quint32(n % 256) != count_field)
        return RefuseMalformed;
    Refusal worst = RefuseNone;
    for (int i = 0; i < n; ++i) {
        const int at = 2 + 7 * i;
        quint32 words = 0, addr = 0;
        if (!read_hex(body, at, 2, words) || !read_hex(body, at + 3, 4, addr))
            return RefuseMalformed;
        const std::optional<Point> point = point_of_type_code(body[at + 2]);
        if (!point) {
            worst = RefusePrefix;
            continue;
        }
        MixedElement e;
        e.point = *point;
        e.words = int(words);
        if (point->kind == PointKind::BitWord16) {  // the address counts bytes of the bit area
            e.addr = int(addr) * 8;
            e.step = 16;
        } else if (point->kind == PointKind::Reg32) {  // the frame carries the register number less 200
            e.addr = int(addr) + 200;
            e.digits = 8;
        } else {
            e.addr = int(addr);
        }
        const qint64 last = qint64(e.addr) + qint64(e.words - 1) * e.step;
        if (e.words > 0 && (!RegisterImage::holds(e.point, e.addr) || !RegisterImage::holds(e.point, last)))
            worst = worst ? worst : RefuseAddress;
        elements.append(e);
    }
    return worst;
}

} // namespace

std::optional<Request> parse_request(const QByteArray &frame)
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
    if (!read_hex(frame, 3, 2, command))
        request.refusal = RefuseUnknownCommand;
    else if (command == 0x15)
        request.refusal = parse_mixed(body, request.elements);
    else if (command == 0x42 || (command >= 0x44 && command <= 0x47))
        request.refusal = parse_area(int(command), body, request.area);
    else
        request.refusal = RefuseUnknownCommand;
    return request;
}

} // namespace krelt::sim
