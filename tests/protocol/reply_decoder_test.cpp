// SPDX-License-Identifier: Apache-2.0
// Single-area replies: the checks, the decoded host bytes, and the refusal of
// every reply that fails a check or is too short for what must be read.
#include "framework/status.h"
#include "protocol/reply_decoder.h"
#include "protocol/request_composer.h"
#include "tests/protocol/frame_text.h"

#include <QtTest>

using namespace krelt;
using frame_text::framed;
using frame_text::with_sum;

namespace {

// Feeds literal replies to the decoder and checks the status, the host bytes and what stays
// unchanged. A row holds a Request; compose() turns it into a frame and an item list, and decode()
// passes both with the reply to decode_reply, which judges the reply against them. The answer is
// preset to a marker, so a refusal or a write that touches it shows up. A refusal must also log
// one debug line, while an accepted reply must log none. The last tests call the checking,
// unpacking and completeness functions directly.
struct Request
{
    // 0 reads and 1 writes, the values the rows cast to Op.
    int op = 0;
    QString type;
    int addr = 0;
    // Length in host bytes, not points: four R registers need 8, twenty bits need 20.
    int len = 0;
    QByteArray ba;  // host data of a write
    int station_no = 1;
    // Selects the host layout of a read: 1 asks for one byte per bit, while 16 keeps words
    // together when bits were read as words.
    int data_bits = 16;
    int type_count = 1;
};

QByteArray hex(const char *text)
{
    // fromHex skips characters that are not hex digits, so the rows may use spaces to group bytes.
    return QByteArray::fromHex(text);
}

QByteArray bits(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

AreaRequest area_request(const Request &r)
{
    // AreaRequest is filled by position and orders its members differently from Request: data_bits
    // and type_count come before the station, and the data comes last. Swapping two of the ints
    // would still compile.
    return AreaRequest{Op(r.op), r.type, r.addr, r.len, r.data_bits, r.type_count, r.station_no, r.ba};
}

// Composes the request as the exchange does.
bool compose(const Request &r, ComposedRequest &composed)
{
    // On failure the caller's object stays as it was, so callers check the result before they
    // decode.
    const std::optional<ComposedRequest> made = compose_request(area_request(r));
    if (made)
        composed = *made;
    return made.has_value();
}

// The decoder's verdict on `reply`; `answer` starts as "untouched".
int decode(const Request &r, const ComposedRequest &composed, const QByteArray &reply, QByteArray &answer)
{
    // Reset before each call, so a leftover from an earlier attempt cannot pass for an untouched
    // answer.
    answer = "untouched";
    return decode_reply(area_request(r), composed, reply, answer);
}

const char refused_line[] = "compose_any_reg 733";  // the text hosts' logs have always shown

// A Qt message handler is a plain function without a context argument of its own, so its count has
// to live outside it.
int debug_lines = 0;

void count_debug_lines(QtMsgType type, const QMessageLogContext &, const QString &)
{
    if (type == QtDebugMsg)
        ++debug_lines;
}

}  // namespace

// QFETCH and addColumn pass the rows through QVariant, which needs the type declared at global
// scope before its first use.
Q_DECLARE_METATYPE(Request)

class TestReplyDecoder : public QObject
{
    Q_OBJECT

private slots:
    void accepted_replies_data();
    void accepted_replies();
    void refused_replies_data();
    void refused_replies();
    void every_truncation_is_refused_data();
    void every_truncation_is_refused();
    void list_without_items_is_refused();
    void unpack_never_writes_past_its_output();
    void reply_complete_at_length_or_frame_end_data();
    void reply_complete_at_length_or_frame_end();
};

void TestReplyDecoder::accepted_replies_data()
{
    // clang-format off
    QTest::addColumn<Request>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("data");  // ba after a read; empty for a write (ba keeps the items)

    // The frame sends the high digits first and the host gets the low byte first, so 0001 becomes
    // 01 00.
    QTest::newRow("R 100 x4") << Request{0, "R", 100, 8, {}, 1, 16, 4}
        << framed("01460000100020003FFFF5B") << hex("0100020003 00FFFF");
    // The bits come back as the words at X0 and X16. 0x8421 has bits 0, 5, 10 and 15 set; starting
    // at bit 3 it yields 13 values, and the low 7 bits of 0xA5F0 complete the 20.
    QTest::newRow("20 bits from X 3") << Request{0, "X", 3, 20, {}, 1, 1, 20} << framed("014608421A5F0B8")
        << bits({0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1});
    QTest::newRow("write bit Y 5") << Request{1, "Y", 5, 1, hex("01"), 1, 16, 1} << framed("01420F9") << QByteArray();
    QTest::newRow("DRC 200") << Request{0, "DRC", 200, 4, {}, 1, 32, 1} << with_sum("01460ABCD1234") << hex("3412CDAB");
    // The top bit is set, so the value exceeds a signed 32-bit int and must still convert without
    // loss.
    QTest::newRow("DRC 80000000") << Request{0, "DRC", 200, 4, {}, 1, 32, 1} << with_sum("0146080000000")
        << hex("00000080");
    QTest::newRow("one bit data_bits 1") << Request{0, "X", 0, 1, {}, 1, 1, 1} << with_sum("014401") << hex("01");
    // A reply to command 44 has one digit per bit, and the host gets one byte for each even with
    // data_bits 16.
    QTest::newRow("two bits data_bits 16") << Request{0, "Y", 7, 2, {}, 1, 16, 2} << with_sum("01440" "10")
        << hex("0100");
    // Eight digits arrive for DR, but the host takes 2 bytes: 0001FFFE leaves FFFE, stored as FE
    // FF.
    QTest::newRow("DR keeps the low word") << Request{0, "DR", 10, 2, {}, 1, 16, 1} << with_sum("014600001FFFE")
        << hex("FEFF");
    QTest::newRow("16 bits from X16") << Request{0, "X", 16, 16, {}, 1, 1, 16} << with_sum("014608001")
        << bits({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
    // With data_bits 16 the words are copied unshifted from X0, although the request starts at X3.
    // Two words give 4 bytes, and zeros fill the other 16 of len.
    QTest::newRow("bits as words with data_bits 16 fill len") << Request{0, "X", 3, 20, {}, 1, 16, 20}
        << framed("014608421A5F0B8") << hex("2184F0A5") + QByteArray(16, '\0');
    // Three bytes hold 34 12 and then just CD, the low byte of the second word.
    QTest::newRow("bits as words cut to len") << Request{0, "X", 14, 3, {}, 1, 16, 3} << with_sum("014601234ABCD")
        << hex("3412CD");
    // With two points for two registers each one gives its low byte, so the answer has 2 bytes
    // although len is 4.
    QTest::newRow("registers data_bits 1, 2 points: low bytes") << Request{0, "R", 0, 4, {}, 1, 1, 2}
        << with_sum("014601234ABCD") << hex("34CD");
    // With three points the words are opened into bits instead: 0005 gives 1, 0, 1, and the count
    // of points sets the size, not len.
    QTest::newRow("registers data_bits 1, 3 points: bits") << Request{0, "R", 0, 6, {}, 1, 1, 3}
        << with_sum("01460000500000000") << bits({1, 0, 1});
    // 12G4 converts as 0x12 and G000 as 0. The sum check is right, so the reply still counts as
    // good.
    QTest::newRow("data stops at a non-hex character") << Request{0, "D", 0, 4, {}, 1, 16, 2}
        << with_sum("0146012G4G000") << hex("12000000");
    QTest::newRow("station 31 is 1F") << Request{0, "R", 0, 2, {}, 31, 16, 1} << with_sum("1F4600102") << hex("0201");
    QTest::newRow("upper-case sum check") << Request{0, "R", 0, 2, {}, 1, 16, 1} << framed("0146000ABE0") << hex("AB00");
    QTest::newRow("write DRC") << Request{1, "DRC", 200, 4, hex("3412CDAB"), 1, 16, 1} << with_sum("01470") << QByteArray();
    QTest::newRow("write bits M 10") << Request{1, "M", 10, 3, hex("010001"), 1, 16, 3} << with_sum("01450")
        << QByteArray();
    // clang-format on
}

void TestReplyDecoder::accepted_replies()
{
    QFETCH(Request, request);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, data);

    ComposedRequest composed;
    QVERIFY(compose(request, composed));
    // A copy taken before decoding, to show afterwards that the filled-in reply values did not
    // reach the request's own list.
    const QByteArray items = composed.items;
    debug_lines = 0;
    const QtMessageHandler previous = qInstallMessageHandler(count_debug_lines);
    QByteArray answer;
    const int status = decode(request, composed, reply, answer);
    // Restored before the first check, because a failing QCOMPARE returns from the slot and would
    // leave the counting handler installed.
    qInstallMessageHandler(previous);
    QCOMPARE(status, int(StatusOk));
    QCOMPARE(debug_lines, 0);                                            // the debug line marks refusals only
    QCOMPARE(answer, request.op == 0 ? data : QByteArray("untouched"));  // a write answers no data
    QCOMPARE(composed.items, items);  // the composed request serves every attempt unchanged
}

void TestReplyDecoder::refused_replies_data()
{
    // clang-format off
    QTest::addColumn<Request>("request");
    QTest::addColumn<QByteArray>("reply");

    const Request write_y5{1, "Y", 5, 1, hex("01"), 1, 16, 1};
    const Request read_r{0, "R", 100, 8, {}, 1, 16, 4};
    // Two faults at once: with code 1 the right sum would be FA. The next row corrects the sum, so
    // there the code alone causes the refusal.
    QTest::newRow("write error code 1") << write_y5 << framed("01421F9");
    QTest::newRow("write error code 1, right sum") << write_y5 << with_sum("01421");
    // Length, sum and data are in order here, so only the code after the command can refuse it.
    QTest::newRow("read error code 5") << read_r << with_sum("01465" "0001000200030000");
    QTest::newRow("read refused, no data") << read_r << with_sum("01464");
    // The sum matches the lower-case text, so the refusal comes from comparing the station digits
    // by case.
    QTest::newRow("station 31 written 1f") << Request{0, "R", 0, 2, {}, 31, 16, 1} << with_sum("1f4600102");
    QTest::newRow("other station") << read_r << with_sum("02460" "0001000200030000");
    QTest::newRow("46 answered as 44") << read_r << with_sum("01440" "0001000200030000");
    QTest::newRow("44 answered as 46") << Request{0, "X", 0, 1, {}, 1, 1, 1} << with_sum("014601");
    QTest::newRow("42 answered as 45") << write_y5 << with_sum("01450");
    QTest::newRow("no start character") << read_r << with_sum("01460000100020003FFFF").mid(1);
    // 59 is the right sum 5B without the 0x02 of the start character.
    QTest::newRow("sum check without start character") << read_r << framed("01460000100020003FFFF59");
    // E0 is the right value, but its digits must be upper case too.
    QTest::newRow("sum check in lower case") << Request{0, "R", 0, 2, {}, 1, 16, 1} << framed("0146000ABe0");
    QTest::newRow("wrong sum check") << read_r << framed("01460000100020003FFFF5C");
    QTest::newRow("write reply sum check wrong") << write_y5 << framed("01420FA");
    // A reply is judged whole: the end character right after the sum check, and nothing after it.
    QTest::newRow("wrong end character") << Request{0, "R", 0, 2, {}, 1, 16, 1}
        << with_sum("014600102").replace(12, 1, "X");
    QTest::newRow("extra bytes after the end") << Request{0, "R", 0, 2, {}, 1, 16, 1} << with_sum("014600102") + "junk";
    QTest::newRow("write reply with data after its code") << write_y5 << with_sum("01420" "00");
    // clang-format on
}

void TestReplyDecoder::refused_replies()
{
    QFETCH(Request, request);
    QFETCH(QByteArray, reply);

    ComposedRequest composed;
    QVERIFY(compose(request, composed));
    const QByteArray items = composed.items;
    // Registered before the call that logs it. Qt Test also fails the slot if the line does not
    // appear, so this checks the log as well.
    QTest::ignoreMessage(QtDebugMsg, refused_line);
    QByteArray answer;
    const int status = decode(request, composed, reply, answer);
    QCOMPARE(status, int(StatusReplyRefused));
    QCOMPARE(answer, QByteArray("untouched"));
    QCOMPARE(composed.items, items);
}

void TestReplyDecoder::every_truncation_is_refused_data()
{
    // clang-format off
    QTest::addColumn<Request>("request");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("R 100 x4") << Request{0, "R", 100, 8, {}, 1, 16, 4} << framed("01460000100020003FFFF5B");
    QTest::newRow("20 bits from X 3") << Request{0, "X", 3, 20, {}, 1, 1, 20} << framed("014608421A5F0B8");
    QTest::newRow("write bit Y 5") << Request{1, "Y", 5, 1, hex("01"), 1, 16, 1} << framed("01420F9");
    QTest::newRow("DRC 200") << Request{0, "DRC", 200, 4, {}, 1, 32, 1} << with_sum("01460ABCD1234");
    // clang-format on
}

// A reply cut anywhere before the end of its sum check is refused without
// reading past its end (the sanitizer build would report such a read).
void TestReplyDecoder::every_truncation_is_refused()
{
    QFETCH(Request, request);
    QFETCH(QByteArray, reply);

    ComposedRequest composed;
    QVERIFY(compose(request, composed));
    const QByteArray items = composed.items;
    QByteArray answer;
    // For the 25-byte reply this runs from 0 to 23 bytes; at 23 the second sum digit is already
    // gone. The cut of 24 follows after the loop.
    for (int size = 0; size <= reply.size() - 2; ++size) {
        // A detached copy of exactly `size` bytes, so a read past it is a heap overflow.
        const QByteArray cut(reply.constData(), size);
        // One registration covers one message, so it is repeated for each cut.
        QTest::ignoreMessage(QtDebugMsg, refused_line);
        QCOMPARE(decode(request, composed, cut, answer), int(StatusReplyRefused));
        QCOMPARE(answer, QByteArray("untouched"));
        QCOMPARE(composed.items, items);
    }
    // Without its end character the reply is no whole reply either.
    QTest::ignoreMessage(QtDebugMsg, refused_line);
    QCOMPARE(decode(request, composed, reply.left(reply.size() - 1), answer), int(StatusReplyRefused));
}

void TestReplyDecoder::list_without_items_is_refused()
{
    // The frame and command of a single-bit write to Y5, with no item to judge against.
    ComposedRequest composed{framed("01423Y00051A"), 9, CommandWriteBit, {}};
    QByteArray answer("kept");
    QTest::ignoreMessage(QtDebugMsg, refused_line);
    // The same reply is accepted for this write in accepted_replies, so the empty list alone
    // causes the refusal. decode_reply is called directly because decode() would overwrite the
    // preset answer.
    QCOMPARE(decode_reply(AreaRequest{OpWrite, "Y", 5, 1, 16, 1, 1, hex("01")}, composed, framed("01420F9"), answer),
             int(StatusReplyRefused));
    QCOMPARE(answer, QByteArray("kept"));
    QVERIFY(composed.items.isEmpty());
}

void TestReplyDecoder::unpack_never_writes_past_its_output()
{
    // Four filled items but an output of only 3 bytes: values that do not fit are dropped.
    ComposedRequest composed;
    QVERIFY(compose(Request{0, "R", 0, 8, {}, 1, 16, 4}, composed));
    // check_reply writes the reply's values into the list it is given, and unpack_values then
    // reads them from there, so the check must come first.
    QByteArray items = composed.items;
    QVERIFY(check_reply(CommandReadWords, items,
                        with_sum("01460"
                                 "1111222233334444"),
                        1)
            == StatusOk);
    QByteArray ba;
    // 1111 fills two bytes, and 2222 has room for one.
    ba = unpack_values(AreaRequest{OpRead, "R", 0, 3, 16, 4, 1, {}}, items);
    QCOMPARE(ba, hex("111122"));
    ba = unpack_values(AreaRequest{OpRead, "R", 14, 0, 1, 5, 1, {}},
                       items);  // bits 14, 15 of 0x1111, then bits 0.. of 0x2222
    QCOMPARE(ba, bits({0, 0, 0, 1, 0, 0, 0}).left(5));
    // A negative length must give an empty result, not a huge allocation.
    ba = unpack_values(AreaRequest{OpRead, "R", 0, -1, 16, 4, 1, {}}, items);
    QVERIFY(ba.isEmpty());
}

void TestReplyDecoder::reply_complete_at_length_or_frame_end_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("complete");

    const QByteArray full = framed("01460000100020003FFFF5B");  // 25 bytes
    QTest::newRow("expected length") << full << 25 << true;
    QTest::newRow("one short, no end yet") << full.left(24) << 25 << false;
    QTest::newRow("more than expected") << full + "x" << 25 << true;
    QTest::newRow("refusal of 9 bytes") << with_sum("01464") << 25 << true;
    // The end character stands at index 8 and not last, so it has to be looked for inside the
    // received bytes.
    QTest::newRow("refusal then noise") << with_sum("01464") + "noise" << 25 << true;
    // The shortest frame has 1 + 5 + 2 + 1 = 9 bytes, so an end character at index 5 cannot close
    // one and reading goes on.
    QTest::newRow("end character within the first 8 bytes") << QByteArray("\x02" "0146" "\x03" "00") << 25 << false;
    QTest::newRow("nothing") << QByteArray() << 25 << false;
    // With nothing expected, zero bytes already reach the expected length.
    QTest::newRow("nothing expected") << QByteArray() << 0 << true;
    // clang-format on
}

void TestReplyDecoder::reply_complete_at_length_or_frame_end()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);
    QFETCH(bool, complete);
    QCOMPARE(krelt::reply_complete(reply, expected), complete);
}

QTEST_APPLESS_MAIN(TestReplyDecoder)
#include "reply_decoder_test.moc"
