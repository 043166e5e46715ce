// SPDX-License-Identifier: Apache-2.0
// The words of the PLC protocol that the driver, the simulator, the command-line host and the
// test PLC all speak: frame characters, station numbers, the layout of a reply, the commands,
// the two operations and the rules of the mixed read that are not a prefix's own.
// The register prefixes themselves are described in register_model.h.
#pragma once

namespace krelt {

constexpr char frame_start = 0x02;
constexpr char frame_end = 0x03;

// The station field is two hex digits: the numbers a frame can carry.
constexpr int lowest_station = 0;
constexpr int highest_station = 0xFF;
constexpr bool is_station(int number)
{
    return number >= lowest_station && number <= highest_station;
}

// A reply frame: start, station (2), command echo (2), error code, then the
// data, then the sum check (2) and the end character.
constexpr int reply_overhead = 9;      // bytes besides the data
constexpr int reply_error_offset = 5;  // the error code
constexpr int reply_data_offset = 6;   // the first data character

// A request frame besides its address text (a single-area read) or its elements (a mixed read):
// start, station (2), command (2), count (2), sum check (2) and end character.
constexpr int request_overhead = 10;
// One element of a mixed read: word count (2), type code (1), element address (4).
constexpr int mixed_element_chars = 7;
constexpr char reply_accepted = '0';  // the error code of a request the PLC carried out
constexpr int reply_tail_chars = 3;   // the sum check (two characters) and the end character

// Whether `byte`, the reply's `taken`-th, ends it: the expected length is reached, or the end
// character closes a frame of at least reply_overhead bytes (a refusal carries no data, and hex
// text never holds the end character).
constexpr bool ends_reply(int taken, char byte, int expected)
{
    return taken >= expected || (taken >= reply_overhead && byte == frame_end);
}

enum Command : int {
    CommandWriteBit = 0x42,    // one single bit: action digit + address text
    CommandReadBits = 0x44,    // 1 or 2 bit points
    CommandWriteBits = 0x45,   // bit points, one value character each
    CommandReadWords = 0x46,   // registers, words, and 3 or more bits read as words
    CommandWriteWords = 0x47,  // registers or words
    CommandMixedRead = 0x15,   // several areas of one station in one frame
};

// What a single-area request does: the `op` argument of the codec.
enum Op : int {
    OpRead = 0,
    OpWrite = 1,
};

// The action digit of a single-bit write (CommandWriteBit).
constexpr char bit_action_set = '3';
constexpr char bit_action_reset = '4';

// A count field of two hex digits: the most items of a single-area request, and the most
// elements of a mixed read and words of one element, that a frame can name.
constexpr int max_frame_count = 0xFF;

// A mixed read names register DRC n by n minus this offset.
constexpr int drc_mixed_offset = 200;

// Characters of one word of a mixed-read element: type codes above 0x6F carry
// 32-bit double words, the others 16-bit words.
constexpr int mixed_word_chars(char type_code)
{
    return type_code > 0x6F ? 8 : 4;
}

}  // namespace krelt
