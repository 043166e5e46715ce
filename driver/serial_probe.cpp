// SPDX-License-Identifier: Apache-2.0
// The probe a serial driver sends when it is created: a read of X0 at station
// 1, then a short wait paced by the line's character time. Its answer is left
// on the link for the first exchange to drop.
#include "driver/krelt_ascii.h"
#include "link/character_time.h"
#include "link/link_exchange.h"
#include "protocol/request_composer.h"

using namespace krelt;

void KreltAscii::probe_serial_link()
{
    // Seconds per character, used as milliseconds unscaled: the waits stay short.
    const float seconds_per_character = character_time(*serial_link);

    const ComposedRequest probe =
        compose_request(AreaRequest{OpRead, QStringLiteral("X"), 0, 1, 1, 1, 1, {}}).value_or(ComposedRequest{});
    const LinkExchange::Attempt attempt{0, reply_timeout_ms, 1, probe.command};
    link_exchange().probe(probe.frame, probe.expected_reply_length, attempt, seconds_per_character);
}
