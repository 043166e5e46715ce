// SPDX-License-Identifier: Apache-2.0
#include "tags/value_type.h"

#include <QStringList>

#include <array>
#include <utility>

namespace krelt::tags {

namespace {

constexpr std::array<std::pair<ValueType, const char *>, 9> type_texts{{
    {ValueType::Bool, "bool"},
    {ValueType::Int16, "int16"},
    {ValueType::Uint16, "uint16"},
    {ValueType::Int32, "int32"},
    {ValueType::Uint32, "uint32"},
    {ValueType::Float32, "float32"},
    {ValueType::Bcd16, "bcd16"},
    {ValueType::Bcd32, "bcd32"},
    {ValueType::String, "string"},
}};

constexpr const char low_first[] = "low-first";
constexpr const char high_first[] = "high-first";

}  // namespace

QString type_name(ValueType type)
{
    for (const auto &[value, text] : type_texts) {
        if (value == type)
            return QLatin1String(text);
    }
    return QString();
}

std::optional<ValueType> parse_value_type(const QString &name)
{
    for (const auto &[value, text] : type_texts) {
        if (name == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

QString type_names()
{
    QStringList names;
    for (const auto &entry : type_texts)
        names << QLatin1String(entry.second);
    return names.join(QStringLiteral(", "));
}

int value_bits(ValueType type)
{
    switch (type) {
    case ValueType::Bool: return 1;
    case ValueType::Int16:
    case ValueType::Uint16:
    case ValueType::Bcd16: return 16;
    case ValueType::Int32:
    case ValueType::Uint32:
    case ValueType::Float32:
    case ValueType::Bcd32: return 32;
    case ValueType::String: return 0;
    }
    return 0;
}

bool is_numeric(ValueType type)
{
    return type != ValueType::Bool && type != ValueType::String;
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
