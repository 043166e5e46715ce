// SPDX-License-Identifier: Apache-2.0
#include "tags/tag.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace krelt::tags {

namespace {

// The prefixes of one kind, from the register table: "R, D, F, RT, RC".
QString prefixes_of(PointKind kind)
{
    QStringList names;
    for (const RegisterType &row : register_types) {
        if (row.kind == kind)
            names << QLatin1String(row.prefix);
    }
    return names.join(QStringLiteral(", "));
}

QString address_text(const RegisterType &row, int addr)
{
    const QString prefix = QLatin1String(row.prefix);
    return prefix + address_digits(addr, prefix);
}

// Bits of one point as a host receives it: 16, or 32 for DRC; 1 for a bit.
int host_bits(const RegisterType &row)
{
    return row.kind == PointKind::Bit ? 1 : 8 * row.host_bytes();
}

// Records the problem; false, so that a check can end with `return refuse(...)`.
bool refuse(TagProblem *problem, const char *key, const QString &reason)
{
    if (problem)
        *problem = TagProblem{QLatin1String(key), reason};
    return false;
}

// Why `type` cannot sit on a point of `row`, or an empty text when it can.
QString type_misfit(ValueType type, const RegisterType &row, int addr, int bit)
{
    const QString prefix = QLatin1String(row.prefix);
    const QString name = type_name(type);
    if (row.kind == PointKind::Bit) {
        if (type == ValueType::Bool)
            return bit >= 0 ? QStringLiteral("%1 is a single bit: it takes no bit number").arg(prefix) : QString();
        if (type == ValueType::String)
            return QStringLiteral("a string needs 16-bit registers, and %1 holds single bits").arg(prefix);
        return QStringLiteral("%1 needs a register, and %2 holds single bits (16 of them are the word W%2)")
            .arg(name, prefix);
    }
    if (type == ValueType::Bool) {
        if (bit < 0)
            return QStringLiteral("a bool on %1 names one bit of the register, such as %2.3")
                .arg(prefix, address_text(row, addr));
        return QString();
    }
    if (bit >= 0)
        return QStringLiteral("a bit number (.%1) is for bool tags only").arg(bit);
    if (row.kind == PointKind::Register32) {
        if (value_bits(type) == 32)
            return QString();
        return QStringLiteral("%1 holds 32-bit registers: use int32, uint32, float32, bcd32, or bool with a bit number")
            .arg(prefix);
    }
    if (value_bits(type) == 32 && (row.kind == PointKind::RegisterPair || row.kind == PointKind::BitWord32))
        return QStringLiteral("%1 reaches a host as its low 16 bits only: a 32-bit type needs %2, or two "
                              "consecutive 16-bit registers (%3)")
            .arg(prefix, prefixes_of(PointKind::Register32), prefixes_of(PointKind::Register16));
    return QString();
}

// The prefix, address and bit number of `definition.address`.
bool take_address(const TagDefinition &definition, Tag &tag, TagProblem *problem)
{
    static const QRegularExpression form(QStringLiteral("^([A-Za-z]{1,3})([0-9]{1,6})(?:\\.([0-9]{1,2}))?$"));
    const QRegularExpressionMatch match = form.match(definition.address);
    if (!match.hasMatch())
        return refuse(problem, "address",
                      QStringLiteral("\"%1\" is not an address: write a register prefix and a decimal address, "
                                     "such as R100, X3, DRC200 or R120.3 for bit 3 of R120")
                          .arg(definition.address));
    const QString prefix = match.captured(1).toUpper();
    const RegisterType *row = find_register_type(prefix);
    if (!row) {
        QStringList known;
        for (const RegisterType &each : register_types)
            known << QLatin1String(each.prefix);
        return refuse(
            problem, "address",
            QStringLiteral("unknown register prefix %1 (known: %2)").arg(prefix, known.join(QLatin1Char(' '))));
    }
    tag.where.type = row;
    tag.where.addr = match.captured(2).toInt();
    tag.where.bit = match.capturedLength(3) ? match.captured(3).toInt() : -1;
    return true;
}

// The type, and whether it fits the prefix, the bit number and the address's alignment.
bool take_type(const TagDefinition &definition, Tag &tag, TagProblem *problem)
{
    const std::optional<ValueType> type = parse_value_type(definition.type);
    if (!type)
        return refuse(problem, "type",
                      definition.type.isEmpty()
                          ? QStringLiteral("a tag needs a type (%1)").arg(type_names())
                          : QStringLiteral("unknown type \"%1\" (known: %2)").arg(definition.type, type_names()));
    tag.type = *type;
    const RegisterType &row = *tag.where.type;
    const QString misfit = type_misfit(tag.type, row, tag.where.addr, tag.where.bit);
    if (!misfit.isEmpty())
        return refuse(problem, tag.where.bit >= 0 && tag.type != ValueType::Bool ? "address" : "type", misfit);
    if (tag.where.bit >= host_bits(row))
        return refuse(problem, "address",
                      QStringLiteral("bit %1 of %2: a host sees %3 bits of it, 0 to %4")
                          .arg(tag.where.bit)
                          .arg(address_text(row, tag.where.addr))
                          .arg(host_bits(row))
                          .arg(host_bits(row) - 1));
    if (row.address_step() > 1 && tag.where.addr % row.address_step() != 0)
        return refuse(problem, "address",
                      QStringLiteral("%1 is addressed by its first bit, a multiple of %2 (%3, %4, ...)")
                          .arg(tag.where.prefix())
                          .arg(row.address_step())
                          .arg(address_text(row, 0), address_text(row, row.address_step())));
    return true;
}

// The points the value takes, inside the PLC's memory and within one frame of the station.
bool take_points(const TagDefinition &definition, int max_points, Tag &tag, TagProblem *problem)
{
    const RegisterType &row = *tag.where.type;
    if (tag.type == ValueType::String) {
        if (!definition.length)
            return refuse(problem, "type", QStringLiteral("a string needs a length (its characters)"));
        if (*definition.length < 1)
            return refuse(problem, "length", QStringLiteral("a string's length is 1 or more characters"));
        tag.length = *definition.length;
        tag.where.points = (tag.length + 1) / 2;
    } else if (definition.length) {
        return refuse(problem, "length", QStringLiteral("length applies to strings only"));
    } else if (value_bits(tag.type) == 32 && row.kind != PointKind::Register32) {
        tag.where.points = 2;
    }
    const qint64 last = qint64(tag.where.addr) + qint64(tag.where.points - 1) * row.address_step();
    if (last > row.highest_address) {
        const QString highest = address_text(row, row.highest_address);
        return refuse(problem, "address",
                      tag.where.points == 1
                          ? QStringLiteral("%1 is outside the PLC's memory: the highest %2 address is %3")
                                .arg(address_text(row, tag.where.addr), tag.where.prefix(), highest)
                          : QStringLiteral("%1 takes %2 points from %3 on, past %4, the highest %5 address")
                                .arg(type_name(tag.type))
                                .arg(tag.where.points)
                                .arg(address_text(row, tag.where.addr), highest, tag.where.prefix()));
    }
    if (tag.where.points > max_points)
        return refuse(problem, tag.type == ValueType::String ? "length" : "address",
                      QStringLiteral("the value takes %1 points, more than the station's max_points (%2) in one frame")
                          .arg(tag.where.points)
                          .arg(max_points));
    return true;
}

// word_order for a 32-bit value on two registers, byte_order for a string.
bool take_orders(const TagDefinition &definition, Tag &tag, TagProblem *problem)
{
    if (!definition.word_order.isEmpty()) {
        const std::optional<WordOrder> order = parse_word_order(definition.word_order);
        if (!order)
            return refuse(
                problem, "word_order",
                QStringLiteral("word_order is low-first or high-first, not \"%1\"").arg(definition.word_order));
        if (value_bits(tag.type) != 32 || tag.where.points != 2)
            return refuse(problem, "word_order",
                          QStringLiteral("word_order applies to a 32-bit type on two 16-bit registers"));
        tag.word_order = *order;
    }
    if (!definition.byte_order.isEmpty()) {
        const std::optional<ByteOrder> order = parse_byte_order(definition.byte_order);
        if (!order)
            return refuse(
                problem, "byte_order",
                QStringLiteral("byte_order is high-first or low-first, not \"%1\"").arg(definition.byte_order));
        if (tag.type != ValueType::String)
            return refuse(problem, "byte_order", QStringLiteral("byte_order applies to strings only"));
        tag.byte_order = *order;
    }
    return true;
}

// scale and offset: finite, for numbers only, and a scale that is not 0.
bool take_scaling(const TagDefinition &definition, Tag &tag, TagProblem *problem)
{
    for (const auto &[key, number] : {std::pair<const char *, std::optional<double>>{"scale", definition.scale},
                                      std::pair<const char *, std::optional<double>>{"offset", definition.offset}}) {
        if (!number)
            continue;
        if (!is_numeric(tag.type))
            return refuse(
                problem, key,
                QStringLiteral("%1 applies to numbers, not to a %2").arg(QLatin1String(key), type_name(tag.type)));
        if (!std::isfinite(*number))
            return refuse(problem, key, QStringLiteral("%1 is a finite number").arg(QLatin1String(key)));
    }
    if (definition.scale) {
        if (*definition.scale == 0)
            return refuse(problem, "scale", QStringLiteral("scale 0 would make every raw value the same"));
        tag.scale = *definition.scale;
    }
    if (definition.offset)
        tag.offset = *definition.offset;
    return true;
}

bool take_access(const TagDefinition &definition, Tag &tag, TagProblem *problem)
{
    if (definition.access == QLatin1String("read-write")) {
        if (tag.type == ValueType::Bool && tag.where.bit >= 0)
            return refuse(problem, "access",
                          QStringLiteral("a bit of a register is read-only: a write would write all %1 bits of %2")
                              .arg(host_bits(*tag.where.type))
                              .arg(address_text(*tag.where.type, tag.where.addr)));
        tag.writable = true;
    } else if (!definition.access.isEmpty() && definition.access != QLatin1String("read")) {
        return refuse(problem, "access",
                      QStringLiteral("access is read or read-write, not \"%1\"").arg(definition.access));
    }
    return true;
}

}  // namespace

QString Location::prefix() const
{
    return QLatin1String(type->prefix);
}

QString Location::text() const
{
    const QString first = address_text(*type, addr);
    return bit >= 0 ? first + QLatin1Char('.') + QString::number(bit) : first;
}

std::optional<Tag> make_tag(const TagDefinition &definition, int max_points, TagProblem *problem)
{
    Tag tag;
    tag.name = definition.name;
    tag.unit = definition.unit;
    // In this order: each check relies on what the ones before it found.
    if (!take_address(definition, tag, problem) || !take_type(definition, tag, problem)
        || !take_points(definition, max_points, tag, problem) || !take_orders(definition, tag, problem)
        || !take_scaling(definition, tag, problem) || !take_access(definition, tag, problem))
        return std::nullopt;
    return tag;
}

}  // namespace krelt::tags
