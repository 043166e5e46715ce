#include "register_model.h"

#include <cstring>

namespace krelt {

const RegisterType register_types[register_type_count] = {
    {"DWX", 7, 9968}, {"DWY", 7, 9968}, {"DWM", 7, 9968}, {"DWS", 7, 9968}, {"DWT", 7, 9968},
    {"DWC", 7, 9968}, {"DRT", 7, 9998}, {"DRC", 7, 9998}, {"DR", 7, 65534}, {"DF", 7, 65534},
    {"DD", 7, 65534}, {"WX", 6, 9984},  {"WY", 6, 9984},  {"WM", 6, 9984},  {"WS", 6, 9984},
    {"WT", 6, 9984},  {"WC", 6, 9984},  {"X", 5, 9999},   {"Y", 5, 9999},   {"M", 5, 9999},
    {"S", 5, 9999},   {"T", 5, 9999},   {"C", 5, 9999},   {"RT", 6, 9999},  {"RC", 6, 9999},
    {"R", 6, 65535},  {"D", 6, 65535},  {"F", 6, 65535},
};

const RegisterType *find_register_type(const QString &prefix)
{
    for (const RegisterType &row : register_types) {
        if (prefix_equals(prefix, row.prefix))  // NUL-padded, so terminated
            return &row;
    }
    return nullptr;
}

static bool is_bit_letter(char c)
{
    return c == 'C' || c == 'M' || c == 'S' || c == 'T' || c == 'X' || c == 'Y';
}

static bool is_bit_letter_at(const QString &prefix, int i)
{
    return i < prefix.size() && prefix.at(i).unicode() < 0x80 && is_bit_letter(char(prefix.at(i).unicode()));
}

bool is_bit_type(const QString &prefix)
{
    return is_bit_letter_at(prefix, 0);
}

bool is_bit_prefix(const QString &prefix)
{
    return prefix.size() == 1 && is_bit_letter_at(prefix, 0);
}

bool is_word_prefix(const QString &prefix)
{
    return prefix.size() == 2 && prefix.at(0) == QLatin1Char('W') && is_bit_letter_at(prefix, 1);
}

int address_digit_width(const QString &prefix)
{
    const RegisterType *row = find_register_type(prefix);
    return row ? row->text_width - prefix.size() : 0;
}

QString address_digits(int addr, const QString &prefix)
{
    return QString::number(addr).rightJustified(address_digit_width(prefix), QLatin1Char('0'));
}

static bool starts_with_drc(const char *text, int available)
{
    return available >= 3 && text[0] == 'D' && text[1] == 'R' && text[2] == 'C';
}

int item_digits(RegisterItem &item)
{
    const char *name = item.name;
    int result;
    if (starts_with_drc(name, int(strnlen(name, sizeof item.name))))
        result = 8;
    else if (is_bit_letter(name[0]))
        result = 1;
    else if (name[0] == 'D')
        result = (name[1] >= '0' && name[1] <= '9') ? 4 : 8;  // D00010 is 16-bit; DR, DF, DD, DW.. are 32-bit
    else
        result = 4;
    item.digits = result;
    return result;
}

int item_bytes(const char *text)
{
    if (starts_with_drc(text, int(strnlen(text, 3))))
        return 4;
    return is_bit_letter(text[0]) ? 1 : 2;
}

int address_step(const char *text)
{
    return text[0] == 'W' ? 16 : 1;
}

quint8 sum_check(const char *bytes, int count)
{
    unsigned sum = 0;
    for (int i = 0; i < count; ++i)
        sum += static_cast<unsigned char>(bytes[i]);
    return static_cast<quint8>(sum);
}

} // namespace krelt
