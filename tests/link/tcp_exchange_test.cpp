// SPDX-License-Identifier: Apache-2.0
// Single-area requests over a loopback TCP link to a scripted PLC: the frames
// on the wire, the answers, the retries and how the link's bytes are judged.
#include "framework/status.h"
#include "tests/link/support/driver_fixture.h"
#include "tests/support_common/frames.h"

#include <QtTest>

#include <unistd.h>
#include <utility>

using krelt::test::framed;
using krelt::test::plc_frame;
using namespace krelt;

namespace {

const QString unit = QStringLiteral("Boiler");

// One host request. `len` counts bytes on the host's side: 8 for four 16-bit registers, 4 for one
// 32-bit DRC register, and one per item for bits, so 20 bits have a length of 20.
struct Request
{
    int op = 0;
    QString type;
    int addr = 0;
    int len = 0;
    QByteArray ba;  // write data
    int data_bits = 16;
    int type_count = 1;
};

// Op 0 reads and ignores `ba`; other values write. The unit is fixed, so tests vary just the
// request and the station.
Answer send(TcpDriver &link, const Request &r, int station = 1)
{
    if (r.op == 0)
        return link.read(unit, station, r.type, r.addr, r.len, r.data_bits, r.type_count);
    return link.write(unit, station, r.type, r.addr, r.ba, r.len, r.data_bits, r.type_count);
}

const Request read_r100{0, QStringLiteral("R"), 100, 8, {}, 16, 4};
// Reads as station 01, command 46, count 04, first register R00100, sum check 74. The bytes from
// 0x02 on add up to 0x274, of which the low two digits are sent.
const QByteArray read_r100_frame = framed("014604R0010074");
// After station and command comes the error code, 0 here, then four digits per register: 0001,
// 0002, 0003, FFFF.
const QByteArray read_r100_reply = framed("01460000100020003FFFF5B");
// The host gets each register low byte first, so 0001 on the wire becomes 01 00.
const QByteArray read_r100_data = QByteArray::fromHex("010002000300FFFF");

// The same byte order the other way: the host's 34 12 FF 00 goes out as 1234 00FF.
const Request write_d10{1, QStringLiteral("D"), 10, 4, QByteArray::fromHex("3412FF00"), 16, 2};
const QByteArray write_d10_frame = framed("014702D00010123400FF1B");
const QByteArray write_reply_47 = plc_frame("01470");

}  // namespace

// Lets a Request travel through the test tables as a QVariant. It has to stand at global scope,
// outside the unnamed namespace, and ahead of the first column that uses the type.
Q_DECLARE_METATYPE(Request)

class TcpExchangeTest : public QObject
{
    Q_OBJECT

private slots:
    // Many rows below build their expected frames with plc_frame(), so a wrong sum there would
    // hide in both sides of a comparison. This pins it to frames whose sums are written out: for
    // 01420 the bytes with 0x02 add up to 0xF9.
    void fixture_frames_match_the_protocol()
    {
        QCOMPARE(plc_frame("014604R00100"), read_r100_frame);
        QCOMPARE(plc_frame("01460000100020003FFFF"), read_r100_reply);
        QCOMPARE(plc_frame("01420"), framed("01420F9"));
    }

    // Each row gives a request, the exact frame it must put on the wire, the scripted reply, and
    // the status and data the host must get. The row names begin with the command number where the
    // request is expected to succeed.
    void each_command_data()
    {
        // clang-format off
        QTest::addColumn<Request>("request");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");

        QTest::newRow("46 read of registers")
            << read_r100 << read_r100_frame << read_r100_reply << 0 << read_r100_data;
        // X3 to X22 lie across two 16-bit words, so WX0000 is read with a count of 02 and the bits
        // are picked out. Bit 0 of each word is its lowest: 8421 has bits 5, 10 and 15 set within
        // the range, which gives 01 at answer bytes 2, 7 and 12. A5F0 carries X16 onwards, so X20
        // to X22 fill the last three bytes with 01.
        QTest::newRow("46 read of 20 bits as words")
            << Request{0, QStringLiteral("X"), 3, 20, {}, 1, 20} << framed("014602WX00009E")
            << framed("014608421A5F0B8") << 0 << QByteArray::fromHex("0000010000000001000000000100000000010101");
        QTest::newRow("44 read of one bit")
            << Request{0, QStringLiteral("X"), 0, 1, {}, 1, 1} << framed("014401X000044") << plc_frame("014401")
            << 0 << QByteArray::fromHex("01");
        // One digit per bit follows the error code: 0, then 1 and 0 for Y7 and Y8.
        QTest::newRow("44 read of two bits")
            << Request{0, QStringLiteral("Y"), 7, 2, {}, 1, 2} << plc_frame("014402Y0007") << plc_frame("0144010")
            << 0 << QByteArray::fromHex("0100");
        // A DRC register counts as one item of eight digits. Its value 0xABCD1234 reaches the host
        // lowest byte first across the whole 32 bits, as 34 12 CD AB.
        QTest::newRow("46 read of a DRC register")
            << Request{0, QStringLiteral("DRC"), 200, 4, {}, 32, 1} << plc_frame("014601DRC0200")
            << plc_frame("01460ABCD1234") << 0 << QByteArray::fromHex("3412CDAB");
        // Unlike a 32-bit register, two words are turned round one by one and keep their order:
        // BEEF, 0102 becomes EF BE, 02 01.
        QTest::newRow("46 read of words")
            << Request{0, QStringLiteral("WY"), 32, 4, {}, 16, 2} << plc_frame("014602WY0032")
            << plc_frame("01460BEEF0102") << 0 << QByteArray::fromHex("EFBE0201");
        // The digit after the command carries the value: 3 sets the bit, and the next row uses 4
        // to clear it. No count and no data follow.
        QTest::newRow("42 write of one bit")
            << Request{1, QStringLiteral("Y"), 5, 1, QByteArray::fromHex("01"), 1, 1} << framed("01423Y00051A")
            << framed("01420F9") << 0 << QByteArray::fromHex("01");
        QTest::newRow("42 clearing one bit")
            << Request{1, QStringLiteral("Y"), 5, 1, QByteArray::fromHex("00"), 1, 1} << plc_frame("01424Y0005")
            << plc_frame("01420") << 0 << QByteArray::fromHex("00");
        // Bits are sent as one digit each after the count and the address: 03, M0010, 101.
        QTest::newRow("45 write of bits")
            << Request{1, QStringLiteral("M"), 10, 3, QByteArray::fromHex("010001"), 1, 3}
            << framed("014503M0010101CF") << plc_frame("01450") << 0 << QByteArray::fromHex("010001");
        // A single bit of T goes out with command 45 and a count of 01, while a single Y above
        // uses 42.
        QTest::newRow("45 write of one timer contact")
            << Request{1, QStringLiteral("T"), 5, 1, QByteArray::fromHex("01"), 1, 1} << plc_frame("014501T00051")
            << plc_frame("01450") << 0 << QByteArray::fromHex("01");
        QTest::newRow("47 write of registers")
            << write_d10 << write_d10_frame << write_reply_47 << 0 << write_d10.ba;
        // The host's 34 12 CD AB must be turned back into ABCD1234, the reverse of the DRC read
        // above.
        QTest::newRow("47 write of a DRC register")
            << Request{1, QStringLiteral("DRC"), 200, 4, QByteArray::fromHex("3412CDAB"), 32, 1}
            << framed("014701DRC0200ABCD12349E") << write_reply_47 << 0 << QByteArray::fromHex("3412CDAB");
        // Refusals: a failed read carries no data, a write answers with the host's bytes.
        QTest::newRow("read refused by error code")
            << read_r100 << read_r100_frame << plc_frame("01461000100020003FFFF") << int(StatusReplyRefused)
            << QByteArray();
        // The right sum is 5B, so the last digit is the one thing wrong with this reply.
        QTest::newRow("read refused by sum check")
            << read_r100 << read_r100_frame << framed("01460000100020003FFFF5C") << int(StatusReplyRefused)
            << QByteArray();
        // The sum check is computed for station 02 and therefore fits; the refusal has to come
        // from comparing the station.
        QTest::newRow("read refused: another station")
            << read_r100 << read_r100_frame << plc_frame("02460000100020003FFFF") << int(StatusReplyRefused)
            << QByteArray();
        // Well formed and from the right station, but with another command than the one asked.
        QTest::newRow("read refused: 44 echoed as 46")
            << Request{0, QStringLiteral("X"), 0, 1, {}, 1, 1} << framed("014401X000044") << plc_frame("014601")
            << int(StatusReplyRefused) << QByteArray();
        QTest::newRow("write refused by error code")
            << Request{1, QStringLiteral("Y"), 5, 1, QByteArray::fromHex("01"), 1, 1} << framed("01423Y00051A")
            << plc_frame("01421") << int(StatusReplyRefused) << QByteArray::fromHex("01");
        // The reply is 25 bytes long. Keeping 24 and adding an X leaves the length right and
        // replaces just the 0x03, so the status is a refusal and not a timeout.
        QTest::newRow("read refused: its end character damaged")
            << read_r100 << read_r100_frame << read_r100_reply.left(24) + 'X' << int(StatusReplyRefused) << QByteArray();
        // With 20 of the 25 bytes the reply never becomes complete, so the exchange waits out its
        // budget.
        QTest::newRow("read answered too short")
            << read_r100 << read_r100_frame << read_r100_reply.left(20) << int(StatusReplyTimeout) << QByteArray();
        // clang-format on
    }
    void each_command()
    {
        QFETCH(Request, request);
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);

        // The settings are retry count, reply timeout in ms and send delay. The row that has to
        // time out gets 60 ms to stay quick; the others get far more than they need.
        TcpDriver link(always_answer(reply), LinkSettings{0, status == StatusReplyTimeout ? 60 : 5000, 0});
        QVERIFY(link.connected);
        const Answer got = send(link, request);
        QCOMPARE(got.unit_name, unit);
        QCOMPARE(got.link_name, QStringLiteral("line-1"));
        QCOMPARE(got.status, status);
        QCOMPARE(got.ba, answer);
        // Compares the whole list, so a second frame would fail the row as surely as a wrong one.
        QCOMPARE(link.sent_frames(), QList<QByteArray>{frame});
        // State 0 is idle: the link must be free again after a refusal or a timeout too, or the
        // next request would be turned away.
        QCOMPARE(link.driver->link_state, 0);
    }

    // The station is two hexadecimal digits in upper case, so 31 goes out as 1F. The second reply
    // says 1f with a sum check that fits its own text, which shows that the station is compared by
    // character and not by value.
    void station_field()
    {
        TcpDriver link(always_answer(plc_frame("1F460000100020003FFFF")), LinkSettings{});
        QVERIFY(link.connected);
        QCOMPARE(send(link, read_r100, 31).status, 0);
        QCOMPARE(link.sent_frames(), QList<QByteArray>{plc_frame("1F4604R00100")});
        link.peer->set_script(always_answer(plc_frame("1f460000100020003FFFF")));
        QCOMPARE(send(link, read_r100, 31).status, int(StatusReplyRefused));
    }

    // `frames` is the number of attempts expected: one plus the retry count when no attempt
    // succeeds, fewer when a good answer ends the request early. An empty reply list means a
    // silent PLC, since frames past the list get no answer.
    void attempts_data()
    {
        // clang-format off
        QTest::addColumn<Request>("request");
        QTest::addColumn<int>("retry_count");
        QTest::addColumn<QList<QByteArray>>("replies");  // one per frame; null: no answer
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("status");

        const QByteArray none;
        const QByteArray refused = plc_frame("01461000100020003FFFF");
        // The right sum check for this text is 5B.
        const QByteArray bad_sum = framed("01460000100020003FFFF00");
        QTest::newRow("read, retry 0, silent") << read_r100 << 0 << QList<QByteArray>{} << 1 << int(StatusReplyTimeout);
        QTest::newRow("read, retry 2, silent") << read_r100 << 2 << QList<QByteArray>{} << 3 << int(StatusReplyTimeout);
        QTest::newRow("write, retry 2, silent") << write_d10 << 2 << QList<QByteArray>{} << 3 << int(StatusReplyTimeout);
        // A negative retry count makes one exchange, like 0: never an answer without one.
        QTest::newRow("read, retry -1") << read_r100 << -1 << QList<QByteArray>{read_r100_reply} << 1 << 0;
        QTest::newRow("write, retry -3") << write_d10 << -3 << QList<QByteArray>{write_reply_47} << 1 << 0;
        QTest::newRow("write, retry -1, silent")
            << write_d10 << -1 << QList<QByteArray>{} << 1 << int(StatusReplyTimeout);
        QTest::newRow("read, retry 0, answered") << read_r100 << 0 << QList<QByteArray>{read_r100_reply} << 1 << 0;
        // Retry 3 allows four attempts; the good answer to the second ends the request, so two
        // frames are expected.
        QTest::newRow("read, retry 3, second answer good")
            << read_r100 << 3 << QList<QByteArray>{none, read_r100_reply} << 2 << 0;
        QTest::newRow("read, error code then good")
            << read_r100 << 1 << QList<QByteArray>{refused, read_r100_reply} << 2 << 0;
        QTest::newRow("read, sum check then good")
            << read_r100 << 1 << QList<QByteArray>{bad_sum, read_r100_reply} << 2 << 0;
        QTest::newRow("read, refused every time")
            << read_r100 << 2 << QList<QByteArray>{refused, bad_sum, refused} << 3 << int(StatusReplyRefused);
        // The last attempt decides the status: the refusal of the first gives way to the timeout
        // of the second.
        QTest::newRow("read, refused then silent")
            << read_r100 << 1 << QList<QByteArray>{refused} << 2 << int(StatusReplyTimeout);
        QTest::newRow("write, error code then good")
            << write_d10 << 1 << QList<QByteArray>{plc_frame("01471"), write_reply_47} << 2 << 0;
        QTest::newRow("write, timeout then good")
            << write_d10 << 1 << QList<QByteArray>{none, write_reply_47} << 2 << 0;
        // clang-format on
    }
    void attempts()
    {
        QFETCH(Request, request);
        QFETCH(int, retry_count);
        QFETCH(QList<QByteArray>, replies);
        QFETCH(int, frames);
        QFETCH(int, status);

        // Silent attempts are kept short; one that must see its answer gets a
        // budget no loaded machine comes near.
        bool answered = false;
        for (const QByteArray &reply : replies)
            answered = answered || !reply.isNull();
        TcpDriver link(answers_in_turn(replies), LinkSettings{retry_count, answered ? 1000 : 60, 0});
        QVERIFY(link.connected);
        const Answer got = send(link, request);
        QCOMPARE(got.status, status);
        // Every attempt sends the same frame: a write sends the host's data each time.
        const QByteArray frame = request.op == 0 ? read_r100_frame : write_d10_frame;
        // Goes through QVector because QList in Qt 5 has no constructor that fills it with n equal
        // values.
        QCOMPARE(link.sent_frames(), QVector<QByteArray>(frames, frame).toList());
        // A write answers with the host's own bytes whatever its status, a read with data only
        // when it succeeded.
        if (request.op == 1)
            QCOMPARE(got.ba, request.ba);
        else
            QCOMPARE(got.ba, status == 0 && frames > 0 ? read_r100_data : QByteArray());
    }

    // Requests that cannot be put into a frame must be answered without touching the link. The
    // peer would answer and three retries are allowed, so an empty frame list shows that neither
    // was used.
    void codec_refusal_is_answered_at_once()
    {
        TcpDriver link(always_answer(read_r100_reply), LinkSettings{3, 60, 0});
        QVERIFY(link.connected);
        // No item: a register read of 1 byte.
        const Answer read = link.read(unit, 1, QStringLiteral("R"), 100, 1, 16, 1);
        QCOMPARE(read.status, int(StatusRequestNotFramed));
        QVERIFY(read.ba.isEmpty());
        // Write data shorter than its items.
        const QByteArray two = QByteArray::fromHex("3412");
        // Two 16-bit items need four bytes, and the data holds two.
        const Answer write = link.write(unit, 1, QStringLiteral("D"), 10, two, 4, 16, 2);
        QCOMPARE(write.status, int(StatusRequestNotFramed));
        QCOMPARE(write.ba, two);
        // Station outside its field.
        QCOMPARE(send(link, read_r100, 256).status, int(StatusRequestNotFramed));
        QCOMPARE(link.sent_frames(), QList<QByteArray>());
        // One answer for each of the three refused requests, so retries add none.
        QCOMPARE(link.log->count(), 3);
    }

    // At 4 ms a byte the 25 bytes take about 100 ms, so the driver has to gather the reply over
    // several waits and must not judge a part of it.
    void reply_split_byte_by_byte()
    {
        TcpDriver link([](const QByteArray &, int) { return byte_by_byte(read_r100_reply, 4); },
                       LinkSettings{0, 10000, 0});
        QVERIFY(link.connected);
        const Answer got = send(link, read_r100);
        QCOMPARE(got.status, 0);
        QCOMPARE(got.ba, read_r100_data);
    }

    // The 150 ms of silence before the reply must not end the wait while budget is left.
    void reply_late_but_within_budget()
    {
        TcpDriver link(
            [](const QByteArray &, int) {
                return Reply{Chunk{150, read_r100_reply}};
            },
            LinkSettings{0, 10000, 0});
        QVERIFY(link.connected);
        QCOMPARE(send(link, read_r100).ba, read_r100_data);
    }

    void reply_after_the_budget_is_dropped_by_the_next_exchange()
    {
        // The first reply comes too late; it lies on the link when the second
        // request goes out and must not be taken for the second reply.
        const QByteArray other = plc_frame("014600009000800070006");
        // The script captures `other` by reference and runs on the peer's thread, so `other` is
        // declared first and outlives the link.
        TcpDriver link(
            [&](const QByteArray &, int index) {
                return index == 0 ? Reply{Chunk{300, read_r100_reply}} : Reply{Chunk{0, other}};
            },
            LinkSettings{0, 30, 0});
        QVERIFY(link.connected);
        QCOMPARE(send(link, read_r100).status, int(StatusReplyTimeout));
        // The late reply must already be in the kernel when the second request starts; otherwise
        // it could arrive during that exchange and the test would check something else.
        QVERIFY(wait_unread_in_kernel(link.socket.socketDescriptor(), read_r100_reply.size()));
        // The second exchange is about which reply is taken, so it gets a budget that cannot run
        // out in normal use.
        link.driver->reply_timeout_ms = 10000;
        const Answer second = send(link, read_r100);
        QCOMPARE(second.status, 0);
        // The values 9, 8, 7, 6 differ from those of the late reply, so a mix-up would show in the
        // data.
        QCOMPARE(second.ba, QByteArray::fromHex("0900080007000600"));
    }

    void stale_bytes_before_a_request_are_dropped()
    {
        TcpDriver link(always_answer(read_r100_reply), LinkSettings{});
        QVERIFY(link.connected);
        QVERIFY(link.peer->sync(&link.socket));  // the peer has accepted the connection
        // A complete reply with a fitting sum check, followed by bytes outside a frame: neither a
        // check of the sum nor a search for 0x02 alone would tell that it is old.
        const QByteArray stale = plc_frame("01460FFFFFFFFFFFFFFFF") + "garbage";
        link.peer->push(stale);
        QVERIFY(wait_unread_in_kernel(link.socket.socketDescriptor(), stale.size()));
        const Answer got = send(link, read_r100);
        QCOMPARE(got.status, 0);
        QCOMPARE(got.ba, read_r100_data);
    }

    // Bytes the PLC sent before the frame went out are never the answer: not
    // when they lie in the kernel before the request, nor when they come
    // after the frame was handed to the socket but before the socket sent it.
    // They are a whole reply to the same registers, with other values.
    void stale_bytes_are_never_the_answer_data()
    {
        QTest::addColumn<bool>("before_request");
        QTest::newRow("in the kernel before the request") << true;
        QTest::newRow("after the frame was written, before it was sent") << false;
    }

    void stale_bytes_are_never_the_answer()
    {
        QFETCH(bool, before_request);
        TcpDriver link(always_answer(read_r100_reply), LinkSettings{});
        QVERIFY(link.connected);
        QVERIFY(link.peer->sync(&link.socket));
        const QByteArray stale = plc_frame("01460FFFFEEEEDDDDCCCC");
        bool in_kernel = false;
        // Returns once the bytes are in the kernel, so they are there ahead of the reply in both
        // rows.
        const auto push_stale = [&] {
            link.peer->push(stale);
            in_kernel = wait_unread_in_kernel(link.socket.socketDescriptor(), stale.size());
        };
        if (before_request)
            push_stale();
        else
            link.socket.on_write = [&](const QByteArray &) {
                // Pushes once, even if the hook is called again for a later write.
                if (!in_kernel)
                    push_stale();
            };
        const Answer got = send(link, read_r100);
        // Without this the test could pass although the stale bytes had never arrived.
        QVERIFY(in_kernel);
        QCOMPARE(got.status, 0);
        QCOMPARE(got.ba, read_r100_data);
        QCOMPARE(link.driver->property("shifts_suspected").toInt(), 1);  // a whole reply came when none was owed
    }

    void extra_bytes()
    {
        // Bytes in the same write as the reply go to the decoder, which ignores
        // what follows the sum check; bytes that come later stay on the link
        // until the next exchange drops them.
        TcpDriver link(
            [](const QByteArray &, int) {
                return Reply{Chunk{0, read_r100_reply + "tail"}, Chunk{100, QByteArrayLiteral("\x02late")}};
            },
            LinkSettings{});
        QVERIFY(link.connected);
        QCOMPARE(send(link, read_r100).ba, read_r100_data);
        // These five bytes are the late chunk, an opened frame without an end. Waiting for them
        // makes the second exchange start with them on the link, where they would otherwise come
        // ahead of its reply.
        QVERIFY(wait_unread_in_kernel(link.socket.socketDescriptor(), 5));
        const Answer second = send(link, read_r100);
        QCOMPARE(second.status, 0);
        QCOMPARE(second.ba, read_r100_data);
    }

    // With a send delay of 20 the write must still succeed at the first attempt: a retry is
    // allowed, but a single frame is expected.
    void send_delay_is_kept()
    {
        TcpDriver link(always_answer(write_reply_47), LinkSettings{1, 5000, 20});
        QVERIFY(link.connected);
        QCOMPARE(send(link, write_d10).status, 0);
        QCOMPARE(link.sent_frames(), QList<QByteArray>{write_d10_frame});
    }

    // A host that looks at the driver from the link's signals sees its link
    // state move with the exchange: sending while the frame is written,
    // awaiting its reply while input comes, idle again once answered. The
    // time-out flag of the exchange before is cleared only once the reply
    // is polled for.
    void link_state_moves_with_the_exchange()
    {
        TcpDriver link(always_answer(read_r100_reply), LinkSettings{});
        QVERIFY(link.connected);
        // Set by hand to stand for an exchange that timed out before, so that the moment it is
        // cleared can be seen.
        link.driver->timed_out = true;
        QList<int> state_at_write;
        QList<bool> timed_out_at_write;
        QList<int> state_at_input;
        link.socket.on_write = [&](const QByteArray &) {
            state_at_write << link.driver->link_state;
            timed_out_at_write << link.driver->timed_out;
        };
        // readyRead may come more than once if the reply arrives in pieces, so the checks below
        // want at least one entry and the same state in each instead of a fixed count.
        QObject::connect(&link.socket, &QIODevice::readyRead, [&] { state_at_input << link.driver->link_state; });
        QCOMPARE(send(link, read_r100).ba, read_r100_data);
        // State 1 is sending, and one entry means that the frame was written once.
        QCOMPARE(state_at_write, QList<int>{1});
        QCOMPARE(timed_out_at_write, QList<bool>{true});
        QVERIFY(!state_at_input.isEmpty());
        for (int state : state_at_input)
            QCOMPARE(state, 2);
        QCOMPARE(link.driver->link_state, 0);
        QCOMPARE(link.driver->timed_out, false);
    }

    // With the state set to sending from outside, each attempt must be refused before it writes.
    void busy_link_refuses_every_attempt()
    {
        TcpDriver link(always_answer(read_r100_reply), LinkSettings{1, 60, 0});
        QVERIFY(link.connected);
        link.driver->link_state = 1;
        // Two attempts for each of three requests, one message per attempt. Qt Test fails a test
        // whose expected messages do not come, so this counts the attempts as well as keeping the
        // log quiet.
        for (int i = 0; i < 2 * 3; ++i)
            QTest::ignoreMessage(QtDebugMsg, "enter default case \n");
        const Answer read = send(link, read_r100);
        QCOMPARE(read.status, int(StatusLinkBusy));
        QVERIFY(read.ba.isEmpty());
        const Answer write = send(link, write_d10);
        QCOMPARE(write.status, int(StatusLinkBusy));
        QCOMPARE(write.ba, write_d10.ba);
        const Answer mixed = link.mixed(unit, 1, {group(QStringLiteral("R"), 100, 2)});
        QCOMPARE(mixed.status, int(StatusLinkBusy));
        QVERIFY(mixed.ba.isEmpty());
        QCOMPARE(link.sent_frames(), QList<QByteArray>());
        // The refused requests must leave the state as they found it, since the exchange it stands
        // for is not theirs to end.
        QCOMPARE(link.driver->link_state, 1);
    }

    // In state 2 the driver takes a frame to be out already: it skips the write and goes straight
    // to reading. The reply is put on the link beforehand and the PLC stays silent, so success can
    // only come from the bytes already there.
    void awaiting_reply_takes_what_the_link_holds()
    {
        TcpDriver link(silent_plc(), LinkSettings{0, 5000, 0});
        QVERIFY(link.connected);
        QVERIFY(link.peer->sync(&link.socket));
        link.peer->push(write_reply_47);
        QVERIFY(wait_unread_in_kernel(link.socket.socketDescriptor(), write_reply_47.size()));
        link.driver->link_state = 2;
        const Answer got = send(link, write_d10);
        QVERIFY(got.status != StatusReplyTimeout && got.status != StatusLinkBusy);
        // Judged against the write's own composed request, which it answers.
        QCOMPARE(got.status, 0);
        // Nothing written; what the link held was taken for the reply.
        QCOMPARE(link.sent_frames(), QList<QByteArray>());
        // Takes in what may still lie in the kernel, because bytesAvailable() does not count it; a
        // leftover would otherwise go unseen.
        link.socket.waitForReadyRead(0);
        QCOMPARE(link.socket.bytesAvailable(), 0);
        QCOMPARE(link.driver->link_state, 0);
    }

    void answer_is_emitted_under_the_driver_mutex()
    {
        // A directly connected answer handler runs while the driver still holds
        // its mutex: a new request from there would deadlock.
        TcpDriver link(always_answer(read_r100_reply), LinkSettings{});
        QVERIFY(link.connected);
        QList<bool> held;
        QObject::connect(
            link.driver.get(), &KreltAscii::SigResponse, link.driver.get(),
            [&](QString, QString, QByteArray, int) {
                // tryLock() and not lock(): called on the thread that holds the mutex, lock()
                // would hang, while a failed try simply says that it is held. A try that succeeds
                // is undone at once.
                const bool free = link.driver->driver_mutex.tryLock();
                if (free)
                    link.driver->driver_mutex.unlock();
                held << !free;
            },
            Qt::DirectConnection);
        QCOMPARE(send(link, read_r100).status, 0);
        link.mixed(unit, 1, {group(QStringLiteral("R"), 100, 1)});  // refused or not, it is answered
        // Two entries, one for the read and one for the mixed request, so both ways of answering
        // are covered.
        QCOMPARE(held, (QList<bool>{true, true}));
        // The mutex must be free again once the requests have returned.
        QVERIFY(link.driver->driver_mutex.tryLock());
        link.driver->driver_mutex.unlock();
    }

    void answers_are_one_per_request_in_order()
    {
        TcpDriver link(
            [](const QByteArray &frame, int) {
                // Characters 3 and 4 of a frame are the command, after 0x02 and the two station
                // digits. Even rounds send the read with 46, odd ones the write with 47.
                return Reply{Chunk{0, frame.mid(3, 2) == "46" ? read_r100_reply : write_reply_47}};
            },
            LinkSettings{});
        QVERIFY(link.connected);
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(send(link, i % 2 ? write_d10 : read_r100).status, 0);
        }
        // Twenty answers for twenty requests: a doubled or missing answer changes the count even
        // when each status is good.
        QCOMPARE(link.log->count(), 20);
        QCOMPARE(link.sent_frames().size(), 20);
    }

    void answers_keep_their_values_data()
    {
        QTest::addColumn<bool>("host_keeps");
        QTest::newRow("the host keeps every answer") << true;
        QTest::newRow("the host keeps none") << false;
    }

    // Reads in a row, answered with other values, a refusal and a shorter
    // answer: each sends its own frame, each answer carries its own data, a
    // kept answer keeps it, and a failed read carries none.
    void answers_keep_their_values()
    {
        QFETCH(bool, host_keeps);
        const Request read_r100_one{0, QStringLiteral("R"), 100, 2, {}, 16, 1};
        // clang-format off
        const QList<std::pair<Request, QByteArray>> exchanges{
            {read_r100, read_r100_reply},
            {read_r100, plc_frame("014601234ABCD5A5A0F0F")},
            {read_r100, plc_frame("01461")},
            {read_r100_one, plc_frame("014600042")},
            {read_r100, read_r100_reply},
        };
        // Written as status, colon, data in hex. The second reply, 1234 ABCD 5A5A 0F0F, becomes
        // 3412cdab5a5a0f0f; the refused read has nothing after its colon.
        const QList<QByteArray> answers{
            "0:010002000300ffff",
            "0:3412cdab5a5a0f0f",
            QByteArray::number(int(StatusReplyRefused)) + ':',
            "0:4200",
            "0:010002000300ffff",
        };
        // clang-format on
        QList<QByteArray> replies;
        for (const auto &exchange : exchanges)
            replies << exchange.second;
        TcpDriver link(answers_in_turn(replies), LinkSettings{0, 5000, 0});
        QVERIFY(link.connected);
        link.log.reset();  // only the answers this test keeps are held
        QList<QByteArray> seen;
        QList<QByteArray> kept;
        QObject::connect(link.driver.get(), &KreltAscii::SigResponse,
                         [&](const QString &, const QString &, const QByteArray &ba, int status) {
                             // Turned into text inside the handler, so `seen` holds the values as
                             // they were when the answer was emitted.
                             seen << QByteArray::number(status) + ':' + ba.toHex();
                             // A copied QByteArray shares its bytes until one side changes them.
                             // Keeping the copy therefore tests that later answers leave it alone,
                             // and the other row runs the same exchanges without that extra
                             // reference.
                             if (host_keeps)
                                 kept << ba;
                         });
        for (const auto &exchange : exchanges) {
            const Request &r = exchange.first;
            // Emits the request signal directly, since this test gathers the answers in its own
            // handler.
            emit link.driver->SigGetValuesByteArray(unit, QStringLiteral("line-1"), 1, r.type, r.addr, r.len,
                                                    r.data_bits, r.type_count);
        }
        QCOMPARE(seen, answers);
        const QByteArray read_r100_one_frame = plc_frame("014601R00100");
        QCOMPARE(link.sent_frames(), (QList<QByteArray>{read_r100_frame, read_r100_frame, read_r100_frame,
                                                        read_r100_one_frame, read_r100_frame}));
        // Read out after the last exchange: a buffer overwritten by a later answer would show
        // here, though `seen` was right.
        if (host_keeps) {
            QStringList kept_hex;
            for (const QByteArray &ba : kept)
                kept_hex << QString::fromLatin1(ba.toHex());
            QCOMPARE(kept_hex, (QStringList{"010002000300ffff", "3412cdab5a5a0f0f", "", "4200", "010002000300ffff"}));
        }
    }

    // The host names the descriptor that ends a request in a dynamic
    // property, and may change or remove it between requests.
    void stop_descriptor_is_followed_as_the_host_sets_it()
    {
        // The byte written below is never read, so the descriptor stays readable for the rest of
        // the test.
        int stop[2];
        QCOMPARE(pipe(stop), 0);
        QCOMPARE(write(stop[1], "x", 1), qint64(1));  // readable from now on
        // The second frame is answered after a while; the others never.
        TcpDriver link(
            [](const QByteArray &, int index) {
                return index == 1 ? Reply{Chunk{100, read_r100_reply}} : Reply{};
            },
            LinkSettings{3, 1000, 0});
        QVERIFY(link.connected);

        link.driver->setProperty("stop_descriptor", stop[0]);
        // The stop ends the wait with the timeout status, although the budget is 1000 ms and no
        // reply was refused.
        QCOMPARE(send(link, read_r100).status, int(StatusReplyTimeout));
        QCOMPARE(link.sent_frames().size(), 1);  // no retry after the stop

        // Setting an invalid QVariant removes a dynamic property. The next request must then run
        // as if no descriptor had been named and wait the 100 ms for its reply, although the pipe
        // is still readable.
        link.driver->setProperty("stop_descriptor", QVariant());
        const Answer answered = send(link, read_r100);
        QCOMPARE(answered.status, 0);
        QCOMPARE(answered.ba, read_r100_data);

        // The same descriptor given as text must stop the request just as the integer did.
        link.driver->setProperty("stop_descriptor", QString::number(stop[0]));
        QCOMPARE(send(link, read_r100).status, int(StatusReplyTimeout));
        // One frame for each of the three requests; the retries allowed by the settings were not
        // used.
        QCOMPARE(link.sent_frames().size(), 3);
        // Closed after the last request, because the property still names this descriptor.
        close(stop[0]);
        close(stop[1]);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TcpExchangeTest)
#include "tcp_exchange_test.moc"
