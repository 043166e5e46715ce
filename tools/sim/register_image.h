// SPDX-License-Identifier: Apache-2.0
// The simulated PLC's memory: one register image per station, shared by every link.
//
// Bit areas X, Y, M, S, T, C hold bits 0..9999 each. "W<letter>" n is the 16-bit word of bits n..n+15
// of that area (bit n is its least significant bit), "DW<letter>" n the 32 bits n..n+31.
// R, D, F hold 16-bit registers 0..65535, RT and RC 16-bit registers 0..9999. "DR", "DD", "DF", "DRT" n is
// the register pair n (low word) and n+1 (high word) of R, D, F, RT. "DRC" is a bank of its own:
// 32-bit registers 0..9999. Which prefix reads which kind of point in which area is the register
// table's (protocol/register_model.h).
#pragma once

#include "protocol/register_model.h"

#include <array>
#include <map>
#include <memory>
#include <vector>

namespace krelt::sim {

// What a PLC's memory answers about the points of a prefix: whether one exists, its value.
class PointStore
{
public:
    virtual ~PointStore() = default;
    // True when the whole point at `addr` lies inside its area.
    virtual bool holds(const RegisterType &type, qint64 addr) const = 0;
    // The point's value; `addr` must satisfy holds().
    virtual quint32 get(const RegisterType &type, int addr) const = 0;
    virtual void set(const RegisterType &type, int addr, quint32 value) = 0;
};

class RegisterImage final : public PointStore
{
public:
    RegisterImage();

    bool holds(const RegisterType &type, qint64 addr) const override;
    quint32 get(const RegisterType &type, int addr) const override;
    void set(const RegisterType &type, int addr, quint32 value) override;

private:
    static int area_size(MemoryArea area);
    std::vector<quint8> &bits(MemoryArea area) { return bit_areas[size_t(area) - size_t(MemoryArea::X)]; }
    const std::vector<quint8> &bits(MemoryArea area) const { return bit_areas[size_t(area) - size_t(MemoryArea::X)]; }
    std::vector<quint16> &registers(MemoryArea area) { return register_areas[size_t(area) - size_t(MemoryArea::R)]; }
    const std::vector<quint16> &registers(MemoryArea area) const
    {
        return register_areas[size_t(area) - size_t(MemoryArea::R)];
    }

    std::array<std::vector<quint8>, bit_area_count> bit_areas;
    std::array<std::vector<quint16>, register_area_count> register_areas;
    std::vector<quint32> drc_bank;
};

// The images of all stations, made on first use.
class Memory
{
public:
    RegisterImage &station(int station_no);

private:
    std::map<int, std::unique_ptr<RegisterImage>> stations;
};

}  // namespace krelt::sim
