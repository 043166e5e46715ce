// One request/reply exchange on the driver's link: single-area and mixed read.
#include "krelt_ascii.h"
#include "link_io.h"
#include "mixed_codec.h"
#include "reply_decoder.h"
#include "request_composer.h"
#include "status.h"

#include <QDebug>

using namespace krelt;

namespace {

constexpr int write_wait_ms = 100;
constexpr int first_reply_wait_ms = 10;
constexpr int request_head_size = 6;  // start, station, command, first digit of the element count

// What both exchanges do once the request is framed: the send delay, then on
// an idle link the request `frame` (on a link already awaiting a reply,
// nothing is sent and `expected` is 0), the poll for `expected` reply bytes,
// and last `decode` on everything collected unless the reply timed out.
template <typename Decode>
int transfer(KreltAscii &driver, const QByteArray &frame, int expected, Decode decode)
{
    TimedSleeper sleeper;
    if (driver.send_delay_ms > 0)
        sleeper.sleep_ms(driver.send_delay_ms);

    QIODevice *link = driver.link;
    switch (driver.link_state) {
    case KreltAscii::LinkIdle:
        driver.link_state = KreltAscii::LinkSending;
        discard_stale_input(link);
        link->write(frame.constData(), frame.size());
        link->waitForBytesWritten(write_wait_ms);
        driver.link_state = KreltAscii::LinkAwaitingReply;
        link->waitForReadyRead(first_reply_wait_ms);
        break;
    case KreltAscii::LinkAwaitingReply:
        break;  // collect and judge what the link holds; send nothing
    default:
        qDebug("enter default case \n");
        return StatusLinkBusy;
    }

    driver.timed_out = false;
    const int budget = poll_for_reply(link, expected, driver.reply_timeout_ms, sleeper);
    const QByteArray reply = collect_reply(link, expected);
    if (budget <= 0 && reply.size() < expected)
        driver.timed_out = true;

    const int status = driver.timed_out ? int(StatusReplyTimeout) : decode(reply);
    driver.link_state = KreltAscii::LinkIdle;
    return status;
}

} // namespace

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
    return transfer(*this, frame, framed.value_or(0), [&](const QByteArray &reply) {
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
    // With no frame sent there is no request head: the decoder's echo check then fails.
    const QByteArray request_head = frame.left(request_head_size);
    return transfer(*this, frame, framed.value_or(0), [&](const QByteArray &reply) {
        return decode_mixed_reply(request_head, reply, groups, data);
    });
}
