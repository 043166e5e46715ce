// SPDX-License-Identifier: Apache-2.0
// A register area as a user names it on the command line ("R100", "X3",
// "DRC200") with a count of points, and the request values the driver wants
// for it: counts are points for the user, bytes for the driver.
#pragma once

#include "framework/data_element_group.h"
#include "protocol/register_model.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace krelt::cli {

// Bit, BitWord16 (WX .. WC), Register16, RegisterPair and BitWord32 (the host sees
// their low 16 bits), Register32 (DRC: four bytes a point).
using PointKind = krelt::PointKind;

constexpr int max_points_per_request = 255;  // the frame's count field holds up to 255 items

struct Area
{
    QString prefix;  // upper case, as in the PLC's address texts
    int addr = 0;
    int count = 1;  // points
    PointKind kind = PointKind::Register16;

    int bytes_per_point() const;  // 1, 2 or 4 bytes in the host's data
    int value_bits() const;       // 1, 16 or 32
    int address_step() const;     // 16 between words, else 1
    int point_address(int k) const { return addr + k * address_step(); }
    QString point_text(int k) const;  // "R00101" for point 1 of R100
    QString text() const { return point_text(0); }
    int data_bytes() const { return count * bytes_per_point(); }

    // Request values of a single-area read or write of this area.
    int len() const { return data_bytes(); }
    int data_bits() const { return kind == PointKind::Bit ? 1 : value_bits(); }
    int type_count() const { return count; }

    DataElementGroup group() const { return DataElementGroup{prefix, addr, count}; }
    bool mixable() const { return krelt::mixed_type_code(prefix) != 0; }
};

// Parses an address text such as "R100", "r00100" or "WX16" with a count of
// points; on failure returns no value and a one-line reason in *error.
std::optional<Area> parse_area(const QString &text, int count, QString *error);

// What a plain write of `area` does beyond the 16 bits a host gives: a DR, DD, DF or DRT point
// is two registers and a DW.. point 32 bits, and the PLC writes all of them, the upper half 0.
// One line for the terminal, or an empty text for the other prefixes.
QString upper_half_note(const Area &area);

// Parses "R100:2" (a missing count means 1) for a mixed read.
std::optional<Area> parse_mixed_area(const QString &text, QString *error);

// Parses a count of points ("4"), 1 to max_points_per_request.
std::optional<int> parse_count(const QString &text, QString *error);

// Parses one value to write ("42", "0x1234", "-1") for the area's kind and
// appends its bytes, least significant first, to *data.
bool append_value(const Area &area, const QString &text, QByteArray *data, QString *error);

// The value of point k in the data of a successful read of `area`
// (unsigned; bits 0 or 1).
quint32 point_value(const Area &area, const QByteArray &data, int k);

}  // namespace krelt::cli
