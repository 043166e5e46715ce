// SPDX-License-Identifier: Apache-2.0
// Mixed read (command "15"): type codes, request frames and expected reply
// lengths, reply checks in their order, and the answer bytes of every group.
#include "framework/status.h"
#include "protocol/mixed_codec.h"
#include "protocol/register_model.h"
#include "tests/protocol/frame_text.h"

#include <QtTest>

#include <climits>

using namespace krelt;
using frame_text::framed;
using frame_text::with_sum;

using Groups = QList<DataElementGroup>;

namespace {

// Checks the mixed read from both ends: compose_mixed_read turns groups into a request frame, and
// decode_mixed_reply turns the PLC's reply into answer bytes with the help of that composed
// request. The helpers here build groups, byte strings and requests, and one example of three
// groups with its reply runs through the framing, decoding, refusal and truncation tests. Each
// table fills columns that the test function of the same name fetches. Where a decode must fail,
// the output buffer starts with known content, which has to be left as it was.
DataElementGroup group(const char *type, int addr, int count)
{
    return DataElementGroup{QString::fromLatin1(type), addr, count};
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Takes integers so that the answers of bit groups can be written as one 0 or 1 per point, and
// appends them singly so that zeros are kept.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// One group of each kind: plain words, bits inside a word, and a type with 8 hex digits a
// register. Their data is 8 + 4 + 8 = 20 characters, which with the 9 around it gives a reply of
// 29.
const Groups example{group("R", 100, 2), group("X", 3, 5), group("DRC", 200, 1)};
// The sum is written out instead of computed: the characters from the start character to the last
// data digit add up to 0x579, and the low byte gives "79".
const QByteArray example_reply = framed("01150"
                                        "1234ABCD"
                                        "00A8"
                                        "0009ABCD"
                                        "79");

// Six bytes are the start character, two station digits, two command digits and the first digit of
// the group count. Groups that cannot be framed give an empty array.
QByteArray head_of(const Groups &groups, int station_no = 1)
{
    const std::optional<ComposedMixedRead> composed = compose_mixed_read(station_no, groups);
    return composed ? composed->frame.left(6) : QByteArray();
}

// A composed mixed read whose frame is `head` (the frame's first bytes are
// all the decoder compares), made by hand.
ComposedMixedRead sent(const QByteArray &head, const Groups &groups)
{
    // The expected reply length stays 0, so the tests that use this request must get their status
    // from the frame and the groups alone.
    return ComposedMixedRead{head, 0, groups};
}

// 300 is chosen to exceed what two hex digits can hold, and the rising addresses R0 to R299 make
// each group's place in the frame visible.
Groups many_groups()
{
    Groups groups;
    for (int k = 0; k < 300; ++k)
        groups << group("R", k, 1);
    return groups;
}

}  // namespace

class TestMixedCodec : public QObject
{
    Q_OBJECT

private slots:
    void type_codes_data();
    void type_codes();
    void frames_data();
    void frames();
    void unframeable_groups_data();
    void unframeable_groups();
    void decoded_answers_data();
    void decoded_answers();
    void refused_replies_data();
    void refused_replies();
    void reply_too_short_for_its_data();
    void every_truncation_of_the_example_is_refused();
};

void TestMixedCodec::type_codes_data()
{
    // clang-format off
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("code");
    // A code of 0 marks a type without one. Word types share the code of their bit type, as WX
    // does with X, and the lookup is case-sensitive: "x" and "drc" get 0.
    const struct { const char *type; char code; } rows[] = {
        {"X", '0'}, {"WX", '0'}, {"Y", '1'}, {"WY", '1'}, {"S", '2'}, {"WS", '2'}, {"M", '3'}, {"WM", '3'},
        {"T", '8'}, {"WT", '8'}, {"C", '9'}, {"WC", '9'}, {"RT", 0x3B}, {"RC", 0x3C}, {"D", 0x3D}, {"R", 0x3E},
        {"F", 0x3F}, {"DRC", 0x7C}, {"DWX", 0}, {"DWY", 0}, {"DWM", 0}, {"DWS", 0}, {"DWT", 0}, {"DWC", 0},
        {"DRT", 0}, {"DR", 0}, {"DF", 0}, {"DD", 0}, {"x", 0}, {"drc", 0}, {"", 0}, {"XX", 0},
    };
    // The test name carries the type in quotes so that the empty string still shows up in the
    // output.
    for (const auto &row : rows)
        QTest::addRow("'%s'", row.type) << QString::fromLatin1(row.type) << int(row.code);
    // clang-format on
}

void TestMixedCodec::type_codes()
{
    QFETCH(QString, type);
    QFETCH(int, code);
    QCOMPARE(int(mixed_type_code(type)), code);
}

void TestMixedCodec::frames_data()
{
    // clang-format off
    QTest::addColumn<int>("station_no");
    QTest::addColumn<Groups>("groups");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("reply_length");

    // After station 01, command 15 and count 03, each group is two digits of word count, the type
    // code and four hex digits of address. R100 x2 becomes "02>0064". X3 x5 asks for the one word
    // at 0. DRC addresses count from 200, so DRC200 is written as 0000.
    QTest::newRow("R, X and DRC groups") << 1 << example << framed("011503" "02>0064" "010" "0000" "01|0000" "84") << 29;
    QTest::newRow("empty list") << 1 << Groups() << framed("011500" "29") << 9;
    // X20 is bit 4 of the second word. 4 + 20 bits reach into two words, hence count 02, and the
    // word is addressed in bytes, hence 0002.
    QTest::newRow("X 20 x20") << 1 << Groups{group("X", 20, 20)} << with_sum("011501" "020" "0002") << 17;
    // WX32 starts at word 32 / 16 = 2, which is byte address 4, and its count is already in words.
    QTest::newRow("WX 32 x2") << 1 << Groups{group("WX", 32, 2)} << with_sum("011501" "020" "0004") << 17;
    // 199 - 200 is -1, which the four address digits hold as FFFF.
    QTest::newRow("DRC 199") << 1 << Groups{group("DRC", 199, 1)} << with_sum("011501" "01|FFFF") << 17;
    // 300 is 0x12C, and only its low byte fits the two station digits.
    QTest::newRow("station 300 is 2C") << 300 << Groups{group("R", 0, 1)} << with_sum("2C1501" "01>0000") << 13;
    // The code 0 goes into the frame as a NUL character, built with an explicit length because a
    // literal would end there. Each DR counts as one word: 9 + 3 x 4 = 21.
    QTest::newRow("DR has no code") << 1 << Groups{group("DR", 10, 3)}
        << with_sum("011501" "03" + QByteArray(1, '\0') + "000A") << 21;
    // 256 is 0x100, so the two count digits show 00, yet the expected length still covers all 256
    // words.
    QTest::newRow("word count 256 is 00") << 1 << Groups{group("R", 0, 256)} << with_sum("011501" "00>0000") << 9 + 1024;
    // The bit offset counts towards the words even without points: (3 + 0 + 15) / 16 = 1.
    QTest::newRow("bit group of 0 points at bit 3 asks one word") << 1 << Groups{group("Y", 3, 0)}
        << with_sum("011501" "011" "0000") << 13;
    // 31 / 16 = 1, so the address is 2. The point is bit 15, the last that still fits in one word.
    QTest::newRow("bits 16 to 31 give address 2") << 1 << Groups{group("M", 31, 1)} << with_sum("011501" "013" "0002")
        << 13;
    QTest::newRow("address written modulo 16^4") << 1 << Groups{group("D", 65536 + 18, 1)}
        << with_sum("011501" "01=0012") << 13;

    // The count 300 is 0x12C and is written as its low byte 2C, while all 300 groups follow in the
    // frame.
    QByteArray many = "01152C";
    for (int k = 0; k < 300; ++k)
        many += "01>" + QByteArray::number(k, 16).toUpper().rightJustified(4, '0');
    QTest::newRow("300 groups") << 1 << many_groups() << with_sum(many) << 9 + 300 * 4;
    // (15 + count + 15) / 16 leaves 32 bits on the way; the word count fits.
    QTest::newRow("bit count INT_MAX") << 1 << Groups{group("X", 15, INT_MAX)} << with_sum("011501" "010" "0000")
        << int(9 + (15 + qint64(INT_MAX) + 15) / 16 * 4);
    // (INT_MAX - 9) / 4 is 536870909, or 0x1FFFFFFD, which leaves FD as the count digits. The
    // length comes to 2147483645, and one more word would pass INT_MAX.
    QTest::newRow("reply length at the top of int") << 1 << Groups{group("R", 0, (INT_MAX - 9) / 4)}
        << with_sum("011501" "FD>0000") << 9 + (INT_MAX - 9) / 4 * 4;
    // clang-format on
}

void TestMixedCodec::frames()
{
    QFETCH(int, station_no);
    QFETCH(Groups, groups);
    QFETCH(QByteArray, frame);
    QFETCH(int, reply_length);

    const std::optional<ComposedMixedRead> composed = compose_mixed_read(station_no, groups);
    QVERIFY(composed.has_value());
    QCOMPARE(composed->expected_reply_length, reply_length);
    QCOMPARE(composed->frame, frame);
    // The 10 fixed characters are start, station 2, command 2, count 2, sum 2 and end. Each group
    // adds 7, whatever its type or count.
    QCOMPARE(composed->frame.size(), 10 + 7 * groups.size());
    // The groups the reply will be decoded by travel with the frame.
    QCOMPARE(composed->groups.size(), groups.size());
    for (int i = 0; i < groups.size(); ++i) {
        QCOMPARE(composed->groups[i].type, groups[i].type);
        QCOMPARE(composed->groups[i].addr, groups[i].addr);
        QCOMPARE(composed->groups[i].count, groups[i].count);
    }
}

void TestMixedCodec::unframeable_groups_data()
{
    // clang-format off
    QTest::addColumn<Groups>("groups");
    QTest::newRow("negative count") << Groups{group("R", 0, 1), group("R", 0, -1)};
    QTest::newRow("negative bit count") << Groups{group("X", 0, -20)};
    // 536870911 words of 4 characters are 2147483644, which fits an int until the 9 characters
    // around the data are added.
    QTest::newRow("one count too large") << Groups{group("R", 0, INT_MAX / 4)};
    // The limit for DRC is half as high because each register takes 8 characters: 268435455 x 8 +
    // 9 exceeds INT_MAX.
    QTest::newRow("DRC count too large") << Groups{group("DRC", 200, INT_MAX / 8)};
    // Either group alone needs 1.2 billion characters and would fit. Only the running total of 2.4
    // billion goes past int, so checking each group by itself is not enough.
    QTest::newRow("sum of counts too large") << Groups{group("R", 0, 300000000), group("D", 0, 300000000)};
    // clang-format on
}

void TestMixedCodec::unframeable_groups()
{
    QFETCH(Groups, groups);
    QVERIFY(!compose_mixed_read(1, groups).has_value());

    // No reply can answer them either, and nothing is appended.
    QByteArray data("kept");
    // The request has to be made by hand, since composing these groups yields nothing. The example
    // reply is well formed, so the status can only come from the groups.
    QCOMPARE(decode_mixed_reply(sent(framed("0115"), groups), example_reply, data), int(StatusRequestNotFramed));
    QCOMPARE(data, QByteArray("kept"));
}

void TestMixedCodec::decoded_answers_data()
{
    // clang-format off
    QTest::addColumn<int>("station_no");
    QTest::addColumn<Groups>("groups");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("answer");

    // Words are stored low byte first: "1234ABCD" gives 34 12 CD AB. 00A8 has bits 3, 5 and 7 set,
    // so X3 to X7 read 1 0 1 0 1. The DRC value 0009ABCD becomes CD AB 09 00.
    QTest::newRow("R, X and DRC groups") << 1 << example << example_reply
        << hex("3412CDAB") + bytes({1, 0, 1, 0, 1}) + hex("CDAB0900");
    QTest::newRow("X 3 x5") << 1 << Groups{group("X", 3, 5)} << with_sum("01150" "00A8") << bytes({1, 0, 1, 0, 1});
    // 0x0FF0: bits 4 to 11 set; 0x00AA: bits 1, 3, 5, 7 set.
    QTest::newRow("X 20 x20 across two words") << 1 << Groups{group("X", 20, 20)} << with_sum("01150" "0FF0" "00AA")
        << bytes({1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}) + bytes({0, 1, 0, 1, 0, 1, 0, 1});
    QTest::newRow("WX 32 x2") << 1 << Groups{group("WX", 32, 2)} << with_sum("01150" "1234" "ABCD") << hex("3412CDAB");
    // With no code of its own, DR is decoded at four digits a register, so two registers take 0001
    // and FFFE and give four bytes.
    QTest::newRow("DR read as words") << 1 << Groups{group("DR", 10, 2)} << with_sum("01150" "0001" "FFFE")
        << hex("0100FEFF");
    QTest::newRow("station 300 answered as 2C") << 300 << Groups{group("R", 0, 1)} << with_sum("2C150" "BEEF")
        << hex("EFBE");
    // An empty list still needs a tenth byte in the reply, here a single data digit. The nine-byte
    // form is among the refused replies as too short.
    QTest::newRow("empty list") << 1 << Groups() << with_sum("01150" "0") << QByteArray();
    QTest::newRow("lower-case data") << 1 << Groups{group("R", 0, 1)} << with_sum("01150" "abcd") << hex("CDAB");
    // The low byte is "1Z": 1 x 16 + 255 = 271, cut to 0x0F. The high byte is "0G": 0 x 16 + 255 =
    // 0xFF.
    QTest::newRow("non-hex characters count 255") << 1 << Groups{group("R", 0, 1)} << with_sum("01150" "0G1Z")
        << hex("0FFF");
    // The empty group yields no answer but its word was asked for, so FFFF must be stepped over.
    // Otherwise R0 would be read from it instead of from 0102.
    QTest::newRow("bit group of 0 points appends nothing") << 1 << Groups{group("Y", 3, 0), group("R", 0, 1)}
        << with_sum("01150" "FFFF" "0102") << hex("0201");
    QTest::newRow("300 groups") << 1 << many_groups() << with_sum("01150" + QByteArray("0102").repeated(300))
        << QByteArray("\x02\x01").repeated(300);
    // clang-format on
}

void TestMixedCodec::decoded_answers()
{
    QFETCH(int, station_no);
    QFETCH(Groups, groups);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, answer);

    QByteArray data("before:");
    // The request is composed here rather than made by hand, so both halves of the codec have to
    // agree on station digits and groups.
    const std::optional<ComposedMixedRead> composed = compose_mixed_read(station_no, groups);
    QVERIFY(composed.has_value());
    QCOMPARE(decode_mixed_reply(*composed, reply, data), int(StatusOk));
    QCOMPARE(data, "before:" + answer);  // appended, never emptied first
}

// The rows fix the order of the checks. A start that differs from the request's comes first, then
// a reply too short to hold an error code, then the error code, then data too short for the
// groups, and last the sum and the end. A row with several faults must report the earliest one.
void TestMixedCodec::refused_replies_data()
{
    // clang-format off
    QTest::addColumn<Groups>("groups");
    QTest::addColumn<QByteArray>("head");  // empty: the head of the groups' own frame
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");

    const Groups r1{group("R", 0, 1)};
    QTest::newRow("no start character") << example << QByteArray() << example_reply.mid(1) << int(StatusMixedReplyMismatch);
    QTest::newRow("empty reply") << example << QByteArray() << QByteArray() << int(StatusMixedReplyMismatch);
    // Three bytes are also too few for a reply, but the station already differs, and that is
    // reported first.
    QTest::newRow("other station, short") << example << QByteArray() << QByteArray("\x02" "02") << int(StatusMixedReplyMismatch);
    // One digit is higher by one, so the sum goes from 79 to 7A and stays right. The station is
    // then the only fault.
    QTest::newRow("other station") << example << QByteArray() << framed("02150" "1234ABCD" "00A8" "0009ABCD" "7A")
        << int(StatusMixedReplyMismatch);
    QTest::newRow("other command") << example << QByteArray() << framed("01160" "1234ABCD" "00A8" "0009ABCD" "7A")
        << int(StatusMixedReplyMismatch);
    // The request carries 2C for station 300, so a reply that starts with the decimal digits 30
    // belongs to another station.
    QTest::newRow("station 300 is not 300") << Groups() << head_of(Groups(), 300) << with_sum("30150" "0")
        << int(StatusMixedReplyMismatch);
    // A request of one byte has no station and command to compare with, so even the intact example
    // reply cannot match it.
    QTest::newRow("no request head") << example << QByteArray("\x02") << example_reply << int(StatusMixedReplyMismatch);
    QTest::newRow("empty list, 9 bytes") << Groups() << QByteArray() << with_sum("01150") << int(StatusMixedReplyTooShort);
    // As far as these four bytes go they agree with the request, so this counts as too short and
    // not as a mismatch.
    QTest::newRow("matching start, 4 bytes") << example << QByteArray() << QByteArray("\x02" "011") << int(StatusMixedReplyTooShort);
    QTest::newRow("head only, 5 bytes") << example << QByteArray() << QByteArray("\x02" "0115") << int(StatusMixedReplyTooShort);
    // The PLC's refusal carries its error code and no data: shorter than any reply, it is still the answer.
    QTest::newRow("refusal, error 4") << example << QByteArray() << with_sum("01154") << int(StatusMixedPlcErrorBase + 4);
    QTest::newRow("refusal, error F") << Groups() << QByteArray() << with_sum("0115F") << int(StatusMixedPlcErrorBase + 0xF);
    QTest::newRow("refusal, unknown code") << example << QByteArray() << with_sum("0115x") << int(StatusMixedPlcErrorUnknown);
    QTest::newRow("refusal cut after its code") << example << QByteArray() << QByteArray("\x02" "01154") << int(StatusMixedPlcErrorBase + 4);
    QTest::newRow("refusal of another station") << example << QByteArray() << with_sum("02154") << int(StatusMixedReplyMismatch);
    // The error code is reported without looking at the sum, so a damaged refusal still names its
    // error.
    QTest::newRow("error 4, wrong sum") << example << QByteArray() << framed("01154" "0000") << int(StatusMixedPlcErrorBase + 4);
    QTest::newRow("error e") << example << QByteArray() << framed("0115e" "0000") << int(StatusMixedPlcErrorBase + 0xE);
    QTest::newRow("error A") << example << QByteArray() << framed("0115A" "0000") << int(StatusMixedPlcErrorBase + 0xA);
    QTest::newRow("error 1, right sum") << r1 << QByteArray() << with_sum("01151" "0000") << int(StatusMixedPlcErrorBase + 1);
    QTest::newRow("error G") << example << QByteArray() << framed("0115G" "0000") << int(StatusMixedPlcErrorUnknown);
    QTest::newRow("error NUL") << example << QByteArray() << framed("0115" + QByteArray(1, '\0') + "0000")
        << int(StatusMixedPlcErrorUnknown);
    // Lower-case digits are accepted in the data but not in the sum, which is C3 here and arrives
    // as c3.
    QTest::newRow("sum check in lower case") << r1 << QByteArray() << with_sum("01150" "1234").toLower()
        << int(StatusMixedReplyChecksum);
    QTest::newRow("wrong sum check") << example << QByteArray() << framed("01150" "1234ABCD" "00A8" "0009ABCD" "7A")
        << int(StatusMixedReplyChecksum);
    QTest::newRow("extra bytes after the end") << example << QByteArray() << example_reply + "\r\n"
        << int(StatusMixedReplyChecksum);
    // Judged whole: extra bytes that end in the right sum and an end character are no reply of this length.
    const QByteArray valid = with_sum("01150" "1234");
    QByteArray extra = valid;
    // The added sum covers the whole valid reply, its end character included. A decoder that
    // looked for the sum just before the last byte would accept this, so the place of the sum must
    // follow from the groups.
    extra += QByteArray::number(sum_check(valid.constData(), valid.size()), 16).toUpper().rightJustified(2, '0') + "\x03";
    QTest::newRow("extra bytes that hold the right sum") << r1 << QByteArray() << extra << int(StatusMixedReplyChecksum);
    QTest::newRow("a longer reply of another read") << r1 << QByteArray() << with_sum("01150" "12345678")
        << int(StatusMixedReplyChecksum);
    QTest::newRow("no end character after the sum") << r1 << QByteArray() << with_sum("01150" "1234").replace(11, 1, "X")
        << int(StatusMixedReplyChecksum);
    // clang-format on
}

void TestMixedCodec::refused_replies()
{
    QFETCH(Groups, groups);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, reply);
    QFETCH(int, status);

    QByteArray data("kept");
    // An empty head column stands for the frame that the groups themselves compose to.
    QCOMPARE(decode_mixed_reply(sent(head.isEmpty() ? head_of(groups) : head, groups), reply, data), status);
    QCOMPARE(data, QByteArray("kept"));
}

// Replies with a right sum check but less data than the groups need are
// refused rather than read past their end.
void TestMixedCodec::reply_too_short_for_its_data()
{
    // clang-format off
    const QByteArray data_chars = "1234ABCD" "00A8" "0009ABCD";
    const ComposedMixedRead head = *compose_mixed_read(1, example);
    // Each pass sends the first n of the 20 data characters, and the sum is worked out for the
    // shortened body, so only the missing data can cause the refusal.
    for (int n = 0; n < data_chars.size(); ++n) {
        const QByteArray reply = with_sum("01150" + data_chars.left(n));
        if (reply.size() < 10)
            continue;  // refused as shorter than any reply
        QByteArray data("kept");
        // The copy holds exactly the bytes of the reply, so a memory checker can notice a read
        // beyond them.
        QCOMPARE(decode_mixed_reply(head, QByteArray(reply.constData(), reply.size()), data),
                 int(StatusMixedReplyTooShort));
        QCOMPARE(data, QByteArray("kept"));
    }
    QByteArray data;
    QCOMPARE(decode_mixed_reply(head, with_sum("01150" + data_chars), data), int(StatusOk));
    // 4 bytes for the two R words, 5 for the X points and 4 for the DRC register. The full reply
    // passing shows that the refusals above came from the length.
    QCOMPARE(data.size(), 13);
    // clang-format on
}

void TestMixedCodec::every_truncation_of_the_example_is_refused()
{
    const ComposedMixedRead head = *compose_mixed_read(1, example);
    // The sizes run from 0 to 28, one short of the full reply.
    for (int size = 0; size < example_reply.size(); ++size) {
        const QByteArray cut(example_reply.constData(), size);  // exactly `size` bytes on the heap
        QByteArray data("kept");
        const int status = decode_mixed_reply(head, cut, data);
        // Only success is ruled out, because the status changes with the cut: an empty reply is a
        // mismatch, while four matching bytes are too short. The message gives the size that
        // failed.
        QVERIFY2(status != StatusOk, qPrintable(QString::number(size)));
        QCOMPARE(data, QByteArray("kept"));
    }
}

QTEST_APPLESS_MAIN(TestMixedCodec)
#include "mixed_codec_test.moc"
