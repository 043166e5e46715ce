// SPDX-License-Identifier: Apache-2.0
// krelt-sim --tags FILE: the stations of a tag map, their tags' `sim:` start values written
// into the register images, and the values that live (ramp, counter, random) written anew as
// time goes on, so that a demo shows them move.
#pragma once

#include "tags/tag_map.h"
#include "tools/sim/register_image.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <random>
#include <vector>

namespace krelt::sim {

class TagValues : public QObject
{
public:
    TagValues(Memory &memory, const krelt::tags::TagMap &map, quint64 seed, QObject *parent = nullptr);

    // Writes the start values, and from then on the living ones.
    void start();

    // The station numbers of the map.
    static QSet<int> stations(const krelt::tags::TagMap &map);

private:
    struct Living
    {
        int station = 0;
        krelt::tags::Tag tag;
        qint64 period = -1;  // of the last random draw
        double draw = 0;
    };
    void tick();
    void write(int station, const krelt::tags::Tag &tag, const QVariant &value);

    Memory &memory;
    std::vector<Living> living;
    std::vector<std::pair<int, krelt::tags::Tag>> fixed;
    QElapsedTimer clock;
    QTimer timer;
    std::mt19937_64 random;
};

// The points that hold a value, set in `image` as a PLC's program sets them; a bool on a bit of a
// register sets or clears that bit alone, and a value on the low 16 bits of a DR or DW.. point
// leaves its upper half as it is. False (nothing set) when the value cannot
// be written to the tag.
bool set_tag_value(RegisterImage &image, const krelt::tags::Tag &tag, const QVariant &value);

}  // namespace krelt::sim
