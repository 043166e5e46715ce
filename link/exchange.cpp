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

void refuse_busy_link()
{
    qDebug("enter default case \n");
}

} // namespace

int KreltAscii::exchange_request(int op, const QString &type, int addr, int len, QByteArray &ba, int station_no,
                                 int data_bits, int type_count)
{
    QByteArray frame_buffer;
    TimedSleeper sleeper;
    int budget = reply_timeout_ms;

    // Framing is pure, so a request that cannot be framed is refused before
    // any wait, and nothing is sent.
    std::optional<int> framed;
    if (link_state == LinkIdle) {
        framed = compose_request(op, type, addr, len, ba, frame_buffer, station_no, data_bits, type_count);
        if (!framed)
            return StatusRequestNotFramed;
    }

    if (send_delay_ms > 0)
        sleeper.sleep_ms(send_delay_ms);

    int expected = 0;
    switch (link_state) {
    case LinkIdle:
        expected = *framed;
        link_state = LinkSending;
        discard_stale_input(link);
        link->write(frame_buffer.constData(), frame_buffer.size());
        link->waitForBytesWritten(write_wait_ms);
        link_state = LinkAwaitingReply;
        link->waitForReadyRead(first_reply_wait_ms);
        frame_buffer.clear();
        break;
    case LinkAwaitingReply:
        break;  // collect and judge what the link holds; send nothing
    default:
        refuse_busy_link();
        return StatusLinkBusy;
    }

    timed_out = false;
    budget = poll_for_reply(link, expected, budget, sleeper);
    frame_buffer.append(collect_reply(link, expected));
    if (budget <= 0 && frame_buffer.size() < expected)
        timed_out = true;

    const int status = timed_out
        ? int(StatusReplyTimeout)
        : decode_reply(op, type, addr, len, ba, frame_buffer, station_no, data_bits, type_count);
    link_state = LinkIdle;
    return status;
}

int KreltAscii::exchange_mixed_read(int station_no, const QList<DataElementGroup> &groups, QByteArray &data)
{
    QByteArray frame_buffer;
    QByteArray request_head;
    TimedSleeper sleeper;
    int budget = reply_timeout_ms;

    std::optional<int> framed;
    if (link_state == LinkIdle) {
        framed = compose_mixed_read(frame_buffer, station_no, groups);
        if (!framed)
            return StatusRequestNotFramed;
    }

    if (send_delay_ms > 0)
        sleeper.sleep_ms(send_delay_ms);

    int expected = 0;
    switch (link_state) {
    case LinkIdle:
        expected = *framed;
        link_state = LinkSending;
        discard_stale_input(link);
        link->write(frame_buffer.constData(), frame_buffer.size());
        link->waitForBytesWritten(write_wait_ms);
        link_state = LinkAwaitingReply;
        link->waitForReadyRead(first_reply_wait_ms);
        request_head = frame_buffer.left(request_head_size);
        frame_buffer.clear();
        break;
    case LinkAwaitingReply:
        break;  // no request head: the decoder's echo check then fails
    default:
        refuse_busy_link();
        return StatusLinkBusy;
    }

    timed_out = false;
    budget = poll_for_reply(link, expected, budget, sleeper);
    frame_buffer.append(collect_reply(link, expected));
    if (budget <= 0 && frame_buffer.size() < expected)
        timed_out = true;

    const int status = timed_out ? int(StatusReplyTimeout) : decode_mixed_reply(request_head, frame_buffer, groups, data);
    link_state = LinkIdle;
    return status;
}
