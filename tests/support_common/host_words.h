// SPDX-License-Identifier: Apache-2.0
// Register values as a host receives them from the driver: two bytes each, low byte first.
#pragma once

#include <QByteArray>
#include <QVector>

namespace krelt::test {

QByteArray little_endian_words(const QVector<quint16> &words);

}  // namespace krelt::test
