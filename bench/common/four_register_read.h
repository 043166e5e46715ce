// SPDX-License-Identifier: Apache-2.0
// The exchange both the serial and the TCP benchmark time: a read of the four
// registers R100..R103 at station 1, a 16-character request and a 25-character
// reply, with register values of the benchmark's choosing so that a reply is
// checked for what it carries, not only for its length.
#pragma once

#include "tests/support_common/frames.h"
#include "tests/support_common/host_words.h"

#include <QByteArray>
#include <QtGlobal>

#include <array>

namespace krelt::bench {

constexpr int request_size = 16;
constexpr int reply_size = 25;
constexpr int first_register = 100;
constexpr std::array<quint16, 4> register_values{0x1234, 0xABCD, 0x5A5A, 0x0F0F};

// <STX>014604R0010074<ETX>
inline QByteArray read_request()
{
    return krelt::test::with_sum("\x02"
                                 "014604R00100");
}

// The PLC's full answer: station, command, error code 0, four values in hex.
inline QByteArray read_reply()
{
    QByteArray body = "\x02"
                      "01460";
    for (quint16 v : register_values)
        body += QByteArray::number(v, 16).toUpper().rightJustified(4, '0');
    return krelt::test::with_sum(body);
}

// What the driver hands the host for that answer: each register low byte first.
inline QByteArray driver_data()
{
    return krelt::test::little_endian_words(QVector<quint16>(register_values.begin(), register_values.end()));
}

// The krelt-sim load-file line that gives the simulator the same registers.
inline QByteArray load_line()
{
    QByteArray line = "1 R" + QByteArray::number(first_register);
    for (quint16 v : register_values)
        line += " 0x" + QByteArray::number(v, 16);
    return line + '\n';
}

}  // namespace krelt::bench
