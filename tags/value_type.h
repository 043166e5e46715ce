// SPDX-License-Identifier: Apache-2.0
// The value types of a tag and the orders in which their words and characters lie.
#pragma once

#include <QString>

#include <optional>

namespace krelt::tags {

enum class ValueType : quint8 { Bool, Int16, Uint16, Int32, Uint32, Float32, Bcd16, Bcd32, String };

// Which register of a 32-bit value on two 16-bit registers holds its low half.
enum class WordOrder : quint8 { LowFirst, HighFirst };
// Which byte of a 16-bit register holds a string's earlier character.
enum class ByteOrder : quint8 { HighFirst, LowFirst };

// "bool", "int16", ... as a tag map writes them.
QString type_name(ValueType type);
std::optional<ValueType> parse_value_type(const QString &name);
// "bool, int16, uint16, ...": for messages.
QString type_names();

// Bits of the raw value: 1 for bool, 16 or 32 for numbers, 0 for strings.
int value_bits(ValueType type);
bool is_numeric(ValueType type);  // integers, float32 and BCD: scale, offset and deadband apply

QString word_order_name(WordOrder order);  // "low-first", "high-first"
std::optional<WordOrder> parse_word_order(const QString &name);
QString byte_order_name(ByteOrder order);
std::optional<ByteOrder> parse_byte_order(const QString &name);

}  // namespace krelt::tags
