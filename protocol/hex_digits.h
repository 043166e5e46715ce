// Hexadecimal digits as the frames carry them: upper case out, either case in.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace krelt {

// The value of one hexadecimal digit (0-9, A-F, a-f), or -1 for any other character.
constexpr int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Writes the low `digits` hexadecimal digits of `value` at `at`, upper case,
// most significant first; higher digits are dropped.
inline void put_hex(char *at, quint64 value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < digits; ++i)
        at[i] = hex[(value >> (4 * (digits - 1 - i))) & 0xF];
}

// Appends the low `digits` hexadecimal digits of `value`, as put_hex writes them.
inline void append_hex(QByteArray &out, quint64 value, int digits)
{
    const int at = out.size();
    out.resize(at + digits);
    put_hex(out.data() + at, value, digits);
}

} // namespace krelt
