// SPDX-License-Identifier: Apache-2.0
// The PLC's register prefixes, address texts and register items, and the
// sum check shared by every frame. Pure functions and constant data.
#pragma once

#include <QString>
#include <QtGlobal>

namespace krelt {

// What one point of a prefix is.
enum class PointKind : quint8 {
    Bit,           // one bit of a bit area: X, Y, M, S, T, C
    BitWord16,     // the 16 bits n..n+15 of a bit area, bit n lowest: WX .. WC
    BitWord32,     // the 32 bits n..n+31 of a bit area: DWX .. DWC
    Register16,    // one 16-bit register: R, D, F, RT, RC
    RegisterPair,  // the 16-bit registers n (low word) and n+1 as one value: DR, DD, DF, DRT
    Register32,    // one register of the bank of 32-bit registers: DRC
};

// The memory a prefix's points lie in: a bit area or a register area.
enum class MemoryArea : quint8 { X, Y, M, S, T, C, R, D, F, RT, RC, DRC };
constexpr int bit_area_count = 6;       // X .. C, first in MemoryArea
constexpr int register_area_count = 5;  // R .. RC, after them

// Characters one point takes in a frame: 1, 4 or 8.
constexpr int frame_digits(PointKind kind)
{
    return kind == PointKind::Bit ? 1 : (kind == PointKind::BitWord16 || kind == PointKind::Register16) ? 4 : 8;
}
// Bytes one point takes in the host's data: 1 for bits, 4 for DRC, else 2 (the low 16 bits).
constexpr int host_bytes(PointKind kind)
{
    return kind == PointKind::Bit ? 1 : kind == PointKind::Register32 ? 4 : 2;
}
// Bits of one point as a host receives it: 1 for a bit, 32 for DRC, else 16 (the low 16 bits).
constexpr int host_bits(PointKind kind)
{
    return kind == PointKind::Bit ? 1 : 8 * host_bytes(kind);
}
// A write of one point sets bits a host does not see: the register n+1 of DR, DD, DF, DRT, the
// upper 16 bits of DW.. (the PLC writes them too, as 0).
constexpr bool write_sets_unseen_bits(PointKind kind)
{
    return kind == PointKind::RegisterPair || kind == PointKind::BitWord32;
}
// Address distance between consecutive points of one request: 16 for words of bits.
constexpr int address_step(PointKind kind)
{
    return kind == PointKind::BitWord16 ? 16 : 1;
}
// Addresses of its area one point covers.
constexpr int point_span(PointKind kind)
{
    switch (kind) {
    case PointKind::BitWord16: return 16;
    case PointKind::BitWord32: return 32;
    case PointKind::RegisterPair: return 2;
    default: return 1;
    }
}

// One register prefix as the PLC knows it.
struct RegisterType
{
    char prefix[4];           // one to three upper-case letters, NUL-padded
    qint32 text_width;        // characters of a whole address text (prefix + digits)
    quint16 highest_address;  // highest start address of one point (table data only)
    PointKind kind;
    MemoryArea area;
    char mixed_code;  // type code of a mixed-read element, 0 when a mixed read cannot name it

    constexpr int prefix_size() const { return prefix[2] ? 3 : prefix[1] ? 2 : 1; }
    // Decimal digits of the address in an address text.
    constexpr int address_digits() const { return text_width - prefix_size(); }
    constexpr int frame_digits() const { return krelt::frame_digits(kind); }
    constexpr int host_bytes() const { return krelt::host_bytes(kind); }
    constexpr int address_step() const { return krelt::address_step(kind); }
};

constexpr int register_type_count = 28;
// Searched in this order: longer prefixes sharing a first letter come first.
extern const RegisterType register_types[register_type_count];

// The row whose prefix equals `prefix` exactly (case-sensitive), or null.
const RegisterType *find_register_type(const QString &prefix);
const RegisterType *find_register_type(const char *prefix, int size);
// The row of the 16-bit words that hold the bits of row `bits` ("WX" for "X"),
// or null when `bits` is no bit row.
const RegisterType *words_of_bits(const RegisterType *bits);

// True when the first character is C, M, S, T, X or Y ("RT", "WC", "DRC" are not bits).
bool is_bit_type(const QString &prefix);

// Exactly one of the bit prefixes C, M, S, T, X, Y.
bool is_bit_prefix(const QString &prefix);
// Exactly one of the word prefixes WC, WM, WS, WT, WX, WY (16 bits of a bit area).
bool is_word_prefix(const QString &prefix);

// The element type code of a prefix in a mixed read ("X"/"WX" give '0', "DRC"
// gives '|'), 0x00 when the prefix has none.
char mixed_type_code(const QString &prefix);
// What a mixed-read element of type code `code` reads: the row of its words
// ("WX" for '0', "DRC" for '|'), or null for a code the PLC does not know.
const RegisterType *mixed_element_type(char code);
// The digits of an address text of `prefix` (its text width less the prefix);
// 0 for a prefix outside the table, whose addresses are not padded.
int address_digit_width(const QString &prefix);

// The decimal address zero-padded to the prefix's digit count; unpadded for a
// prefix outside the table. A longer number is not cut.
QString address_digits(int addr, const QString &prefix);

// One register of a single-area request. Item lists are these records stored
// back to back in a QByteArray (24 bytes each).
struct RegisterItem
{
    char name[8];     // address text, NUL-padded
    qint32 name_len;  // characters of name
    char value[8];    // upper-case hex text, NUL-padded, not terminated when full
    qint32 digits;    // characters the register takes in a frame: 1, 4 or 8
};
static_assert(sizeof(RegisterItem) == 24, "a register item is 24 bytes on the wire of the codec");
constexpr int item_size = int(sizeof(RegisterItem));

constexpr int max_address_text = int(sizeof(RegisterItem::name)) - 1;  // 7 characters fit

// The rules below read any address text, also one whose prefix the table does
// not hold; for the table's prefixes they give its frame_digits, host_bytes
// and address_step (register_model.cpp proves it when it compiles).

// Frame characters of the item's register (1, 4 or 8); also stored in item.digits.
int item_digits(RegisterItem &item);
// Host bytes of one register of an address text: 4 for "DRC", 1 for bits, else 2.
// `text` is a NUL-terminated or NUL-padded address text of at least one character.
int item_bytes(const char *text);
// Address distance between consecutive items: 16 for word prefixes ("W..."), else 1.
int address_step(const char *text);

// 8-bit sum of `count` bytes, modulo 256.
quint8 sum_check(const char *bytes, int count);

}  // namespace krelt
