// SPDX-License-Identifier: Apache-2.0
#include "tools/cli/address_area.h"

#include "protocol/address_text.h"
#include "protocol/register_model.h"
#include "protocol/vocabulary.h"
#include "tools/cli/argument_text.h"

#include <QRegularExpression>

namespace krelt::cli {

namespace {

// Parses an integer in decimal or with 0x; false on anything else or overflow.
bool parse_integer(const QString &text, qint64 *value)
{
    // The digit limits keep the conversions below from overflowing: 8 hex digits reach 0xFFFFFFFF
    // and 10 decimal digits 9999999999, both well within qint64. They count leading zeros too, so
    // an eleven-digit 00000000001 is refused.
    static const QRegularExpression form(QStringLiteral("^(-?)(?:0[xX]([0-9A-Fa-f]{1,8})|([0-9]{1,10}))$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return false;
    // Group 2 captures something only in the hexadecimal form; otherwise the digits are in group
    // 3.
    const bool hex = match.capturedLength(2) > 0;
    const qint64 magnitude = hex ? match.captured(2).toLongLong(nullptr, 16) : match.captured(3).toLongLong();
    *value = match.capturedLength(1) ? -magnitude : magnitude;
    return true;
}

}  // namespace

int Area::bytes_per_point() const
{
    return krelt::host_bytes(kind);
}

int Area::value_bits() const
{
    return krelt::host_bits(kind);
}

int Area::address_step() const
{
    return krelt::address_step(kind);
}

QString Area::point_text(int k) const
{
    return prefix + krelt::address_digits(point_address(k), prefix);
}

std::optional<int> parse_count(const QString &text, QString *error)
{
    qint64 value = 0;
    // The range is checked on the 64-bit value, so the narrowing to int at the end cannot change
    // it. Hexadecimal works here too: 0x10 is 16 points.
    if (!parse_integer(text, &value) || value < 1 || value > max_points_per_request) {
        *error = QStringLiteral("\"%1\" is not a count of points (1 to %2)")
                     .arg(shown_argument(text))
                     .arg(max_points_per_request);
        return std::nullopt;
    }
    return int(value);
}

// Expects a count of at least 1, as parse_count ensures. On failure it returns nothing and puts
// the reason in error.
std::optional<Area> parse_area(const QString &text, int count, QString *error)
{
    krelt::AddressFault fault{};
    QString unknown;
    const std::optional<krelt::AddressText> address = krelt::parse_address_text(text, {}, &fault, &unknown);
    if (!address) {
        *error = fault == krelt::AddressFault::UnknownPrefix
                     ? QStringLiteral("\"%1\": unknown register prefix %2 (known: %3)")
                           .arg(shown_argument(text), unknown, krelt::known_prefixes())
                     : QStringLiteral("\"%1\" is not an address: write a register prefix and a decimal address, "
                                      "such as R100, X3 or DRC200")
                           .arg(shown_argument(text));
        return std::nullopt;
    }
    const krelt::RegisterType *row = address->type;
    Area area;
    area.prefix = QLatin1String(row->prefix);
    area.kind = row->kind;
    area.addr = address->addr;
    area.count = count;
    // A word of bits must start on a multiple of 16: 16 and 32 pass, while 20 leaves a remainder
    // of 4 and is refused.
    if (area.kind == PointKind::BitWord16 && area.addr % 16 != 0) {
        *error = QStringLiteral("\"%1\": a word is addressed by its first bit, a multiple of 16 (%2, %3, ...)")
                     .arg(shown_argument(text), area.prefix + krelt::address_digits(0, area.prefix),
                          area.prefix + krelt::address_digits(16, area.prefix));
        return std::nullopt;
    }
    // The address of the last point, not one past it: with a step of 16, three points from 96 end
    // at 96 + 2 * 16 = 128. The sum is done in 64 bits so that a large count cannot overflow int.
    const qint64 last = qint64(area.addr) + qint64(count - 1) * area.address_step();
    if (last > row->highest_address) {
        const QString highest = area.prefix + krelt::address_digits(row->highest_address, area.prefix);
        *error =
            count == 1
                ? QStringLiteral("\"%1\": the highest %2 address is %3").arg(shown_argument(text), area.prefix, highest)
                : QStringLiteral("\"%1\" with %2 points passes %3, the highest %4 address")
                      .arg(shown_argument(text))
                      .arg(count)
                      .arg(highest, area.prefix);
        return std::nullopt;
    }
    return area;
}

// Returns an empty text when a write to this kind leaves no unseen bits changed, so the caller can
// test for that.
QString upper_half_note(const Area &area)
{
    if (!krelt::write_sets_unseen_bits(area.kind))
        return QString();
    const QString under = area.prefix.mid(1);  // R of DR, WY of DWY
    if (area.kind == PointKind::RegisterPair)
        return QStringLiteral("a %1 point is the registers %2 n and n+1, and a host gives its low 16 bits: this "
                              "write sets %2 n+1 of each point to 0")
            .arg(area.prefix, under);
    // Dropping a second letter names the single bits: DWY gives WY above and Y here, so the note
    // speaks of Y n+16 to n+31.
    return QStringLiteral("a %1 point is 32 bits, and a host gives its low 16: this write clears the upper "
                          "16 of each point (%2 n+16 to n+31)")
        .arg(area.prefix, under.mid(1));
}

std::optional<Area> parse_mixed_area(const QString &text, QString *error)
{
    // Takes an address with an optional count, so R100:5 is five points and R100 is one. The split
    // is at the first colon; a second one ends up in the count text and is refused there.
    const int colon = text.indexOf(QLatin1Char(':'));
    int count = 1;
    if (colon >= 0) {
        // The count is parsed before the address, so when both are wrong the message is about the
        // count.
        const std::optional<int> parsed = parse_count(text.mid(colon + 1), error);
        if (!parsed) {
            *error = QStringLiteral("\"%1\": %2").arg(shown_argument(text), *error);
            return std::nullopt;
        }
        count = *parsed;
    }
    std::optional<Area> area = parse_area(colon >= 0 ? text.left(colon) : text, count, error);
    if (!area)
        return std::nullopt;
    if (!area->mixable()) {
        *error = QStringLiteral("\"%1\": %2 cannot be read in a mixed read (read it on its own)")
                     .arg(shown_argument(text), area->prefix);
        return std::nullopt;
    }
    // The lower limit applies to the start address, and the limit itself is accepted.
    if (area->kind == PointKind::Register32 && area->addr < krelt::drc_mixed_offset) {
        *error = QStringLiteral("\"%1\": a mixed read starts %2 at %3 or above")
                     .arg(shown_argument(text), area->prefix,
                          area->prefix + krelt::address_digits(krelt::drc_mixed_offset, area->prefix));
        return std::nullopt;
    }
    return area;
}

// Appends one point's value to the data, lowest byte first. A refused value appends nothing, so
// the data keeps its length.
bool append_value(const Area &area, const QString &text, QByteArray *data, QString *error)
{
    qint64 value = 0;
    const bool parsed = parse_integer(text, &value);
    qint64 lowest = 0;
    qint64 highest = 1;
    if (area.kind == PointKind::Register32) {
        lowest = -2147483648LL;
        highest = 4294967295LL;
    } else if (area.kind != PointKind::Bit) {
        // The range joins signed and unsigned 16-bit numbers, so -1 and 65535 are both accepted
        // and give the same bytes FF FF. Register pairs use it as well.
        lowest = -32768;
        highest = 65535;
    }
    if (!parsed || value < lowest || value > highest) {
        *error =
            area.kind == PointKind::Bit
                ? QStringLiteral("\"%1\" is not a bit value for %2 (0 or 1)").arg(shown_argument(text), area.text())
                : QStringLiteral("\"%1\" is not a %2-bit value for %3 (%4 to %5, or hexadecimal 0x...)")
                      .arg(shown_argument(text))
                      .arg(area.value_bits())
                      .arg(area.text())
                      .arg(lowest)
                      .arg(highest);
        return false;
    }
    // The conversion wraps modulo 2^32, which turns a negative number into its two's complement.
    // The loop then sends the low byte first: 0x1234 in two bytes becomes 34 12.
    const quint32 bits = quint32(value);
    for (int i = 0; i < area.bytes_per_point(); ++i)
        data->append(char((bits >> (8 * i)) & 0xFF));
    return true;
}

// Reads back what append_value wrote for point k, counted from 0. The data must hold at least (k +
// 1) * width bytes. The result is unsigned, so a 16-bit -1 comes back as 65535.
quint32 point_value(const Area &area, const QByteArray &data, int k)
{
    const int width = area.bytes_per_point();
    quint32 value = 0;
    // Goes from the highest byte down: 34 12 gives 0x12, then 0x1234. Without the quint8 cast, a
    // byte of 0x80 or more could be sign-extended and set the bits above it.
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | quint8(data.at(k * width + i));
    return value;
}

}  // namespace krelt::cli
