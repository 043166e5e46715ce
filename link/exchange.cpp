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

LinkExchange &KreltAscii::link_exchange()
{
    // One per link: its books of replies owed belong to the device.
    if (!exchange || &exchange->device() != link)
        exchange = std::make_unique<LinkExchange>(*link, driver_name, link_state, timed_out);
    return *exchange;
}

int KreltAscii::exchange_request(int op, const QString &type, int addr, int len, QByteArray &ba, int station_no,
                                 int data_bits, int type_count)
{
    // Framing is pure, so a request that cannot be framed is refused before
    // any wait, and nothing is sent. A link awaiting a reply gets no frame.
    QByteArray frame;
    std::optional<int> framed;
    if (link_state == LinkIdle) {
        framed = compose_request(op, type, addr, len, ba, frame, station_no, data_bits, type_count);
        if (!framed)
            return StatusRequestNotFramed;
    }
    const LinkExchange::Attempt attempt{send_delay_ms, reply_timeout_ms, station_no,
                                        choose_command(op, type, type_count)};
    return link_exchange().transfer(frame, framed.value_or(0), attempt, [&](const QByteArray &reply) {
        return decode_reply(op, type, addr, len, ba, reply, station_no, data_bits, type_count);
    });
}

int KreltAscii::exchange_mixed_read(int station_no, const QList<DataElementGroup> &groups, QByteArray &data)
{
    QByteArray frame;
    std::optional<int> framed;
    if (link_state == LinkIdle) {
        framed = compose_mixed_read(frame, station_no, groups);
        if (!framed)
            return StatusRequestNotFramed;
    }
    // The decoder compares the reply with the head of the frame. With no
    // frame sent there is no head: the decoder's echo check then fails.
    const LinkExchange::Attempt attempt{send_delay_ms, reply_timeout_ms, station_no, CommandMixedRead};
    return link_exchange().transfer(frame, framed.value_or(0), attempt, [&](const QByteArray &reply) {
        return decode_mixed_reply(frame, reply, groups, data);
    });
}
