// SPDX-License-Identifier: Apache-2.0
// The probe a serial driver sends when it is created: a read of X0 at station
// 1, then a short wait paced by the line's character time. Its answer is left
// on the link for the first exchange to drop.
#include "driver/krelt_ascii.h"
#include "link/link_exchange.h"
#include "protocol/request_composer.h"

using namespace krelt;

namespace {

int bits_per_character(const QSerialPort &port)
{
    const int stop_bits = port.stopBits() == QSerialPort::OneStop ? 1 : 2;
    const int data_bits = int(port.dataBits());  // Data5..Data8 are 5..8
    const int parity_bit = port.parity() == QSerialPort::NoParity ? 0 : 1;
    return 1 + data_bits + parity_bit + stop_bits;  // start bit first
}

} // namespace

void KreltAscii::probe_serial_link()
{
    const quint8 bits = quint8(bits_per_character(*serial_link));
    const qint32 baud = serial_link->baudRate();
    // Seconds per character, used as milliseconds unscaled: the waits stay short.
    const float character_time = baud > 0 ? float(bits) / float(baud) : 0.0f;

    const ComposedRequest probe =
        compose_request(AreaRequest{OpRead, QStringLiteral("X"), 0, 1, 1, 1, 1, {}}).value_or(ComposedRequest{});
    const LinkExchange::Attempt attempt{0, reply_timeout_ms, 1, probe.command};
    link_exchange().probe(probe.frame, probe.expected_reply_length, attempt, character_time);
}
