// SPDX-License-Identifier: Apache-2.0
#include "protocol/register_model.h"

#include <cstring>

namespace krelt {

namespace {

using K = PointKind;
using A = MemoryArea;

}  // namespace

constexpr RegisterType register_types[register_type_count] = {
    {"DWX", 7, 9968, K::BitWord32, A::X, 0},     {"DWY", 7, 9968, K::BitWord32, A::Y, 0},
    {"DWM", 7, 9968, K::BitWord32, A::M, 0},     {"DWS", 7, 9968, K::BitWord32, A::S, 0},
    {"DWT", 7, 9968, K::BitWord32, A::T, 0},     {"DWC", 7, 9968, K::BitWord32, A::C, 0},
    {"DRT", 7, 9998, K::RegisterPair, A::RT, 0}, {"DRC", 7, 9998, K::Register32, A::DRC, '|'},
    {"DR", 7, 65534, K::RegisterPair, A::R, 0},  {"DF", 7, 65534, K::RegisterPair, A::F, 0},
    {"DD", 7, 65534, K::RegisterPair, A::D, 0},  {"WX", 6, 9984, K::BitWord16, A::X, '0'},
    {"WY", 6, 9984, K::BitWord16, A::Y, '1'},    {"WM", 6, 9984, K::BitWord16, A::M, '3'},
    {"WS", 6, 9984, K::BitWord16, A::S, '2'},    {"WT", 6, 9984, K::BitWord16, A::T, '8'},
    {"WC", 6, 9984, K::BitWord16, A::C, '9'},    {"X", 5, 9999, K::Bit, A::X, '0'},
    {"Y", 5, 9999, K::Bit, A::Y, '1'},           {"M", 5, 9999, K::Bit, A::M, '3'},
    {"S", 5, 9999, K::Bit, A::S, '2'},           {"T", 5, 9999, K::Bit, A::T, '8'},
    {"C", 5, 9999, K::Bit, A::C, '9'},           {"RT", 6, 9999, K::Register16, A::RT, ';'},
    {"RC", 6, 9999, K::Register16, A::RC, '<'},  {"R", 6, 65535, K::Register16, A::R, '>'},
    {"D", 6, 65535, K::Register16, A::D, '='},   {"F", 6, 65535, K::Register16, A::F, '?'},
};

namespace {

constexpr bool is_bit_letter(char c)
{
    return c == 'C' || c == 'M' || c == 'S' || c == 'T' || c == 'X' || c == 'Y';
}

constexpr int length_up_to(const char *text, int limit)
{
    int n = 0;
    while (n < limit && text[n])
        ++n;
    return n;
}

constexpr bool starts_with_drc(const char *text, int available)
{
    return available >= 3 && text[0] == 'D' && text[1] == 'R' && text[2] == 'C';
}

constexpr int digits_of_text(const char *name, int available)
{
    if (starts_with_drc(name, available))
        return 8;
    if (is_bit_letter(name[0]))
        return 1;
    if (name[0] == 'D')
        return (name[1] >= '0' && name[1] <= '9') ? 4 : 8;  // D00010 is 16-bit; DR, DF, DD, DW.. are 32-bit
    return 4;
}

constexpr int bytes_of_text(const char *text)
{
    if (starts_with_drc(text, length_up_to(text, 3)))
        return 4;
    return is_bit_letter(text[0]) ? 1 : 2;
}

constexpr int step_of_text(const char *text)
{
    return text[0] == 'W' ? 16 : 1;
}

// The text rules, read on each prefix's first address text, give what its row says; and the
// mixed-read codes name one word row each, so a code leads back to one prefix.
constexpr bool text_rules_speak_the_table()
{
    for (const RegisterType &row : register_types) {
        char text[8] = {};
        const int size = row.prefix_size();
        for (int i = 0; i < size; ++i)
            text[i] = row.prefix[i];
        text[size] = '0';
        if (digits_of_text(text, size + 1) != row.frame_digits() || bytes_of_text(text) != row.host_bytes()
            || step_of_text(text) != row.address_step() || is_bit_letter(text[0]) != (row.kind == PointKind::Bit))
            return false;
        int words_of_code = 0;
        for (const RegisterType &other : register_types)
            words_of_code += other.mixed_code == row.mixed_code && other.kind != PointKind::Bit;
        if (row.mixed_code && words_of_code != 1)
            return false;
    }
    return true;
}
static_assert(text_rules_speak_the_table(), "the address-text rules disagree with the register table");

bool is_bit_letter_at(const QString &prefix, int i)
{
    return i < prefix.size() && prefix.at(i).unicode() < 0x80 && is_bit_letter(char(prefix.at(i).unicode()));
}

bool has_kind(const QString &prefix, PointKind kind)
{
    const RegisterType *row = find_register_type(prefix);
    return row && row->kind == kind;
}

}  // namespace

const RegisterType *find_register_type(const QString &prefix)
{
    // Every prefix is one to three ASCII letters: anything else is no row.
    const int size = int(prefix.size());
    if (size < 1 || size > 3)
        return nullptr;
    char text[3];
    for (int i = 0; i < size; ++i) {
        const char16_t c = prefix.at(i).unicode();
        if (c == 0 || c >= 0x80)
            return nullptr;
        text[i] = char(c);
    }
    return find_register_type(text, size);
}

const RegisterType *words_of_bits(const RegisterType *bits)
{
    if (!bits || bits->kind != PointKind::Bit)
        return nullptr;
    for (const RegisterType &row : register_types) {
        if (row.kind == PointKind::BitWord16 && row.area == bits->area)
            return &row;
    }
    return nullptr;
}

const RegisterType *find_register_type(const char *prefix, int size)
{
    if (size < 1 || size > 3 || memchr(prefix, '\0', size_t(size)))
        return nullptr;
    // Compared as one word: the rows' prefixes are NUL-padded to four bytes.
    char padded[4] = {};
    memcpy(padded, prefix, size_t(size));
    quint32 key;
    memcpy(&key, padded, sizeof key);
    for (const RegisterType &row : register_types) {
        quint32 word;
        memcpy(&word, row.prefix, sizeof word);
        if (word == key)
            return &row;
    }
    return nullptr;
}

bool is_bit_type(const QString &prefix)
{
    return is_bit_letter_at(prefix, 0);
}

bool is_bit_prefix(const QString &prefix)
{
    return has_kind(prefix, PointKind::Bit);
}

bool is_word_prefix(const QString &prefix)
{
    return has_kind(prefix, PointKind::BitWord16);
}

char mixed_type_code(const QString &prefix)
{
    const RegisterType *row = find_register_type(prefix);
    return row ? row->mixed_code : '\0';
}

const RegisterType *mixed_element_type(char code)
{
    if (!code)
        return nullptr;
    for (const RegisterType &row : register_types) {
        if (row.mixed_code == code && row.kind != PointKind::Bit)
            return &row;
    }
    return nullptr;
}

int address_digit_width(const QString &prefix)
{
    const RegisterType *row = find_register_type(prefix);
    return row ? row->address_digits() : 0;
}

QString address_digits(int addr, const QString &prefix)
{
    return QString::number(addr).rightJustified(address_digit_width(prefix), QLatin1Char('0'));
}

int item_digits(RegisterItem &item)
{
    item.digits = digits_of_text(item.name, length_up_to(item.name, int(sizeof item.name)));
    return item.digits;
}

int item_bytes(const char *text)
{
    return bytes_of_text(text);
}

int address_step(const char *text)
{
    return step_of_text(text);
}

quint8 sum_check(const char *bytes, int count)
{
    unsigned sum = 0;
    for (int i = 0; i < count; ++i)
        sum += static_cast<unsigned char>(bytes[i]);
    return static_cast<quint8>(sum);
}

}  // namespace krelt
