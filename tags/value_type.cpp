// SPDX-License-Identifier: Apache-2.0
#include "tags/value_type.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>

namespace krelt::tags {

namespace {

// clang-format off
constexpr std::array<TypeFacts, 12> type_table{{
//   type                 name       bits regs numeric signed float  bcd    lowest          highest         largest
    {ValueType::Bool,    "bool",    1,  1,   false,  false, false, false, 0,              1,              0},
    {ValueType::Int16,   "int16",   16, 1,   true,   true,  false, false, -32768,         32767,          0},
    {ValueType::Uint16,  "uint16",  16, 1,   true,   false, false, false, 0,              65535,          0},
    {ValueType::Int32,   "int32",   32, 2,   true,   true,  false, false, -2147483648LL,  2147483647,     0},
    {ValueType::Uint32,  "uint32",  32, 2,   true,   false, false, false, 0,              4294967295ULL,  0},
    {ValueType::Int64,   "int64",   64, 4,   true,   true,  false, false, INT64_MIN,      INT64_MAX,      0},
    {ValueType::Uint64,  "uint64",  64, 4,   true,   false, false, false, 0,              UINT64_MAX,     0},
    {ValueType::Float32, "float32", 32, 2,   true,   true,  true,  false, 0,              0,              FLT_MAX},
    {ValueType::Float64, "float64", 64, 4,   true,   true,  true,  false, 0,              0,              DBL_MAX},
    {ValueType::Bcd16,   "bcd16",   16, 1,   true,   false, false, true,  0,              9999,           0},
    {ValueType::Bcd32,   "bcd32",   32, 2,   true,   false, false, true,  0,              99999999,       0},
    {ValueType::String,  "string",  0,  0,   false,  false, false, false, 0,              0,              0},
}};
// clang-format on

constexpr const char low_first[] = "low-first";
// Word order and byte order share these two spellings, so changing one changes what both parsers
// accept and what both name functions return.
constexpr const char high_first[] = "high-first";

}  // namespace

// Scans the table by its type column, so rows need not follow the order of the enum. The reference
// points into the constant table and stays valid for the whole run.
const TypeFacts &facts(ValueType type)
{
    for (const TypeFacts &row : type_table) {
        if (row.type == type)
            return row;
    }
    // Reached only for a value that has no row. The last row is String, so such a value counts as
    // non-numeric with 0 bits and 0 registers; a row added after String would change that answer.
    return type_table.back();
}

QString type_name(ValueType type)
{
    return QLatin1String(facts(type).name);
}

// The match is exact and case-sensitive: "int16" is found, while "Int16", " int16" and an empty
// name give no value.
std::optional<ValueType> parse_value_type(const QString &name)
{
    for (const TypeFacts &row : type_table) {
        if (name == QLatin1String(row.name))
            return row.type;
    }
    return std::nullopt;
}

QString type_names()
{
    QStringList names;
    for (const TypeFacts &row : type_table)
        names << QLatin1String(row.name);
    return names.join(QStringLiteral(", "));
}

int value_bits(ValueType type)
{
    return facts(type).bits;
}

bool is_numeric(ValueType type)
{
    return facts(type).is_numeric;
}

// For 2 the result is "int32, uint32, float32, bcd32, int64, uint64, float64"; for 5 no row is
// wide enough and the text is empty.
QString numeric_type_names(int registers)
{
    // The table is constant, so pointers to its rows are sorted instead of the rows themselves.
    std::array<const TypeFacts *, type_table.size()> rows{};
    std::transform(type_table.begin(), type_table.end(), rows.begin(), [](const TypeFacts &row) { return &row; });
    // The sort must be stable: types of equal width then keep their table order, as int32 before
    // bcd32.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const TypeFacts *a, const TypeFacts *b) { return a->registers < b->registers; });
    QStringList names;
    for (const TypeFacts *row : rows) {
        // The numeric test keeps out bool, which also takes 1 register and would otherwise pass
        // for 1.
        if (row->is_numeric && row->registers >= registers)
            names << QLatin1String(row->name);
    }
    return names.join(QStringLiteral(", "));
}

QString word_order_name(WordOrder order)
{
    return QLatin1String(order == WordOrder::LowFirst ? low_first : high_first);
}

std::optional<WordOrder> parse_word_order(const QString &name)
{
    if (name == QLatin1String(low_first))
        return WordOrder::LowFirst;
    if (name == QLatin1String(high_first))
        return WordOrder::HighFirst;
    return std::nullopt;
}

QString byte_order_name(ByteOrder order)
{
    // Compared by name because the two enums number their values in opposite order: LowFirst is 0
    // in WordOrder but 1 in ByteOrder, so a cast between them would swap the meaning.
    return QLatin1String(order == ByteOrder::LowFirst ? low_first : high_first);
}

std::optional<ByteOrder> parse_byte_order(const QString &name)
{
    if (name == QLatin1String(low_first))
        return ByteOrder::LowFirst;
    if (name == QLatin1String(high_first))
        return ByteOrder::HighFirst;
    return std::nullopt;
}

}  // namespace krelt::tags
