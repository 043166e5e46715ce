// SPDX-License-Identifier: Apache-2.0
#include "tools/sim/register_image.h"

namespace krelt::sim {

namespace {

constexpr int bit_area_size = 10000;
constexpr int drc_bank_size = 10000;

// Relies on the order of MemoryArea: every bit area must be declared before R.
bool is_bit_area(MemoryArea area)
{
    return area < MemoryArea::R;
}

}  // namespace

int RegisterImage::area_size(MemoryArea area)
{
    if (is_bit_area(area))
        return bit_area_size;
    switch (area) {
    case MemoryArea::R:
    case MemoryArea::D:
    case MemoryArea::F: return 65536;
    case MemoryArea::DRC: return drc_bank_size;
    default: return 10000;  // RT, RC
    }
}

// Everything starts at zero. Index i stands for the area i places after R, the same mapping
// registers() uses, so the enum order fixes each vector's size.
RegisterImage::RegisterImage() : drc_bank(drc_bank_size, 0)
{
    for (auto &area : bit_areas)
        area.assign(bit_area_size, 0);
    for (size_t i = 0; i < register_areas.size(); ++i)
        register_areas[i].assign(size_t(area_size(MemoryArea(size_t(MemoryArea::R) + i))), 0);
}

// The sum is made in 64 bits, so a huge address cannot wrap into range. A 16-bit word at bit 9984
// fits, as 9984 + 16 = 10000; one at 9985 does not.
bool RegisterImage::holds(const RegisterType &type, qint64 addr) const
{
    return addr >= 0 && addr + point_span(type.kind) <= area_size(type.area);
}

// Indexes without a range check, so holds() must have accepted the address first.
quint32 RegisterImage::get(const RegisterType &type, int addr) const
{
    switch (type.kind) {
    case PointKind::Bit: return bits(type.area)[addr];
    case PointKind::BitWord16:
    case PointKind::BitWord32: {
        const std::vector<quint8> &area = bits(type.area);
        quint32 value = 0;
        // Bit addr + i lands at position i: with only bits addr and addr + 3 set, the value is 9.
        for (int i = 0; i < point_span(type.kind); ++i)
            value |= quint32(area[addr + i] & 1) << i;
        return value;
    }
    case PointKind::Register16: return registers(type.area)[addr];
    case PointKind::RegisterPair: {
        const std::vector<quint16> &area = registers(type.area);
        // Low word first: 0x5678 followed by 0x1234 reads as 0x12345678.
        return area[addr] | quint32(area[addr + 1]) << 16;
    }
    case PointKind::Register32: return drc_bank[addr];
    }
    return 0;
}

void RegisterImage::set(const RegisterType &type, int addr, quint32 value)
{
    switch (type.kind) {
    // Any nonzero value is stored as 1.
    case PointKind::Bit: bits(type.area)[addr] = value ? 1 : 0; break;
    case PointKind::BitWord16:
    case PointKind::BitWord32: {
        std::vector<quint8> &area = bits(type.area);
        for (int i = 0; i < point_span(type.kind); ++i)
            area[addr + i] = (value >> i) & 1;
        break;
    }
    // Only the low 16 bits are kept: 0x12345 is stored as 0x2345.
    case PointKind::Register16: registers(type.area)[addr] = quint16(value); break;
    case PointKind::RegisterPair: {
        std::vector<quint16> &area = registers(type.area);
        area[addr] = quint16(value);
        area[addr + 1] = quint16(value >> 16);
        break;
    }
    case PointKind::Register32: drc_bank[addr] = value; break;
    }
}

// Even a lookup for reading creates the station's zeroed image. Entries are never removed, so the
// reference stays valid as long as this Memory.
RegisterImage &Memory::station(int station_no)
{
    auto &slot = stations[station_no];
    if (!slot)
        slot = std::make_unique<RegisterImage>();
    return *slot;
}

}  // namespace krelt::sim
