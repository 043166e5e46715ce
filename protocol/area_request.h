// SPDX-License-Identifier: Apache-2.0
// A single-area request as the host gave it, and the frame composed for it:
// the two values the composer and the decoder pass between them.
#pragma once

#include "protocol/vocabulary.h"

#include <QByteArray>
#include <QString>

namespace krelt {

struct RegisterType;

// One read or write of consecutive points of one register prefix.
struct AreaRequest
{
    Op op = OpRead;
    QString type;        // the register prefix: "R", "WX", "X", ...
    int addr = 0;        // decimal start address
    int len = 0;         // bytes of host data: for a write those of `data` to send, for a read those asked for
    int data_bits = 0;   // 1 asks for one byte per point; any other value for the values' bytes
    int type_count = 0;  // points asked for; chooses between commands
    int station_no = 0;
    QByteArray data;  // a write's host data, little-endian, one byte per bit
    // The register table's row of `type` (find_register_type), when the
    // caller has looked it up once for the request; null: looked up from
    // `type` by the composer.
    const RegisterType *register_type = nullptr;
};

// The request frame of an AreaRequest and what judging its reply needs.
struct ComposedRequest
{
    QByteArray frame;
    int expected_reply_length = 0;  // bytes of a complete reply
    int command = 0;                // krelt::Command
    QByteArray items;               // the register items (RegisterItem records), in frame order
};

}  // namespace krelt
