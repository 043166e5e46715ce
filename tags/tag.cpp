// SPDX-License-Identifier: Apache-2.0
#include "tags/tag.h"

#include "protocol/address_text.h"

#include <QStringList>

#include <algorithm>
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
    const TypeFacts &facts_of_type = facts(type);
    const bool wide = facts_of_type.registers >= 2;  // more than one 16-bit register
    if (row.kind == PointKind::Register32) {
        if (wide)
            return QString();
        return QStringLiteral("%1 holds 32-bit registers: use a 32-bit or 64-bit type (%2), or bool with a bit number")
            .arg(prefix, numeric_type_names(2));
    }
    if (wide && (row.kind == PointKind::RegisterPair || row.kind == PointKind::BitWord32))
        return QStringLiteral("%1 reaches a host as its low 16 bits only: a %2-bit type needs %3, or "
                              "consecutive 16-bit registers (%4)")
            .arg(prefix)
            .arg(facts_of_type.bits)
            .arg(prefixes_of(PointKind::Register32), prefixes_of(PointKind::Register16));
    return QString();
}

// The row of `kind` on the memory area of `row`: R for DR, WY for DWY.
const RegisterType *row_on_area(const RegisterType &row, PointKind kind)
{
    for (const RegisterType &each : register_types) {
        if (each.area == row.area && each.kind == kind)
            return &each;
    }
    return nullptr;
}

// Why a write to a point of `row` at `addr` would change what a host does not see of it; an
// empty text when a write touches the point's host bits only.
QString outside_bits(const RegisterType &row, int addr)
{
    if (!write_sets_unseen_bits(row.kind))
        return QString();
    if (row.kind == PointKind::RegisterPair) {
        const RegisterType *single = row_on_area(row, PointKind::Register16);
        return QStringLiteral("%1 is %2 and %3 as one point, and a host carries its low 16 bits only: a write "
                              "would set %3 to 0 (write %2 instead)")
            .arg(address_text(row, addr), address_text(*single, addr), address_text(*single, addr + 1));
    }
    const RegisterType *bit = row_on_area(row, PointKind::Bit);
    const RegisterType *word = row_on_area(row, PointKind::BitWord16);
    return QStringLiteral("%1 is the 32 bits %2 to %3, and a host carries the low 16 only: a write would "
                          "clear %4 to %3 (write %5 instead)")
        .arg(address_text(row, addr), address_text(*bit, addr), address_text(*bit, addr + 31),
             address_text(*bit, addr + 16), address_text(*word, addr));
}

// Raw points one value of `type` takes on a point of `row`: its 16-bit registers, or half as
// many DRC registers (a DRC register holds two).
int points_per_value(ValueType type, const RegisterType &row)
{
    const int registers = facts(type).registers;
    if (registers <= 1)
        return 1;
    return row.kind == PointKind::Register32 ? registers / 2 : registers;
}

// The prefix, address and bit number of `definition.address`.
bool take_address(const TagDefinition &definition, Tag &tag, TagProblem *problem)
{
    AddressFault fault{};
    QString unknown;
    const std::optional<AddressText> address =
        parse_address_text(definition.address, AddressForm{true, true}, &fault, &unknown);
    if (!address)
        return refuse(problem, "address",
                      fault == AddressFault::UnknownPrefix
                          ? QStringLiteral("unknown register prefix %1 (known: %2)").arg(unknown, known_prefixes())
                          : QStringLiteral("\"%1\" is not an address: write a register prefix and a decimal "
                                           "address, such as R100, X3, DRC200 or R120.3 for bit 3 of R120")
                                .arg(definition.address));
    tag.where.type = address->type;
    tag.where.addr = address->addr;
    tag.where.bit = address->bit;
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
    if (tag.where.bit >= host_bits(row.kind))
        return refuse(problem, "address",
                      QStringLiteral("bit %1 of %2: a host sees %3 bits of it, 0 to %4")
                          .arg(tag.where.bit)
                          .arg(address_text(row, tag.where.addr))
                          .arg(host_bits(row.kind))
                          .arg(host_bits(row.kind) - 1));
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
    } else {
        tag.where.points = points_per_value(tag.type, row);
    }
    if (definition.count) {
        if (*definition.count < 1)
            return refuse(problem, "count", QStringLiteral("count is 1 or more values"));
        if (tag.where.bit >= 0 && *definition.count > 1)
            return refuse(problem, "count",
                          QStringLiteral("a bit of a register is one value: count applies to whole points"));
        // Beyond a frame's points the check below refuses it; this keeps the product small.
        tag.count = std::min(*definition.count, max_points + 1);
        tag.where.points *= tag.count;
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
                      QStringLiteral("the %1 takes %2 points, more than the station's max_points (%3) in one frame")
                          .arg(tag.count > 1 ? QStringLiteral("array") : QStringLiteral("value"))
                          .arg(tag.where.points)
                          .arg(max_points));
    return true;
}

// word_order for a value on two or four registers; byte_order for a string or a number on
// 16-bit registers.
bool take_orders(const TagDefinition &definition, Tag &tag, TagProblem *problem)
{
    if (!definition.word_order.isEmpty()) {
        const std::optional<WordOrder> order = parse_word_order(definition.word_order);
        if (!order)
            return refuse(
                problem, "word_order",
                QStringLiteral("word_order is low-first or high-first, not \"%1\"").arg(definition.word_order));
        if (tag.type == ValueType::String || tag.value_points() < 2)
            return refuse(problem, "word_order",
                          QStringLiteral("word_order applies to a number on two or four registers"));
        tag.word_order = *order;
    }
    if (!definition.byte_order.isEmpty()) {
        const std::optional<ByteOrder> order = parse_byte_order(definition.byte_order);
        if (!order)
            return refuse(
                problem, "byte_order",
                QStringLiteral("byte_order is high-first or low-first, not \"%1\"").arg(definition.byte_order));
        const RegisterType &row = *tag.where.type;
        if (tag.type == ValueType::Bool || row.kind == PointKind::Bit || row.host_bytes() != 2)
            return refuse(problem, "byte_order",
                          QStringLiteral("byte_order applies to strings and to numbers on 16-bit registers"));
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

// Why a write of the tag would change bits outside it, or an empty text.
QString outside_of(const Tag &tag)
{
    if (tag.type == ValueType::Bool && tag.where.bit >= 0)
        return QStringLiteral("a write would write all %1 bits of %2")
            .arg(host_bits(tag.where.type->kind))
            .arg(address_text(*tag.where.type, tag.where.addr));
    return outside_bits(*tag.where.type, tag.where.addr);
}

bool take_access(const TagDefinition &definition, Tag &tag, TagProblem *problem)
{
    if (definition.access == QLatin1String("read-write")) {
        const QString outside = outside_of(tag);
        if (!outside.isEmpty())
            return refuse(problem, "access",
                          tag.where.bit >= 0 ? QStringLiteral("a bit of a register is read-only: ") + outside
                                             : outside);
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

Tag element_of(const Tag &tag, int k)
{
    if (tag.count == 1)
        return tag;
    Tag element = tag;
    element.count = 1;
    element.where.points = tag.value_points();
    element.where.addr = tag.where.addr + k * element.where.points * tag.where.step();
    element.name = QStringLiteral("%1[%2]").arg(tag.name).arg(k);
    return element;
}

std::optional<WritableTag> writable_tag(const Tag &tag, const QString &shown_name, QString *refusal)
{
    const QString outside = outside_of(tag);
    if (!outside.isEmpty()) {
        *refusal = QStringLiteral("%1 is read-only: %2").arg(shown_name, outside);
        return std::nullopt;
    }
    if (!tag.writable) {
        *refusal = QStringLiteral("%1 is read-only (access: read)").arg(shown_name);
        return std::nullopt;
    }
    return WritableTag(tag);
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
