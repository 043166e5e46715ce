// SPDX-License-Identifier: Apache-2.0
#include "tests/support_common/host_words.h"

namespace krelt::test {

// Splits words by shifting, so the host's own byte order plays no part: 0x1234 becomes 34 12.
QByteArray little_endian_words(const QVector<quint16> &words)
{
    QByteArray out;
    for (quint16 w : words) {
        out.append(char(w & 0xFF));
        out.append(char(w >> 8));
    }
    return out;
}

}  // namespace krelt::test
