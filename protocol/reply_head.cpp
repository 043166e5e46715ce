// SPDX-License-Identifier: Apache-2.0
#include "protocol/reply_head.h"

#include "protocol/hex_digits.h"
#include "protocol/vocabulary.h"

#include <cstring>

namespace krelt {

namespace {

constexpr int field_chars = 2;  // the station and the command echo
constexpr int station_at = 1;   // after the start character
constexpr int command_at = station_at + field_chars;
constexpr int head_chars = command_at + field_chars;

// The station and the command echo as the PLC writes them.
void head_fields(char out[2 * field_chars], int station, int command)
{
    put_hex(out, quint32(station) & 0xFFu, field_chars);
    put_hex(out + field_chars, quint32(command) & 0xFFu, field_chars);
}

}  // namespace

bool reply_head_fits(const char *bytes, int size, int station, int command)
{
    if (size <= 0)
        return true;
    if (bytes[0] != frame_start)
        return false;
    char fields[2 * field_chars];
    head_fields(fields, station, command);
    const int compared = qMin(size, head_chars) - station_at;
    return compared <= 0 || memcmp(bytes + station_at, fields, size_t(compared)) == 0;
}

int startless_reply_length(const char *bytes, int size, int expected, int station, int command)
{
    if (size < reply_overhead - 1 || bytes[size - 1] != frame_end)
        return 0;
    char fields[2 * field_chars];
    head_fields(fields, station, command);
    for (const int length : {expected, reply_overhead}) {
        // A damaged start character still takes its place; a lost one does not.
        for (const int start_chars : {1, 0}) {
            const int span = length - 1 + start_chars;
            if (length < reply_overhead || span > size)
                continue;
            const char *head = bytes + size - span + start_chars;
            if (memcmp(head, fields, sizeof fields) == 0)
                return span;
        }
    }
    return 0;
}

}  // namespace krelt
