// SPDX-License-Identifier: Apache-2.0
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

// Hexadecimal digits that `value` takes without leading zeros: at least one.
constexpr int hex_digit_count(quint64 value)
{
    int digits = 1;
    while (digits < 16 && (value >> (4 * digits)) != 0)
        ++digits;
    return digits;
}

// Writes the low `digits` (at most 16) hexadecimal digits of `value` at `at`,
// upper case, most significant first; higher digits are dropped.
inline void put_hex(char *at, quint64 value, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < digits; ++i)
        at[i] = hex[(value >> (4 * (digits - 1 - i))) & 0xF];
}

// Writes all the hexadecimal digits of `value` at `at`, zero-padded on the
// left to `width` (at most 16): a longer number is not cut. Returns the
// characters written.
inline int put_hex_padded(char *at, quint64 value, int width)
{
    const int digits = qMax(width, hex_digit_count(value));
    put_hex(at, value, digits);
    return digits;
}

// Appends the low `digits` hexadecimal digits of `value`, as put_hex writes them.
inline void append_hex(QByteArray &out, quint64 value, int digits)
{
    const int at = out.size();
    out.resize(at + digits);
    put_hex(out.data() + at, value, digits);
}

}  // namespace krelt
