// Reading one request frame of a host: station, command and what it asks for.
#pragma once

#include "register_image.h"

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

// A run of points of one prefix: commands 42, 44, 45, 46, 47.
struct AreaRequest
{
    Point point{};
    int addr = 0;
    int count = 0;   // points
    int digits = 0;  // characters per point in a frame: 1, 4 or 8
    int step = 1;    // address distance between points: 16 for "W" prefixes
    QList<quint32> values;  // writes: one per point
};

// One element of a mixed read (command 15): `words` points of `point` from `addr` on.
struct MixedElement
{
    Point point{};
    int addr = 0;
    int words = 0;
    int step = 1;
    int digits = 4;
};

struct Request
{
    int station = 0;
    QByteArray command;       // the two characters as received (echoed in the reply)
    Refusal refusal = RefuseNone;
    AreaRequest area;         // single-area commands
    QList<MixedElement> elements;  // command 15
};

// Parses a frame from its start character through its end character. No value when the station
// field cannot be read: such a frame is answered by nobody.
std::optional<Request> parse_request(const QByteArray &frame);

} // namespace krelt::sim
