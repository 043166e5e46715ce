// SPDX-License-Identifier: Apache-2.0
// How long one character takes on a serial line, for waits paced by the line.
#pragma once

class QSerialPort;

namespace krelt {

// Seconds per character at the port's settings: a start bit, the data bits,
// the parity bit if any and the stop bits, at its baud rate; 0 when the rate
// is not known.
float character_time(const QSerialPort &port);

}  // namespace krelt
