// SPDX-License-Identifier: Apache-2.0
#include "offline/offline_memory.h"

#include "framework/status.h"
#include "protocol/register_model.h"
#include "protocol/vocabulary.h"

#include <algorithm>

namespace krelt {

namespace {

constexpr int word_area_size = 19968;       // 9984 addresses of "WX".."WC", two bytes each
constexpr int short_register_size = 19998;  // "RT", "RC" and "DRC"
constexpr int long_register_size = 131070;  // "R", "D", "F"

// Bit points live in the word area of their letter: "X" in "WX" and so on.
QString area_name(const QString &type)
{
    return is_bit_prefix(type) ? QLatin1String("W") + type : type;
}

// Byte offset of the word that holds bit point n.
qint64 bit_word_offset(qint64 n)
{
    return (n / 16) * 2;
}

// The bytes [begin, end) of an area touched by a request; false when they do
// not all lie inside an area of `size` bytes.
bool span_fits(qint64 begin, qint64 end, int size)
{
    return begin >= 0 && begin <= end && end <= size;
}

// Bytes of the area covering `points` bit points from `addr` upwards.
bool bit_span_fits(int addr, qint64 points, int size)
{
    const qint64 begin = bit_word_offset(addr);
    const qint64 end = points > 0 ? bit_word_offset(qint64(addr) + points - 1) + 2 : begin;
    return span_fits(begin, end, size);
}

bool bit_is_set(const QByteArray &area, qint64 n)
{
    const qint64 offset = bit_word_offset(n);
    const unsigned word = quint8(area.at(int(offset))) | (unsigned(quint8(area.at(int(offset) + 1))) << 8);
    return (word >> (n % 16)) & 1u;
}

void store_bit(QByteArray &area, qint64 n, bool set)
{
    const int bit = int(n % 16);
    char &byte = area.data()[bit_word_offset(n) + bit / 8];  // the word is stored low byte first
    const char mask = char(1u << (bit % 8));
    byte = set ? char(byte | mask) : char(byte & ~mask);
}

// Byte offset of a register or word address in its area.
qint64 byte_offset(const QString &type, int addr)
{
    if (is_word_prefix(type))
        return (qint64(addr) / 16) * 2;
    if (type == QLatin1String("DRC"))
        return qint64(addr) * 4;
    return qint64(addr) * 2;
}

int read_area(const QString &type, int addr, int len, QByteArray &ba, const QByteArray &area)
{
    ba.resize(0);
    if (addr < 0 || len < 0)
        return StatusOfflineRefused;

    if (is_bit_prefix(type)) {
        if (!bit_span_fits(addr, len, area.size()))
            return StatusOfflineRefused;
        for (int k = 0; k < len; ++k)
            ba.append(bit_is_set(area, qint64(addr) + k) ? '\1' : '\0');
        return StatusOk;
    }

    const qint64 offset = byte_offset(type, addr);
    if (!span_fits(offset, offset + len, area.size()))
        return StatusOfflineRefused;
    if (is_word_prefix(type) && addr % 16 != 0) {
        // A word starts at a multiple of 16; the answer keeps its length but carries no data.
        ba.fill('\0', len);
        return StatusOfflineRefused;
    }
    ba.append(area.constData() + offset, len);
    return StatusOk;
}

int write_area(const QString &type, int addr, int len, const QByteArray &ba, QByteArray &area)
{
    if (addr < 0 || len < 0)
        return StatusOfflineRefused;

    if (is_bit_prefix(type)) {
        // One point per byte of ba: its size, not len, counts the points.
        if (!bit_span_fits(addr, ba.size(), area.size()))
            return StatusOfflineRefused;
        for (int k = 0; k < ba.size(); ++k)
            store_bit(area, qint64(addr) + k, ba.at(k) != 0);
        return StatusOk;
    }

    if (is_word_prefix(type) && addr % 16 != 0)
        return StatusOfflineRefused;
    const qint64 offset = byte_offset(type, addr);
    if (!span_fits(offset, offset + len, area.size()) || ba.size() < len)
        return StatusOfflineRefused;
    std::copy(ba.constData(), ba.constData() + len, area.data() + offset);
    return StatusOk;
}

}  // namespace

StationImage &OfflineMemory::station_image(int station_no)
{
    auto found = stations.find(station_no);
    if (found != stations.end())
        return found.value();

    StationImage image;
    for (const char *name : {"WX", "WY", "WM", "WS", "WT", "WC"})
        image.insert(QLatin1String(name), QByteArray(word_area_size, '\0'));
    for (const char *name : {"RT", "RC", "DRC"})
        image.insert(QLatin1String(name), QByteArray(short_register_size, '\0'));
    for (const char *name : {"R", "D", "F"})
        image.insert(QLatin1String(name), QByteArray(long_register_size, '\0'));
    return stations.insert(station_no, image).value();
}

int OfflineMemory::access_offline_memory(const AreaRequest &request, QByteArray &answer)
{
    // A frame carries a station number in two hex digits: no other number can
    // name a PLC, and refusing it keeps a host that sweeps numbers from
    // making an image for each. Within 0..255 the image is made even when
    // the request then fails.
    if (!is_station(request.station_no))
        return StatusOfflineRefused;
    StationImage &image = station_image(request.station_no);
    const auto area = image.find(area_name(request.type));
    if (area == image.end())
        return StatusOfflineRefused;

    if (request.op == OpWrite)
        return write_area(request.type, request.addr, request.len, request.data, area.value());
    return read_area(request.type, request.addr, request.len, answer, area.value());
}

void OfflineMemory::clear()
{
    for (StationImage &image : stations)
        image.clear();
    stations.clear();
}

}  // namespace krelt
