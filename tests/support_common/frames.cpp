// SPDX-License-Identifier: Apache-2.0
#include "tests/support_common/frames.h"

namespace krelt::test {

// Builds frames whose sum includes the start character: plc_frame("A") adds 0x02 and 0x41 and
// carries "43".
QByteArray sum_digits(unsigned sum)
{
    // A sum of 0x107 keeps 0x07; the padding restores the zero that number() leaves out.
    return QByteArray::number(sum & 0xFF, 16).toUpper().rightJustified(2, '0');
}

QByteArray sum_text(const QByteArray &bytes)
{
    unsigned sum = 0;
    for (const char c : bytes)
        sum += static_cast<unsigned char>(c);
    return sum_digits(sum);
}

QByteArray with_sum(const QByteArray &head)
{
    return head + sum_text(head) + '\x03';
}

QByteArray plc_frame(const QByteArray &text)
{
    return with_sum('\x02' + text);
}

QByteArray framed(const QByteArray &text_with_sum)
{
    return '\x02' + text_with_sum + '\x03';
}

}  // namespace krelt::test
