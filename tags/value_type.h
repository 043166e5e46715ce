// SPDX-License-Identifier: Apache-2.0
// The value types of a tag and the orders in which their words and bytes lie.
#pragma once

#include <QString>

#include <optional>

namespace krelt::tags {

enum class ValueType : quint8 {
    Bool,
    Int16,
    Uint16,
    Int32,
    Uint32,
    Int64,
    Uint64,
    Float32,
    Float64,
    Bcd16,
    Bcd32,
    String
};

// What a type is, for code that asks instead of comparing widths: a new type is one row of the
// table in value_type.cpp.
struct TypeFacts
{
    ValueType type;
    const char *name;  // as a tag map writes it: "bool", "int16", ...
    int bits;          // of the raw value: 1 for bool, 16, 32 or 64 for numbers, 0 for strings
    // 16-bit registers one value takes: 1 for bool (a bit of one) and 16-bit types, 2 or 4 for
    // wider ones (a DRC register holds two of them); 0 for strings, whose length says.
    int registers;
    bool is_numeric;  // integers, floats and BCD: scale, offset and deadband apply
    bool is_signed;   // a two's complement integer, or a float
    bool is_float;    // IEEE 754
    bool is_bcd;      // four bits a decimal digit
    // The raw integer range of an integer or BCD type; 0 and 1 for bool, 0 and 0 otherwise.
    qint64 lowest;
    quint64 highest;
    double largest;  // of a float, either sign; 0 for the others
};

const TypeFacts &facts(ValueType type);

// Which register of a value on two or four registers holds its least significant part.
enum class WordOrder : quint8 { LowFirst, HighFirst };
// Which byte of a 16-bit register holds a string's earlier character, or a number's more
// significant byte (high-first, the PLC's own order).
enum class ByteOrder : quint8 { HighFirst, LowFirst };

// "bool", "int16", ... as a tag map writes them.
QString type_name(ValueType type);
std::optional<ValueType> parse_value_type(const QString &name);
// "bool, int16, uint16, ...": for messages.
QString type_names();

// Bits of the raw value: 1 for bool, 16, 32 or 64 for numbers, 0 for strings.
int value_bits(ValueType type);
bool is_numeric(ValueType type);  // integers, floats and BCD: scale, offset and deadband apply
// "int32, uint32, ...": the numeric types of at least `registers` 16-bit registers, narrowest first.
QString numeric_type_names(int registers);

QString word_order_name(WordOrder order);  // "low-first", "high-first"
std::optional<WordOrder> parse_word_order(const QString &name);
QString byte_order_name(ByteOrder order);
std::optional<ByteOrder> parse_byte_order(const QString &name);

}  // namespace krelt::tags
