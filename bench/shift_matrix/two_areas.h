// SPDX-License-Identifier: Apache-2.0
// The two register areas the shift matrix alternates between: R100..R103 and
// R200..R203 of station 1, loaded with values that differ in every register,
// so that an answer shows which area's reply it carries. The values a host
// must see are written out here from the load file's values, apart from the
// driver's codec.
#pragma once

#include "tests/support_common/host_words.h"

#include <QByteArray>
#include <QVector>

#include <array>

namespace krelt::bench {

constexpr int area_points = 4;
// The second area's read in the cells of reads of other lengths.
constexpr int short_area_points = 2;
constexpr std::array<int, 2> area_first{100, 200};
const std::array<QVector<quint16>, 2> area_values{QVector<quint16>{0x1357, 0x2468, 0x0A0B, 0xC0DE},
                                                  QVector<quint16>{0x7531, 0x8642, 0xB0A0, 0xEDC0}};

// The krelt-sim load file that gives the simulator both areas.
inline QByteArray two_areas_load_file()
{
    QByteArray text;
    for (size_t a = 0; a < area_first.size(); ++a) {
        text += "1 R" + QByteArray::number(area_first[a]);
        for (quint16 v : area_values[a])
            text += " 0x" + QByteArray::number(v, 16);
        text += '\n';
    }
    return text;
}

// What the driver hands the host for area `a` (single or mixed read alike):
// each register low byte first.
inline QByteArray area_data(int a)
{
    return krelt::test::little_endian_words(area_values[size_t(a)]);
}

}  // namespace krelt::bench
