// SPDX-License-Identifier: Apache-2.0
// The driver's two exchanges, single-area and mixed read: framing by the
// codec, the transfer by the link's exchange, judging by the codec.
#include "driver/krelt_ascii.h"
#include "framework/status.h"
#include "link/link_exchange.h"
#include "protocol/mixed_codec.h"
#include "protocol/reply_decoder.h"
#include "protocol/request_composer.h"

using namespace krelt;

namespace {

// An attempt with the driver's settings as they stand, from its link state;
// the driver's members move with the attempt as it goes, where hosts see them.
LinkExchange::Attempt attempt_of(KreltAscii &driver, int station_no, int command)
{
    LinkExchange::Attempt attempt{driver.send_delay_ms, driver.reply_timeout_ms, station_no, command,
                                  driver.link_state};
    attempt.on_stage = [&driver](AttemptStage stage) {
        switch (stage) {
        case AttemptStage::Sending: driver.link_state = LinkSending; break;
        case AttemptStage::FrameOut: driver.link_state = LinkAwaitingReply; break;
        case AttemptStage::Polling: driver.timed_out = false; break;
        }
    };
    return attempt;
}

// Keeps what the attempt left: the link's state, and whether its reply timed
// out (a refused attempt leaves that as it was).
int keep(KreltAscii &driver, const LinkExchange::Outcome &outcome)
{
    driver.link_state = outcome.link_state;
    if (!outcome.link_busy)
        driver.timed_out = outcome.timed_out;
    driver.publish_link_counts();
    return outcome.status;
}

}  // namespace

LinkExchange &KreltAscii::link_exchange()
{
    // One per link: its books of replies owed belong to the device.
    if (!exchange || &exchange->device() != link)
        exchange = std::make_unique<LinkExchange>(*link, driver_name);
    return *exchange;
}

void KreltAscii::publish_link_counts()
{
    // Only when they changed: the healthy link's exchange stays lean.
    if (!exchange->take_counts_changed())
        return;
    setProperty("late_replies", exchange->late_replies());
    setProperty("shifts_suspected", exchange->shifts_suspected());
}

int KreltAscii::exchange_request(const AreaRequest &request, const std::optional<ComposedRequest> &composed,
                                 QByteArray &answer)
{
    // A request that cannot be framed is refused before any wait, and
    // nothing is sent. A link awaiting a reply gets no frame: what it holds
    // is judged against the request's own items (none when never framed).
    const bool sends = link_state == LinkIdle;
    if (sends && !composed)
        return StatusRequestNotFramed;
    static const ComposedRequest never_framed;
    const ComposedRequest &judged = composed ? *composed : never_framed;
    const int command = composed ? composed->command : choose_command(request.op, request.type, request.type_count);
    const LinkExchange::Attempt attempt = attempt_of(*this, request.station_no, command);
    const LinkExchange::Outcome outcome =
        link_exchange().transfer(sends ? judged.frame : QByteArray(), sends ? judged.expected_reply_length : 0, attempt,
                                 [&](const QByteArray &reply) { return decode_reply(request, judged, reply, answer); });
    return keep(*this, outcome);
}

int KreltAscii::exchange_mixed_read(int station_no, const std::optional<ComposedMixedRead> &composed, QByteArray &data)
{
    const bool sends = link_state == LinkIdle;
    if (sends && !composed)
        return StatusRequestNotFramed;
    static const ComposedMixedRead never_framed;
    const ComposedMixedRead &judged = composed ? *composed : never_framed;
    const LinkExchange::Attempt attempt = attempt_of(*this, station_no, CommandMixedRead);
    const LinkExchange::Outcome outcome =
        link_exchange().transfer(sends ? judged.frame : QByteArray(), sends ? judged.expected_reply_length : 0, attempt,
                                 [&](const QByteArray &reply) {
                                     return composed ? decode_mixed_reply(judged, reply, data)
                                                     : int(StatusRequestNotFramed);  // no reply answers it
                                 });
    return keep(*this, outcome);
}
