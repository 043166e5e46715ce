// SPDX-License-Identifier: Apache-2.0
// Single-area request frames: every frame byte, the expected reply length and
// the item list left for the decoder, and the requests that cannot be framed.
#include "protocol/request_composer.h"
#include "tests/protocol/frame_text.h"

#include <QtTest>

using namespace krelt;
using frame_text::framed;
using frame_text::with_sum;

// Composes requests from literal rows and compares the resulting frame, expected reply length,
// command and item list. A frame holds a start character, two hex digits each for station and
// command, the count or an action digit, the first address, any value digits, the sum and an end
// character. compose_request builds the item list from an area and yields no value if the area
// cannot be framed. The last tests hand lists straight to compose_frame, which lays out the frame
// from items alone.
class TestRequestComposer : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void unframeable_requests_data();
    void unframeable_requests();
    void probe_frame_is_the_whole_frame();
    void frame_layout_needs_an_item_data();
    void frame_layout_needs_an_item();
    void frame_layout_from_items();
};

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The width counts digits without the prefix: R, 0, 1, 255, 5 gives R00000 to R00254.
QStringList repeat_names(const char *prefix, int first, int step, int count, int width)
{
    QStringList names;
    for (int k = 0; k < count; ++k)
        names << QString::fromLatin1(prefix)
                     + QString::number(first + k * step).rightJustified(width, QLatin1Char('0'));
    return names;
}

}  // namespace

void TestRequestComposer::frames_data()
{
    // clang-format off
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("len");
    QTest::addColumn<QByteArray>("ba");
    QTest::addColumn<int>("station_no");
    QTest::addColumn<int>("type_count");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("reply_length");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("values");  // empty: the items of a read carry no value
    QTest::addColumn<int>("digits");

    // One request of every command, station 1.
    QTest::newRow("read R 100 x4") << 0 << "R" << 100 << 8 << QByteArray() << 1 << 4
        << framed("014604R0010074") << 25 << QStringList{"R00100", "R00101", "R00102", "R00103"} << QStringList() << 4;
    // Every reply length here is 9 framing bytes plus the data digits; one bit adds one digit,
    // giving 10.
    QTest::newRow("probe read X 0") << 0 << "X" << 0 << 1 << QByteArray() << 1 << 1
        << framed("014401X000044") << 10 << QStringList{"X0000"} << QStringList() << 1;
    // Command 42 carries an action digit where others carry the count: 3 sets the bit and 4 clears
    // it. No value follows the address.
    QTest::newRow("write bit Y 5") << 1 << "Y" << 5 << 1 << hex("01") << 1 << 1
        << framed("01423Y00051A") << 9 << QStringList{"Y0005"} << QStringList{"1"} << 1;
    // Host words are stored low byte first, so 34 12 is sent as 1234 and FF 00 as 00FF.
    QTest::newRow("write D 10 x2") << 1 << "D" << 10 << 4 << hex("3412FF00") << 1 << 2
        << framed("014702D00010123400FF1B") << 9 << QStringList{"D00010", "D00011"} << QStringList{"1234", "00FF"} << 4;
    // X3 to X22 touch the words at 0 and 16, so the start is rounded down to WX0000 and two words
    // are asked for. The reply has 9 + 2 * 4 = 17 bytes.
    QTest::newRow("read 20 bits X 3 as words") << 0 << "X" << 3 << 20 << QByteArray() << 1 << 20
        << framed("014602WX00009E") << 17 << QStringList{"WX0000", "WX0016"} << QStringList() << 4;
    QTest::newRow("write bits M 10 x3") << 1 << "M" << 10 << 3 << hex("010001") << 1 << 3
        << framed("014503M0010101CF") << 9 << QStringList{"M0010", "M0011", "M0012"} << QStringList{"1", "0", "1"} << 1;
    // The whole 32-bit value is reversed, not each word by itself: 34 12 CD AB becomes ABCD1234.
    QTest::newRow("write DRC 200") << 1 << "DRC" << 200 << 4 << hex("3412CDAB") << 1 << 1
        << framed("014701DRC0200ABCD12349E") << 9 << QStringList{"DRC0200"} << QStringList{"ABCD1234"} << 8;

    // Command choice and item building.
    QTest::newRow("read 2 bits uses 44") << 0 << "X" << 3 << 2 << QByteArray() << 1 << 2
        << with_sum("014402X0003") << 11 << QStringList{"X0003", "X0004"} << QStringList() << 1;
    // Bits 14, 15 and 16 cross a word border, so two words are needed although three bits would
    // fit in one.
    QTest::newRow("read 3 bits from X14 spans two words") << 0 << "X" << 14 << 3 << QByteArray() << 1 << 3
        << with_sum("014602WX0000") << 17 << QStringList{"WX0000", "WX0016"} << QStringList() << 4;
    // An aligned start must not ask for a second word: X16 to X31 lie in WX0016 alone.
    QTest::newRow("read 16 bits from X16 is one word") << 0 << "X" << 16 << 16 << QByteArray() << 1 << 16
        << with_sum("014601WX0016") << 13 << QStringList{"WX0016"} << QStringList() << 4;
    QTest::newRow("read 3 bits of T as WT") << 0 << "T" << 0 << 3 << QByteArray() << 1 << 3
        << with_sum("014601WT0000") << 13 << QStringList{"WT0000"} << QStringList() << 4;
    // T and C are excluded from command 42, so even a single bit goes out with a count of 01 and
    // its value digit.
    QTest::newRow("write one timer bit uses 45") << 1 << "T" << 1 << 1 << hex("01") << 1 << 1
        << with_sum("014501T00011") << 9 << QStringList{"T0001"} << QStringList{"1"} << 1;
    QTest::newRow("write one counter bit uses 45") << 1 << "C" << 7 << 1 << hex("00") << 1 << 1
        << with_sum("014501C00070") << 9 << QStringList{"C0007"} << QStringList{"0"} << 1;
    // The items follow len, three here, while the command follows type_count, which is 1. The
    // frame takes its address and action from the first item; its byte is 0, hence digit 4.
    QTest::newRow("single-bit write of 3 bytes sends the first item") << 1 << "Y" << 0 << 3 << hex("000101") << 1 << 1
        << with_sum("01424Y0000") << 9 << QStringList{"Y0000", "Y0001", "Y0002"} << QStringList{"0", "1", "1"} << 1;
    // The item keeps the byte as hex text, 10, although a bit has one frame digit. The action
    // digit depends just on the byte being non-zero.
    QTest::newRow("action digit 3 for any non-zero byte") << 1 << "Y" << 5 << 1 << hex("10") << 1 << 1
        << with_sum("01423Y0005") << 9 << QStringList{"Y0005"} << QStringList{"10"} << 1;
    QTest::newRow("bit write values take their first character") << 1 << "M" << 10 << 2 << hex("0201") << 1 << 2
        << with_sum("014502M001021") << 9 << QStringList{"M0010", "M0011"} << QStringList{"2", "1"} << 1;
    // 7 / 2 leaves 3 whole registers, and the reply length is worked out from those: 9 + 3 * 4 =
    // 21.
    QTest::newRow("register read len 7 drops the remainder") << 0 << "R" << 100 << 7 << QByteArray() << 1 << 3
        << with_sum("014603R00100") << 21 << QStringList{"R00100", "R00101", "R00102"} << QStringList() << 4;
    QTest::newRow("word read steps 16") << 0 << "WY" << 32 << 6 << QByteArray() << 1 << 3
        << with_sum("014603WY0032") << 21 << QStringList{"WY0032", "WY0048", "WY0064"} << QStringList() << 4;
    // DR takes 2 host bytes per item, so 4 bytes make two items, but each adds 8 digits to the
    // reply: 9 + 2 * 8 = 25.
    QTest::newRow("DR read steps 1 with 8 digits") << 0 << "DR" << 10 << 4 << QByteArray() << 1 << 2
        << with_sum("014602DR00010") << 25 << QStringList{"DR00010", "DR00011"} << QStringList() << 8;
    // The host's 16 bits fill the low half of the value, and zeros pad it to 8 digits.
    QTest::newRow("DR write sends a host word as 8 digits") << 1 << "DR" << 10 << 2 << hex("3412") << 1 << 1
        << with_sum("014701DR0001000001234") << 9 << QStringList{"DR00010"} << QStringList{"00001234"} << 8;
    QTest::newRow("255 items give FF") << 0 << "R" << 0 << 510 << QByteArray() << 1 << 255
        << with_sum("0146FFR00000") << 9 + 255 * 4 << repeat_names("R", 0, 1, 255, 5) << QStringList() << 4;
    // The count field has two hex digits, so 256 wraps to 00. The reply length and the item list
    // still use the full 256.
    QTest::newRow("256 items give 00") << 0 << "R" << 0 << 512 << QByteArray() << 1 << 256
        << with_sum("014600R00000") << 9 + 256 * 4 << repeat_names("R", 0, 1, 256, 5) << QStringList() << 4;
    QTest::newRow("256-item write carries every value") << 1 << "R" << 0 << 512 << QByteArray(512, '\x01') << 1 << 256
        << with_sum("014700R00000" + QByteArray("0101").repeated(256)) << 9 << repeat_names("R", 0, 1, 256, 5)
        << QStringList(QVector<QString>(256, "0101").toList()) << 4;
    QTest::newRow("read replaces what ba held") << 0 << "D" << 0 << 2 << QByteArray("old data") << 1 << 1
        << with_sum("014601D00000") << 13 << QStringList{"D00000"} << QStringList() << 4;
    // len bounds the read, so the trailing FFFF neither adds an item nor reaches the frame.
    QTest::newRow("write reads only len bytes of ba") << 1 << "D" << 0 << 2 << hex("3412FFFF") << 1 << 1
        << with_sum("014701D000001234") << 9 << QStringList{"D00000"} << QStringList{"1234"} << 4;
    QTest::newRow("prefix outside the table is unpadded") << 0 << "r" << 100 << 2 << QByteArray() << 1 << 1
        << with_sum("014601r100") << 13 << QStringList{"r100"} << QStringList() << 4;
    // Without padding the texts differ in length, so each item needs its own name_len: 2 for r9, 3
    // for r10.
    QTest::newRow("unpadded addresses that gain a digit") << 0 << "r" << 9 << 6 << QByteArray() << 1 << 3
        << with_sum("014603r9") << 21 << QStringList{"r9", "r10", "r11"} << QStringList() << 4;
    QTest::newRow("padded addresses that outgrow the width") << 0 << "R" << 99998 << 6 << QByteArray() << 1 << 3
        << with_sum("014603R99998") << 21 << QStringList{"R99998", "R99999", "R100000"} << QStringList() << 4;
    // 9984 + 16 = 10000 is above the table's highest address for WY and is still framed; the
    // composer limits the text, not the address.
    QTest::newRow("word addresses that carry into a new digit") << 0 << "WY" << 9984 << 4 << QByteArray() << 1 << 2
        << with_sum("014602WY9984") << 17 << QStringList{"WY9984", "WY10000"} << QStringList() << 4;
    // 0x10 gives the text 10 and 0x01 gives 1. The second item must not inherit the extra
    // character of the first, and the frame takes the first character of both.
    QTest::newRow("write values of one width after a wider one") << 1 << "M" << 10 << 2 << hex("1001") << 1 << 2
        << with_sum("014502M001011") << 9 << QStringList{"M0010", "M0011"} << QStringList{"10", "1"} << 1;
    QTest::newRow("station 0") << 0 << "R" << 1 << 2 << QByteArray() << 0 << 1
        << with_sum("004601R00001") << 13 << QStringList{"R00001"} << QStringList() << 4;
    QTest::newRow("station 255") << 0 << "R" << 1 << 2 << QByteArray() << 255 << 1
        << with_sum("FF4601R00001") << 13 << QStringList{"R00001"} << QStringList() << 4;
    QTest::newRow("station 31 is 1F") << 0 << "R" << 1 << 2 << QByteArray() << 31 << 1
        << with_sum("1F4601R00001") << 13 << QStringList{"R00001"} << QStringList() << 4;
    // Seven characters are the longest address text accepted; R1000000 with eight is among the
    // refused requests.
    QTest::newRow("longest address text R999999") << 0 << "R" << 999999 << 2 << QByteArray() << 1 << 1
        << with_sum("014601R999999") << 13 << QStringList{"R999999"} << QStringList() << 4;
    // clang-format on
}

void TestRequestComposer::frames()
{
    QFETCH(int, op);
    QFETCH(QString, type);
    QFETCH(int, addr);
    QFETCH(int, len);
    QFETCH(QByteArray, ba);
    QFETCH(int, station_no);
    QFETCH(int, type_count);
    QFETCH(QByteArray, frame);
    QFETCH(int, reply_length);
    QFETCH(QStringList, names);
    QFETCH(QStringList, values);
    QFETCH(int, digits);

    const std::optional<ComposedRequest> composed =
        compose_request(AreaRequest{Op(op), type, addr, len, 16, type_count, station_no, ba});
    // Checked first, because the lines below dereference the optional, which is undefined when it
    // is empty.
    QVERIFY(composed.has_value());
    QCOMPARE(composed->expected_reply_length, reply_length);
    QCOMPARE(composed->frame, frame);
    // Byte 0 is the start character and bytes 1 and 2 the station, so the command's digits are at
    // 3 and 4.
    QCOMPARE(composed->command, frame.mid(3, 2).toInt(nullptr, 16));  // the command code the frame carries

    // An item occupies 24 bytes. The size is compared before the loop because names is indexed by
    // the item's position.
    QCOMPARE(composed->items.size(), 24 * names.size());
    const QList<RegisterItem> items = frame_text::items_of(composed->items);
    for (int k = 0; k < items.size(); ++k) {
        QCOMPARE(QString::fromLatin1(frame_text::name_of(items[k])), names[k]);
        QCOMPARE(int(items[k].name_len), names[k].size());
        QCOMPARE(int(items[k].digits), digits);
        QCOMPARE(QString::fromLatin1(frame_text::value_of(items[k])), values.isEmpty() ? QString() : values[k]);
    }
}

void TestRequestComposer::unframeable_requests_data()
{
    // clang-format off
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("len");
    QTest::addColumn<QByteArray>("ba");
    QTest::addColumn<int>("station_no");
    QTest::addColumn<int>("type_count");

    QTest::newRow("len 0") << 0 << "R" << 0 << 0 << QByteArray() << 1 << 0;
    // A register needs 2 bytes, so len 1 gives no whole item. DRC needs 4 and fails the same way
    // with 3.
    QTest::newRow("len 1 for a register") << 0 << "R" << 0 << 1 << QByteArray() << 1 << 1;
    QTest::newRow("len 3 for DRC") << 1 << "DRC" << 200 << 3 << hex("010203") << 1 << 1;
    QTest::newRow("negative len") << 0 << "D" << 0 << -4 << QByteArray() << 1 << 1;
    QTest::newRow("negative len of bits") << 0 << "X" << 0 << -1 << QByteArray() << 1 << 1;
    // 255 is the last station that fits the two hex digits of the frame.
    QTest::newRow("station 256") << 0 << "R" << 0 << 2 << QByteArray() << 256 << 1;
    QTest::newRow("station 300") << 0 << "R" << 0 << 2 << QByteArray() << 300 << 1;
    QTest::newRow("station -1") << 0 << "R" << 0 << 2 << QByteArray() << -1 << 1;
    QTest::newRow("negative address") << 0 << "R" << -1 << 2 << QByteArray() << 1 << 1;
    QTest::newRow("negative bit address read as words") << 0 << "X" << -3 << 20 << QByteArray() << 1 << 20;
    QTest::newRow("address text of 8 characters") << 0 << "R" << 1000000 << 2 << QByteArray() << 1 << 1;
    QTest::newRow("DRC10000") << 0 << "DRC" << 10000 << 4 << QByteArray() << 1 << 1;
    // DRC9999 fits in seven characters but the next item, DRC10000, does not, so the limit has to
    // hold for the whole list.
    QTest::newRow("last item's text too long") << 0 << "DRC" << 9999 << 8 << QByteArray() << 1 << 2;
    // 99984 + 16 = 100000, which turns the second text into the eight characters of WX100000.
    QTest::newRow("last word text too long") << 0 << "WX" << 99984 << 4 << QByteArray() << 1 << 2;
    QTest::newRow("long unknown prefix") << 0 << "ABCDEFG" << 1 << 2 << QByteArray() << 1 << 1;
    // Rounding INT_MAX bits up to whole words by adding 15 would overflow an int, so the count
    // must be refused before such arithmetic.
    QTest::newRow("huge bit count read as words") << 0 << "X" << 0 << 1 << QByteArray() << 1 << INT_MAX;
    QTest::newRow("huge register count") << 0 << "R" << 0 << INT_MAX << QByteArray() << 1 << 1;
    // Two registers need 4 bytes and ba has 2, so framing the request would read past the data.
    QTest::newRow("write data shorter than len") << 1 << "R" << 0 << 4 << hex("3412") << 1 << 2;
    QTest::newRow("write of bits without data") << 1 << "Y" << 0 << 1 << QByteArray() << 1 << 1;
    // clang-format on
}

void TestRequestComposer::unframeable_requests()
{
    QFETCH(int, op);
    QFETCH(QString, type);
    QFETCH(int, addr);
    QFETCH(int, len);
    QFETCH(QByteArray, ba);
    QFETCH(int, station_no);
    QFETCH(int, type_count);

    // No frame, so nothing can be sent.
    QVERIFY(!compose_request(AreaRequest{Op(op), type, addr, len, 16, type_count, station_no, ba}).has_value());
}

void TestRequestComposer::probe_frame_is_the_whole_frame()
{
    // data_bits is 1 here and 16 in the table row for the same request, yet the frame is
    // identical: the host layout does not affect what is sent.
    const std::optional<ComposedRequest> probe = compose_request(AreaRequest{OpRead, "X", 0, 1, 1, 1, 1, {}});
    QVERIFY(probe.has_value());
    QCOMPARE(probe->expected_reply_length, 10);
    QCOMPARE(probe->frame, framed("014401X000044"));
}

void TestRequestComposer::frame_layout_needs_an_item_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<int>("station_no");
    // One byte less than an item, so the list has no first item to take the address from.
    QTest::newRow("part of an item") << QByteArray(23, '\0') << 1;
    QTest::newRow("no item") << QByteArray() << 1;
    // The list is valid here, so the station alone causes the refusal.
    QTest::newRow("station 256") << frame_text::item_list({"R00001"}, 4) << 256;
    // clang-format on
}

void TestRequestComposer::frame_layout_needs_an_item()
{
    QFETCH(QByteArray, items);
    QFETCH(int, station_no);
    QVERIFY(!compose_frame(CommandReadWords, items, station_no).has_value());
}

void TestRequestComposer::frame_layout_from_items()
{
    // Items made by hand, not by the composer: the frame takes the first
    // item's text and every item's value digits.
    const QByteArray items = frame_text::item_list({"D00010", "D00011"}, 4, {"1234", "00FF"});
    const std::optional<ComposedRequest> composed = compose_frame(CommandWriteWords, items, 1);
    QVERIFY(composed.has_value());
    // The second address is absent from the frame: the count 02 and the first address imply it.
    // The bytes equal those composed from the area in the D 10 row above.
    QCOMPARE(composed->frame, framed("014702D00010123400FF1B"));
    QCOMPARE(composed->expected_reply_length, 9);
    QCOMPARE(composed->command, int(CommandWriteWords));
    QCOMPARE(composed->items, items);
}

QTEST_APPLESS_MAIN(TestRequestComposer)
#include "request_composer_test.moc"
