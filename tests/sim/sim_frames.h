// SPDX-License-Identifier: Apache-2.0
// The read the simulator tests send most, worked out by hand: R100 to R103 of station 1, loaded
// with 1 2 3 0xFFFF, and the simulator's reply (25 characters).
#pragma once

#include <QByteArray>

namespace sim_frames {

// clang-format off
inline const QByteArray read_request = QByteArray("\x02" "014604R0010074" "\x03");
inline const QByteArray read_reply = QByteArray("\x02" "0146" "0" "000100020003FFFF" "5B" "\x03");
// clang-format on

} // namespace sim_frames
