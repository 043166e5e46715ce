// The PLC's register prefixes, address texts and register items, and the
// sum check shared by every frame. Pure functions and constant data.
#pragma once

#include <QString>
#include <QtGlobal>

namespace krelt {

struct RegisterType
{
    char prefix[4];           // one to three upper-case letters, NUL-padded
    qint32 text_width;        // characters of a whole address text (prefix + digits)
    quint16 highest_address;  // highest start address of one point (table data only)
};

constexpr int register_type_count = 28;
// Searched in this order: longer prefixes sharing a first letter come first.
extern const RegisterType register_types[register_type_count];

// Whether `prefix` is exactly `text`, an ASCII prefix such as "DRC"
// (case-sensitive), compared character by character.
inline bool prefix_equals(const QString &prefix, const char *text)
{
    int i = 0;
    for (; text[i] != '\0'; ++i) {
        if (i >= prefix.size() || prefix.at(i) != QLatin1Char(text[i]))
            return false;
    }
    return i == prefix.size();
}

// The row whose prefix equals `prefix` exactly (case-sensitive), or null.
const RegisterType *find_register_type(const QString &prefix);

// True when the first character is C, M, S, T, X or Y ("RT", "WC", "DRC" are not bits).
bool is_bit_type(const QString &prefix);

// Exactly one of the bit prefixes C, M, S, T, X, Y.
bool is_bit_prefix(const QString &prefix);
// Exactly one of the word prefixes WC, WM, WS, WT, WX, WY (16 bits of a bit area).
bool is_word_prefix(const QString &prefix);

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
    char name[8];    // address text, NUL-padded
    qint32 name_len; // characters of name
    char value[8];   // upper-case hex text, NUL-padded, not terminated when full
    qint32 digits;   // characters the register takes in a frame: 1, 4 or 8
};
static_assert(sizeof(RegisterItem) == 24, "a register item is 24 bytes on the wire of the codec");
constexpr int item_size = int(sizeof(RegisterItem));

constexpr int max_address_text = int(sizeof(RegisterItem::name)) - 1;  // 7 characters fit

// Frame characters of the item's register (1, 4 or 8); also stored in item.digits.
int item_digits(RegisterItem &item);
// Host bytes of one register of an address text: 4 for "DRC", 1 for bits, else 2.
// `text` is a NUL-terminated or NUL-padded address text of at least one character.
int item_bytes(const char *text);
// Address distance between consecutive items: 16 for word prefixes ("W..."), else 1.
int address_step(const char *text);

// 8-bit sum of `count` bytes, modulo 256.
quint8 sum_check(const char *bytes, int count);

} // namespace krelt
