// SPDX-License-Identifier: Apache-2.0
// The head of a reply, on its own: whether a frame is an answer to this
// request at all (its start character, station and command echo), before
// anything else about it is judged.
#pragma once

namespace krelt {

// Whether the head of the reply in `bytes` answers `command` at `station`:
// the start character, the station and the command echo, two hex digits
// each. A head cut short fits as far as it goes.
bool reply_head_fits(const char *bytes, int size, int station, int command);

// Whether the last bytes of `bytes` are a reply to `command` at `station`
// whose start character was damaged or lost: `expected` bytes (or a
// refusal's, which carries no data) ending with the end character, whose
// station and command echo fit. Returns that reply's length (without a lost
// start character), 0 when there is none.
int startless_reply_length(const char *bytes, int size, int expected, int station, int command);

}  // namespace krelt
