#include "register_image.h"

#include "register_model.h"

#include <cstring>

namespace krelt::sim {

static int bit_area_of(char letter)
{
    const char *letters = "XYMSTC";
    const char *hit = letter ? std::strchr(letters, letter) : nullptr;
    return hit ? int(hit - letters) : -1;
}

static int register_area_of(const QByteArray &name)
{
    static const char *const names[] = {"R", "D", "F", "RT", "RC"};
    for (int i = 0; i < 5; ++i) {
        if (name == names[i])
            return i;
    }
    return -1;
}

std::optional<Point> point_of_prefix(const QByteArray &prefix)
{
    if (!find_register_type(QString::fromLatin1(prefix)))
        return std::nullopt;
    if (prefix == "DRC")
        return Point{PointKind::Reg32, 0};
    if (prefix.size() == 1 && bit_area_of(prefix[0]) >= 0)
        return Point{PointKind::Bit, bit_area_of(prefix[0])};
    if (prefix.startsWith("DW"))
        return Point{PointKind::BitWord32, bit_area_of(prefix[2])};
    if (prefix.startsWith('W'))
        return Point{PointKind::BitWord16, bit_area_of(prefix[1])};
    if (prefix.startsWith('D') && register_area_of(prefix.mid(1)) >= 0)
        return Point{PointKind::Reg32Pair, register_area_of(prefix.mid(1))};
    const int area = register_area_of(prefix);
    if (area >= 0)
        return Point{PointKind::Reg16, area};
    return std::nullopt;
}

int natural_step(PointKind kind)
{
    switch (kind) {
    case PointKind::BitWord16: return 16;
    case PointKind::BitWord32: return 32;
    case PointKind::Reg32Pair: return 2;
    default: return 1;
    }
}

int RegisterImage::register_area_size(int area)
{
    return area < 3 ? 65536 : 10000;
}

RegisterImage::RegisterImage() : drc_(drc_bank_size, 0)
{
    for (auto &area : bits_)
        area.assign(bit_area_size, 0);
    for (int i = 0; i < 5; ++i)
        registers_[i].assign(register_area_size(i), 0);
}

bool RegisterImage::holds(Point point, qint64 addr)
{
    if (addr < 0)
        return false;
    switch (point.kind) {
    case PointKind::Bit: return addr < bit_area_size;
    case PointKind::BitWord16: return addr + 16 <= bit_area_size;
    case PointKind::BitWord32: return addr + 32 <= bit_area_size;
    case PointKind::Reg16: return addr < register_area_size(point.area);
    case PointKind::Reg32Pair: return addr + 1 < register_area_size(point.area);
    case PointKind::Reg32: return addr < drc_bank_size;
    }
    return false;
}

quint32 RegisterImage::get(Point point, int addr) const
{
    switch (point.kind) {
    case PointKind::Bit: return bits_[point.area][addr];
    case PointKind::BitWord16:
    case PointKind::BitWord32: {
        const int width = point.kind == PointKind::BitWord16 ? 16 : 32;
        quint32 value = 0;
        for (int i = 0; i < width; ++i)
            value |= quint32(bits_[point.area][addr + i] & 1) << i;
        return value;
    }
    case PointKind::Reg16: return registers_[point.area][addr];
    case PointKind::Reg32Pair:
        return registers_[point.area][addr] | quint32(registers_[point.area][addr + 1]) << 16;
    case PointKind::Reg32: return drc_[addr];
    }
    return 0;
}

void RegisterImage::set(Point point, int addr, quint32 value)
{
    switch (point.kind) {
    case PointKind::Bit: bits_[point.area][addr] = value ? 1 : 0; break;
    case PointKind::BitWord16:
    case PointKind::BitWord32: {
        const int width = point.kind == PointKind::BitWord16 ? 16 : 32;
        for (int i = 0; i < width; ++i)
            bits_[point.area][addr + i] = (value >> i) & 1;
        break;
    }
    case PointKind::Reg16: registers_[point.area][addr] = quint16(value); break;
    case PointKind::Reg32Pair:
        registers_[point.area][addr] = quint16(value);
        registers_[point.area][addr + 1] = quint16(value >> 16);
        break;
    case PointKind::Reg32: drc_[addr] = value; break;
    }
}

RegisterImage &Memory::station(int station_no)
{
    auto &slot = stations_[station_no];
    if (!slot)
        slot = std::make_unique<RegisterImage>();
    return *slot;
}

} // namespace krelt::sim
