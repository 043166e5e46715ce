// Single-area request frames: command choice, register items, frame layout.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace krelt {

constexpr char frame_start = 0x02;
constexpr char frame_end = 0x03;

// The station field is two hex digits: the numbers a frame can carry.
constexpr int lowest_station = 0;
constexpr int highest_station = 0xFF;

// A reply frame: start, station (2), command echo (2), error code, then the
// data, then the sum check (2) and the end character.
constexpr int reply_overhead = 9;     // bytes besides the data
constexpr int reply_data_offset = 6;  // the first data character

enum Command : int {
    CommandWriteBit = 0x42,    // one single bit: action digit + address text
    CommandReadBits = 0x44,    // 1 or 2 bit points
    CommandWriteBits = 0x45,   // bit points, one value character each
    CommandReadWords = 0x46,   // registers, words, and 3 or more bits read as words
    CommandWriteWords = 0x47,  // registers or words
    CommandMixedRead = 0x15,   // several areas of one station in one frame
};

enum AnyRegMode : int {
    AnyRegCompose = 0,  // lay out a request frame from the items
    AnyRegCheck = 1,    // check a reply and fill the items' values
};

// The command of a single-area request; the composer and the decoder both use it.
int choose_command(int op, const QString &type, int type_count);

// Builds the request frame of one single-area request, appends it to
// frame_buffer and leaves the request's item list in ba (for a write, ba holds
// the host data on entry). Returns the expected reply length in bytes, or no
// value when the request cannot be framed (no item, station outside 0..255,
// negative address, address text too long for an item, write data shorter
// than its items): then nothing is appended and nothing may be sent.
std::optional<int> compose_request(int op, const QString &type, int addr, int len, QByteArray &ba,
                                   QByteArray &frame_buffer, int station_no, int data_bits, int type_count);

// Replaces ba with the item list of the request (reading the host data first
// for op 1). Returns false, leaving ba unchanged, when no valid list can be made.
bool build_items(int op, const QString &type, int addr, int len, QByteArray &ba);

// Mode AnyRegCompose: appends the frame of `command` built from `items` and
// returns the expected reply length (negative when `items` holds no item).
// Mode AnyRegCheck: checks the reply in frame_buffer and, for a read command,
// writes every item's value; returns 0 or StatusReplyRefused.
int compose_any_reg(int mode, int command, QByteArray &items, QByteArray &frame_buffer, int station_no);

} // namespace krelt
