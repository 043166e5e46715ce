// SPDX-License-Identifier: Apache-2.0
// Mixed reads over a loopback TCP link to a scripted PLC: one frame per
// attempt whatever the number of groups, the answer, the refusals and retries.
#include "framework/status.h"
#include "tests/link/support/driver_fixture.h"
#include "tests/support_common/frames.h"

#include <QtTest>

using krelt::test::framed;
using krelt::test::plc_frame;
using namespace krelt;

using Groups = QList<DataElementGroup>;


namespace {

// Handed in with each request; example_of_three_groups() expects it back unchanged in the answer's
// unit_name.
const QString unit = QStringLiteral("{Boiler}");

// Station 1, groups ("R", 100, 2), ("X", 3, 5), ("DRC", 200, 1).
const Groups three_groups{group(QStringLiteral("R"), 100, 2), group(QStringLiteral("X"), 3, 5),
                          group(QStringLiteral("DRC"), 200, 1)};
// After station 01 and command 15 come the group count 03 and one seven-character element per
// group: word count, area character, four hex digits of address. R 100 gives 02>0064, X 3 gives
// 0100000, and DRC 200 gives 01|0000 because DRC addresses count from 200. The last two digits,
// 84, are the sum.
const QByteArray three_frame = framed("01150302>0064010000001|000084");
// Station and command are echoed, then comes error code 0, then the data of the groups in request
// order with no separators: two words for R, one for X, eight digits for DRC, and the sum.
const QByteArray three_reply = framed("0115"
                                      "0"
                                      "1234ABCD"
                                      "00A8"
                                      "0009ABCD"
                                      "79");
// Registers come out low byte first, so 1234 becomes 34 12 and 0009ABCD becomes CD AB 09 00. Bits
// take one byte each: 00A8 has bits 3, 5 and 7 set, so X3 to X7 read 01 00 01 00 01.
const QByteArray three_data = QByteArray::fromHex("3412CDAB0100010001CDAB0900");

// Gives a reply another error code but keeps it well formed, so a test reaches the error code
// check rather than failing on the sum.
QByteArray with_error_code(QByteArray reply, char code)
{
    // Index 5 follows the start character, two station digits and two command digits. The old sum
    // no longer fits after this change, so mid() drops the start character, the two sum digits and
    // the end character, and plc_frame() builds them anew.
    reply[5] = code;
    return plc_frame(reply.mid(1, reply.size() - 4));
}

}  // namespace

class MixedReadTest : public QObject
{
    Q_OBJECT

private slots:
    void example_of_three_groups()
    {
        // 31 is the start and end characters, 4 header digits, 2 for the group count, three
        // elements of 7, and 2 for the sum.
        QCOMPARE(three_frame.size(), 31);
        QCOMPARE(three_reply.size(), 29);
        TcpDriver link(always_answer(three_reply), LinkSettings{});
        QVERIFY(link.connected);
        const Answer got = link.mixed(unit, 1, three_groups);
        QCOMPARE(got.unit_name, unit);
        QCOMPARE(got.link_name, QStringLiteral("line-1"));
        QCOMPARE(got.status, 0);
        QCOMPARE(got.ba, three_data);
        QCOMPARE(link.sent_frames(), QList<QByteArray>{three_frame});
        // The link must be back at state 0, since an exchange begun in state 1 is refused as busy.
        QCOMPARE(link.driver->link_state, 0);
    }

    void reply_split_byte_by_byte()
    {
        TcpDriver link([](const QByteArray &, int) { return byte_by_byte(three_reply, 3); }, LinkSettings{0, 10000, 0});
        QVERIFY(link.connected);
        QCOMPARE(link.mixed(unit, 1, three_groups).ba, three_data);
    }

    // Each row pairs the elements expected in the request with a reply and its decoded bytes. Bit
    // areas are read as whole words, and their address is the word's first bit divided by 8.
    void register_kinds_data()
    {
        // clang-format off
        QTest::addColumn<Groups>("groups");
        QTest::addColumn<QByteArray>("elements");  // after the element count
        QTest::addColumn<QByteArray>("reply_data");
        QTest::addColumn<QByteArray>("answer");

        // X20 to X39 lie in the words starting at bits 16 and 32, so two words are asked for from
        // address 16 / 8 = 2. Decoding skips the first four bits of F0F1, and the twentieth bit
        // wanted is bit 7 of 000F.
        QTest::newRow("bits X from 20") << Groups{group("X", 20, 20)} << QByteArray("0200002")
                                       << QByteArray("F0F1000F")
                                       << QByteArray::fromHex("0101010100000000010101010101010100000000");
        // M31 is bit 15 of the word starting at 16, so the address is 2 and 8000 yields a single
        // 01. Each group starts on a new word of the reply, even when it needs one or two bits.
        QTest::newRow("bits Y, S, M") << Groups{group("Y", 0, 2), group("S", 17, 1), group("M", 31, 1)}
                                     << QByteArray("011000001200020130002") << QByteArray("000300028000")
                                     << QByteArray::fromHex("01010101");
        QTest::newRow("bits T, C") << Groups{group("T", 1, 3), group("C", 0, 1)} << QByteArray("01800000190000")
                                  << QByteArray("000E0001") << QByteArray::fromHex("01010101");
        // Word areas give bit numbers too: WX 32 becomes address 4 and WC 48 becomes 6. The words
        // differ from one another, so an answer with groups out of order would fail.
        QTest::newRow("words WX to WC")
            << Groups{group("WX", 32, 2), group("WY", 0, 1), group("WS", 16, 1), group("WM", 0, 1),
                      group("WT", 0, 1), group("WC", 48, 1)}
            << QByteArray("020000401100000120002013000001800000190006")
            << QByteArray("1111222233334444555566667777")
            << QByteArray::fromHex("1111222233334444555566667777");
        QTest::newRow("registers RT, RC, D, R, F")
            << Groups{group("RT", 5, 1), group("RC", 6, 1), group("D", 7, 1), group("R", 8, 1), group("F", 9, 1)}
            << QByteArray("01;000501<000601=000701>000801?0009") << QByteArray("0102030405060708090A")
            << QByteArray::fromHex("02010403060508070A09");
        // Address 201 is sent as 0001. Each DRC value takes eight digits and is reversed over all
        // four bytes, not word by word.
        QTest::newRow("DRC") << Groups{group("DRC", 201, 2)} << QByteArray("02|0001")
                            << QByteArray("1234567880000000") << QByteArray::fromHex("7856341200000080");
        // clang-format on
    }
    void register_kinds()
    {
        QFETCH(Groups, groups);
        QFETCH(QByteArray, elements);
        QFETCH(QByteArray, reply_data);
        QFETCH(QByteArray, answer);

        // The group count goes out as two uppercase hex digits, so six groups give 06.
        const QByteArray count = QByteArray::number(groups.size(), 16).toUpper().rightJustified(2, '0');
        TcpDriver link(always_answer(plc_frame("01150" + reply_data)), LinkSettings{});
        QVERIFY(link.connected);
        const Answer got = link.mixed(unit, 1, groups);
        QCOMPARE(got.status, 0);
        QCOMPARE(got.ba, answer);
        QCOMPARE(link.sent_frames(), QList<QByteArray>{plc_frame("0115" + count + elements)});
    }

    void attempts_data()
    {
        // clang-format off
        QTest::addColumn<Groups>("groups");
        QTest::addColumn<int>("retry_count");
        QTest::addColumn<QList<QByteArray>>("replies");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("status");

        const QByteArray error4 = with_error_code(three_reply, '4');
        QTest::newRow("retry 0, silent") << three_groups << 0 << QList<QByteArray>{} << 1 << int(StatusReplyTimeout);
        // The retry count excludes the first attempt, so 2 retries make three frames. A negative
        // count still sends one.
        QTest::newRow("retry 2, silent") << three_groups << 2 << QList<QByteArray>{} << 3 << int(StatusReplyTimeout);
        QTest::newRow("retry -1") << three_groups << -1 << QList<QByteArray>{three_reply} << 1 << 0;
        QTest::newRow("retry -1, silent") << three_groups << -1 << QList<QByteArray>{} << 1 << int(StatusReplyTimeout);
        // An error code from the PLC uses up an attempt just as silence does, and the last attempt
        // decides the status.
        QTest::newRow("error code 4 twice")
            << three_groups << 1 << QList<QByteArray>{error4, error4} << 2 << int(StatusMixedPlcErrorBase + 4);
        // A lowercase hex digit is accepted as an error code and counts as 0xE; G is no hex digit
        // and gets the unknown status.
        QTest::newRow("error code e") << three_groups << 0 << QList<QByteArray>{with_error_code(three_reply, 'e')}
                                      << 1 << int(StatusMixedPlcErrorBase + 0xE);
        QTest::newRow("error code G") << three_groups << 0 << QList<QByteArray>{with_error_code(three_reply, 'G')}
                                      << 1 << int(StatusMixedPlcErrorUnknown);
        QTest::newRow("error code 4, then good")
            << three_groups << 1 << QList<QByteArray>{error4, three_reply} << 2 << 0;
        // The error code is judged before the length, so a reply with no data still reports error
        // 4.
        QTest::newRow("short reply with error code 4")
            << three_groups << 0 << QList<QByteArray>{plc_frame("01154")} << 1 << int(StatusMixedPlcErrorBase + 4);
        // left(26) keeps everything before the sum, whose correct value is 79.
        QTest::newRow("wrong sum check")
            << three_groups << 0 << QList<QByteArray>{three_reply.left(26) + "a8\x03"} << 1
            << int(StatusMixedReplyChecksum);
        QTest::newRow("sum check, then good")
            << three_groups << 1 << QList<QByteArray>{three_reply.left(26) + "00\x03", three_reply} << 2 << 0;
        // The reply is taken up to its end character: noise after it is no part of it.
        QTest::newRow("extra bytes after the reply")
            << three_groups << 0 << QList<QByteArray>{three_reply + "xyz"} << 1 << 0;
        QTest::newRow("another station")
            << three_groups << 0 << QList<QByteArray>{plc_frame("02150" "1234ABCD00A80009ABCD")} << 1
            << int(StatusMixedReplyMismatch);
        // With no groups the request still goes out, with count 00. The reply carries error code
        // 0, so its length is judged next, and that failure is retried as well.
        QTest::newRow("empty list, 9-byte reply")
            << Groups{} << 1 << QList<QByteArray>{plc_frame("01150"), plc_frame("01150")} << 2
            << int(StatusMixedReplyTooShort);
        // clang-format on
    }
    void attempts()
    {
        QFETCH(Groups, groups);
        QFETCH(int, retry_count);
        QFETCH(QList<QByteArray>, replies);
        QFETCH(int, frames);
        QFETCH(int, status);

        // Rows with no replies have to wait out the timeout on each attempt, so they get a short
        // one; the others get ample time for the scripted answer.
        TcpDriver link(answers_in_turn(replies), LinkSettings{retry_count, replies.isEmpty() ? 60 : 1000, 0});
        QVERIFY(link.connected);
        const Answer got = link.mixed(unit, 1, groups);
        QCOMPARE(got.status, status);
        // A failed read must hand back no bytes, even when the refused reply carried some.
        QCOMPARE(got.ba, status == 0 && frames > 0 ? three_data : QByteArray());
        const QByteArray frame = groups.isEmpty() ? framed("01150029") : three_frame;
        QCOMPARE(link.sent_frames(), QVector<QByteArray>(frames, frame).toList());
    }

    // A count of -1 cannot be framed. Nothing may reach the PLC although two retries are allowed
    // and a good reply stands ready.
    void group_the_codec_refuses()
    {
        TcpDriver link(always_answer(three_reply), LinkSettings{2, 60, 0});
        QVERIFY(link.connected);
        const Answer got = link.mixed(unit, 1, {group(QStringLiteral("R"), 100, -1)});
        QCOMPARE(got.status, int(StatusRequestNotFramed));
        QVERIFY(got.ba.isEmpty());
        QCOMPARE(link.sent_frames(), QList<QByteArray>());
    }

    // Without a link each request still gets one answer. The read reports status 0 with empty
    // data, so status 0 alone does not prove that values were read.
    void offline_driver_answers_with_no_data()
    {
        // clang-format off
        KreltAscii driver(QStringLiteral("offline"), nullptr, nullptr);
        AnswerLog log(&driver);
        emit driver.SigSetValuesByteArray(unit, QStringLiteral("none"), 1, QStringLiteral("R"), 100,
                                          QByteArray::fromHex("3412"), 2, 16, 1);
        emit driver.SigGetValuesByteArrayMix(unit, QStringLiteral("none"), 1, {group(QStringLiteral("R"), 100, 1)});
        QCOMPARE(log.count(), 2);
        QCOMPARE(log.answers().at(1).status, 0);
        QVERIFY(log.answers().at(1).ba.isEmpty());
        // clang-format on
    }
};

QTEST_GUILESS_MAIN(MixedReadTest)
#include "mixed_read_test.moc"
