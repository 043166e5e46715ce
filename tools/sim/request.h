// SPDX-License-Identifier: Apache-2.0
// Reading one request frame of a host: station, command and what it asks for.
#pragma once

#include "protocol/register_model.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace krelt::sim {

// Error codes of a refusal (the character after the command echo).
enum Refusal : char {
    RefuseNone = 0,
    RefuseUnknownCommand = '1',  // command code other than 15, 42, 44, 45, 46, 47
    RefuseMalformed = '2',       // frame too short, wrong length, a field that is not hex or decimal
    RefuseSumCheck = '3',        // the sum check does not match the frame
    RefuseAddress = '4',         // an address (or a point after it) outside its area
    RefusePrefix = '5',          // unknown prefix or type code, or one the command does not take
};

// What a PLC takes for a sound request, and how it says no. The defaults are the simulator's
// careful PLC; the tests' scripted PLC (tests/support_common/plc_peer.cpp) is a laxer one.
struct RequestRules
{
    char refusal_code = 0;                 // the error code of every refusal; 0: each refusal's own
    bool count_zero_means_256 = true;      // a count field 00 asks for 256 points or more; else refused
    bool exact_address_width = false;      // an address has exactly its prefix's digits; else at least
    bool element_count_modulo_256 = true;  // mixed read: the count field is the elements' number modulo 256
    bool write_data_checked = true;        // a write's command, action digit, values and range are checked
                                           // and its values stored; else its address text alone
    bool mixed_range_checked = true;       // a mixed read's elements must lie inside their areas
    QList<QByteArray> served_prefixes;     // single-area requests of other prefixes are refused; empty: all
};

// A run of points of one prefix: commands 42, 44, 45, 46, 47.
struct AreaRequest
{
    const RegisterType *type = nullptr;
    int addr = 0;
    int count = 0;          // points
    int digits = 0;         // characters per point in a frame: 1, 4 or 8
    int step = 1;           // address distance between points: 16 for "W" prefixes
    QList<quint32> values;  // writes: one per point (none when the rules leave the data unread)
};

// One element of a mixed read (command 15): `words` points of `type` from `addr` on.
struct MixedElement
{
    const RegisterType *type = nullptr;
    int addr = 0;
    int words = 0;
    int step = 1;
    int digits = 4;
};

struct Request
{
    int station = 0;
    QByteArray command;    // the two characters as received (echoed in the reply)
    int command_code = 0;  // their value, when they are hex
    Refusal refusal = RefuseNone;
    AreaRequest area;              // single-area commands
    QList<MixedElement> elements;  // command 15
};

// Parses a frame from its start character through its end character. No value when the station
// field cannot be read: such a frame is answered by nobody. Addresses are not checked against
// a memory here: answer_request (responder.h) does that.
std::optional<Request> parse_request(const QByteArray &frame, const RequestRules &rules = {});

}  // namespace krelt::sim
