// The simulated PLC's memory: one register image per station, shared by every link.
//
// Bit areas X, Y, M, S, T, C hold bits 0..9999 each. "W<letter>" n is the 16-bit word of bits n..n+15
// of that area (bit n is its least significant bit), "DW<letter>" n the 32 bits n..n+31.
// R, D, F hold 16-bit registers 0..65535, RT and RC 16-bit registers 0..9999. "DR", "DD", "DF", "DRT" n is
// the register pair n (low word) and n+1 (high word) of R, D, F, RT. "DRC" is a bank of its own:
// 32-bit registers 0..9999.
#pragma once

#include <QByteArray>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace krelt::sim {

enum class PointKind {
    Bit,        // one bit of a bit area
    BitWord16,  // 16 bits of a bit area from bit n
    BitWord32,  // 32 bits of a bit area from bit n
    Reg16,      // one 16-bit register
    Reg32Pair,  // registers n and n+1, low word first
    Reg32,      // one register of the 32-bit bank "DRC"
};

struct Point
{
    PointKind kind;
    int area;  // bit area 0..5 (X Y M S T C) or register area 0..4 (R D F RT RC); 0 for Reg32
};

constexpr int bit_area_size = 10000;
constexpr int drc_bank_size = 10000;

// The point of a prefix of the register type table (exact, case-sensitive); no value otherwise.
std::optional<Point> point_of_prefix(const QByteArray &prefix);

// Address distance between the values of one line of a load file: the size of one point.
int natural_step(PointKind kind);

class RegisterImage
{
public:
    RegisterImage();

    // True when the whole point at `addr` lies inside its area.
    static bool holds(Point point, qint64 addr);
    // The point's value; `addr` must satisfy holds().
    quint32 get(Point point, int addr) const;
    void set(Point point, int addr, quint32 value);

private:
    static int register_area_size(int area);

    std::array<std::vector<quint8>, 6> bits_;
    std::array<std::vector<quint16>, 5> registers_;
    std::vector<quint32> drc_;
};

// The images of all stations, made on first use.
class Memory
{
public:
    RegisterImage &station(int station_no);

private:
    std::map<int, std::unique_ptr<RegisterImage>> stations_;
};

} // namespace krelt::sim
