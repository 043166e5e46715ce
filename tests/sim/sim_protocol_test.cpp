// SPDX-License-Identifier: Apache-2.0
// krelt-sim over loopback TCP: the replies to the driver's own request frames, byte for byte and as
// the driver's decoders judge them; the register image; refusals; stations; several clients.
#include "tests/sim/sim_client.h"

#include "protocol/mixed_codec.h"
#include "protocol/register_model.h"
#include "protocol/reply_decoder.h"
#include "protocol/request_composer.h"

#include <QTest>

using namespace krelt;
using namespace krelt::test;

namespace {

// Takes the sum digits as written, unlike with_sum(), so a row can give a wrong or lower-case sum.
// The text ends at the first NUL, so frames that hold one are built with an explicit length
// instead. "\x02" stays a literal of its own throughout, because a hex escape would swallow the
// hex digits after it.
QByteArray frame_text(const char *text)  // "<STX>...<ETX>" spelled with \x02 and \x03
{
    return QByteArray(text);
}

// One single-area request through the driver's composer, the simulator and the driver's decoder.
struct Roundtrip
{
    // The frames as they went over the wire, kept so a test can compare them byte for byte beside
    // the decoded result.
    QByteArray request;
    QByteArray reply;
    QByteArray data;  // decoded data (reads) on status 0
    // Stays -1 when the composer refuses the request and nothing is sent; 0 is success.
    int status = -1;
};

// op is 0 for a read and 1 for a write. len counts bytes of host data: one for each bit, two for
// each 16-bit word, so R100 x4 has len 8. Reads pass host_data empty.
Roundtrip roundtrip(QTcpSocket &socket, int op, const QString &type, int addr, int len, const QByteArray &host_data,
                    int data_bits, int type_count, int station = 1)
{
    Roundtrip r;
    const AreaRequest request{Op(op), type, addr, len, data_bits, type_count, station, host_data};
    const std::optional<ComposedRequest> composed = compose_request(request);
    if (!composed)
        return r;
    r.request = composed->frame;
    // The composer knows how long a good reply is, and exchange() is told that length to know how
    // much to read.
    r.reply = exchange(socket, r.request, composed->expected_reply_length);
    QByteArray answer;
    // The decoder gets the request and the composed frame as well as the reply, because the reply
    // alone doesn't say which area or type it answers.
    r.status = decode_reply(request, *composed, r.reply, answer);
    // Only a successful read fills data, so a caller can expect it empty after a write or a
    // refusal.
    if (r.status == 0 && op == 0)
        r.data = answer;
    return r;
}

}  // namespace

// Each test function starts its own simulator process, once for every row, so no value written in
// one row is seen in another. Registers neither loaded nor written read as zero, and many expected
// replies rest on that.
class SimProtocolTest : public QObject
{
    Q_OBJECT

private slots:
    void worked_examples_data();
    void worked_examples();
    void mixed_worked_example();
    void writes_read_back_data();
    void writes_read_back();
    void register_image_data();
    void register_image();
    void refusals_data();
    void refusals();
    void only_listed_stations_answer();
    void clients_share_one_image();
    void bad_load_file_data();
    void bad_load_file();
    void load_file_stations_served_data();
    void load_file_stations_served();
    void load_file_stations_not_listed_data();
    void load_file_stations_not_listed();
};

// Each row holds a register file to load, the arguments of roundtrip(), and then the expected
// request, reply and decoded data.
void SimProtocolTest::worked_examples_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("load");
    QTest::addColumn<int>("op");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("len");
    QTest::addColumn<QByteArray>("host_data");
    // Width of one host value: 1 for bits on reads, 16 for words, 32 for DRC. Bit writes pass 16.
    QTest::addColumn<int>("data_bits");
    QTest::addColumn<int>("type_count");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("data");

    // The request splits into station 01, command 46, count 04, R00100 and sum 74. The sum is that
    // of all bytes from STX on, cut to the low eight bits: here 0x274, so 74. Words travel high
    // digit first, while host data is low byte first, so 0001 becomes 01 00.
    QTest::newRow("read R100 x4") << QByteArray("1 R100 1 2 3 0xFFFF\n") << 0 << "R" << 100 << 8 << QByteArray()
                                  << 16 << 4 << frame_text("\x02" "014604R0010074" "\x03")
                                  << frame_text("\x02" "0146" "0" "000100020003FFFF" "5B" "\x03")
                                  << QByteArray::fromHex("010002000300FFFF");
    // Bits are read with command 44, have four-digit addresses, and come back as one character
    // each; host data holds a whole byte for each bit.
    QTest::newRow("probe read X0") << QByteArray("1 X0 1\n") << 0 << "X" << 0 << 1 << QByteArray() << 1 << 1
                                   << frame_text("\x02" "014401X000044" "\x03") << with_sum("\x02" "0144" "0" "1")
                                   << QByteArray::fromHex("01");
    // A single Y bit is written with command 42, where one action digit replaces the two-digit
    // count; 3 switches the bit on. The reply's sum is 02+30+31+34+32+30 = F9 in hex.
    QTest::newRow("write Y5") << QByteArray() << 1 << "Y" << 5 << 1 << QByteArray::fromHex("01") << 16 << 1
                              << frame_text("\x02" "01423Y00051A" "\x03") << frame_text("\x02" "0142" "0" "F9" "\x03")
                              << QByteArray();
    // Host bytes 34 12 FF 00 are the words 1234 and 00FF, which the frame carries in that order.
    QTest::newRow("write D10 x2") << QByteArray() << 1 << "D" << 10 << 4 << QByteArray::fromHex("3412FF00") << 16 << 2
                                  << frame_text("\x02" "014702D00010123400FF1B" "\x03") << with_sum("\x02" "0147" "0")
                                  << QByteArray();
    // A longer run of bits is fetched as whole words from a multiple of 16: X3 to X22 lie in the
    // two words at WX0000. 0x8421 has bits 0, 5, 10 and 15 set, so its bits 3 to 15 give 13 bytes
    // with ones at X5, X10 and X15. The other 7 bytes are bits 0 to 6 of 0xA5F0, with ones at X20
    // to X22.
    QTest::newRow("read 20 bits from X3") << QByteArray("1 WX0 0x8421 0xA5F0\n") << 0 << "X" << 3 << 20 << QByteArray()
                                          << 1 << 20 << frame_text("\x02" "014602WX00009E" "\x03")
                                          << frame_text("\x02" "0146" "0" "8421A5F0" "B8" "\x03")
                                          << QByteArray::fromHex("00000100000000010000000001" "00000000010101");
    // Several bits go out with command 45, one character for each bit in address order: bytes 01
    // 00 01 become "101".
    QTest::newRow("write M10 x3") << QByteArray() << 1 << "M" << 10 << 3 << QByteArray::fromHex("010001") << 16 << 3
                                  << frame_text("\x02" "014503M0010101CF" "\x03") << with_sum("\x02" "0145" "0")
                                  << QByteArray();
    // A 32-bit value goes with its high word first on the wire, while host data begins with the
    // lowest byte: 34 12 CD AB is ABCD1234.
    QTest::newRow("write DRC200") << QByteArray() << 1 << "DRC" << 200 << 4 << QByteArray::fromHex("3412CDAB") << 32 << 1
                                  << frame_text("\x02" "014701DRC0200ABCD12349E" "\x03") << with_sum("\x02" "0147" "0")
                                  << QByteArray();
    QTest::newRow("read DRC200") << QByteArray("1 DRC200 0xABCD1234\n") << 0 << "DRC" << 200 << 4 << QByteArray() << 32
                                 << 1 << with_sum("\x02" "014601DRC0200") << with_sum("\x02" "0146" "0" "ABCD1234")
                                 << QByteArray::fromHex("3412CDAB");
    // clang-format on
}

void SimProtocolTest::worked_examples()
{
    QFETCH(QByteArray, load);
    QFETCH(int, op);
    QFETCH(QString, type);
    QFETCH(int, addr);
    QFETCH(int, len);
    QFETCH(QByteArray, host_data);
    QFETCH(int, data_bits);
    QFETCH(int, type_count);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, data);

    // The temporary file has to outlive the start of the simulator, which opens it by name. Rows
    // without registers load an empty file, which is accepted.
    auto file = load_file(load);
    QVERIFY(file);
    SimProcess sim;
    QVERIFY2(sim.start({"--load", file->fileName()}), sim.error_text());
    auto socket = connect_to(sim);
    QVERIFY(socket);
    const Roundtrip r = roundtrip(*socket, op, type, addr, len, host_data, data_bits, type_count);
    // The request is compared before the reply, so a fault in the composer shows as such and not
    // as a strange answer.
    QCOMPARE(r.request, request);
    QCOMPARE(r.reply, reply);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.data, data);
    QVERIFY(sim.stop());
}

void SimProtocolTest::mixed_worked_example()
{
    // One value for each kind of element a mixed read takes: words, bits and a 32-bit counter.
    // 0x00A8 sets bits 3, 5 and 7 of WX0.
    auto file = load_file("1 R100 0x1234 0xABCD\n1 WX0 0x00A8\n1 DRC200 0x0009ABCD\n");
    QVERIFY(file);
    SimProcess sim;
    QVERIFY2(sim.start({"--load", file->fileName()}), sim.error_text());
    auto socket = connect_to(sim);
    QVERIFY(socket);

    // Type, first address and number of elements of each group: R100 to R101, X3 to X7 and DRC200.
    const QList<DataElementGroup> groups{{"R", 100, 2}, {"X", 3, 5}, {"DRC", 200, 1}};
    const std::optional<ComposedMixedRead> composed = compose_mixed_read(1, groups);
    QVERIFY(composed);
    // After station 01, command 15 and the element count 03, each element is a two-digit count, a
    // type code and a four-digit hex address. R100 is 0064; the bits are covered by one word from
    // byte 0; DRC200 is element 0, since the counters are numbered from 200 here.
    QCOMPARE(composed->frame, frame_text("\x02"
                                         "011503"
                                         "02>0064"
                                         "010"
                                         "0000"
                                         "01|0000"
                                         "84"
                                         "\x03"));
    const QByteArray reply = exchange(*socket, composed->frame, composed->expected_reply_length);
    // The elements' values follow each other without separators, so only the request tells where
    // one ends. The bit element brings its whole word 00A8, although five bits were asked for.
    QCOMPARE(reply, frame_text("\x02"
                               "0115"
                               "0"
                               "1234ABCD"
                               "00A8"
                               "0009ABCD"
                               "79"
                               "\x03"));
    QByteArray data;
    QCOMPARE(decode_mixed_reply(*composed, reply, data), 0);
    // The whole word is cut down to X3 to X7: bits 3 to 7 of 00A8 are 1, 0, 1, 0, 1, one byte
    // each. The counter 0009ABCD comes out low byte first.
    QCOMPARE(data, QByteArray::fromHex("3412CDAB"
                                       "0100010001"
                                       "CDAB0900"));
    QVERIFY(sim.stop());
}

// Many rows sit at the top of a range, where an off-by-one in the limit check would refuse them:
// D65534 with two words ends at D65535, WC9984 covers bits up to 9999, and DD65534 needs D65535
// for its high half.
void SimProtocolTest::writes_read_back_data()
{
    // clang-format off
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("addr");
    QTest::addColumn<QByteArray>("host_data");
    QTest::addColumn<int>("data_bits");  // of the read

    QTest::newRow("R") << "R" << 100 << QByteArray::fromHex("01020304A0B0") << 16;
    QTest::newRow("D at the top") << "D" << 65534 << QByteArray::fromHex("FFFF1234") << 16;
    QTest::newRow("F") << "F" << 0 << QByteArray::fromHex("7F80") << 16;
    QTest::newRow("RT top") << "RT" << 9999 << QByteArray::fromHex("3412") << 16;
    QTest::newRow("RC") << "RC" << 5 << QByteArray::fromHex("010002000300") << 16;
    QTest::newRow("WX words") << "WX" << 16 << QByteArray::fromHex("21843412") << 16;
    QTest::newRow("WC top") << "WC" << 9984 << QByteArray::fromHex("FFFF") << 16;
    // Two bytes for each element here, against four in the DRC rows: the host values are 16 bits
    // wide although DR is a 32-bit type.
    QTest::newRow("DR low words") << "DR" << 10 << QByteArray::fromHex("341278560100") << 16;
    QTest::newRow("DD top") << "DD" << 65534 << QByteArray::fromHex("CDAB") << 16;
    QTest::newRow("DRT") << "DRT" << 40 << QByteArray::fromHex("5555AAAA") << 16;
    QTest::newRow("DRC x2") << "DRC" << 200 << QByteArray::fromHex("3412CDAB78563412") << 32;
    QTest::newRow("DRC top") << "DRC" << 9999 << QByteArray::fromHex("FFFFFFFF") << 32;
    QTest::newRow("DWY") << "DWY" << 0 << QByteArray::fromHex("CDAB") << 16;
    QTest::newRow("single bit Y") << "Y" << 5 << QByteArray::fromHex("01") << 1;
    QTest::newRow("single bit T (45)") << "T" << 7 << QByteArray::fromHex("01") << 1;
    QTest::newRow("two bits C") << "C" << 9998 << QByteArray::fromHex("0101") << 1;
    // Five bits from M14 end at M18, so the run crosses the word boundary at M16.
    QTest::newRow("bits M across a word") << "M" << 14 << QByteArray::fromHex("0100010101") << 1;
    QTest::newRow("20 bits X") << "X" << 3 << QByteArray::fromHex("0101000100000001010101010000000100000001") << 1;
    // clang-format on
}

// What one client writes through the driver's composer, the next client reads back.
void SimProtocolTest::writes_read_back()
{
    QFETCH(QString, type);
    QFETCH(int, addr);
    QFETCH(QByteArray, host_data);
    QFETCH(int, data_bits);

    SimProcess sim;
    QVERIFY2(sim.start(), sim.error_text());
    const bool bits = is_bit_type(type);
    // Elements, derived from the byte length: a byte for each bit, four bytes for each DRC, two
    // for anything else. Six bytes of R are 3 registers, eight bytes of DRC are 2 counters.
    const int count = bits ? host_data.size() : host_data.size() / (type == "DRC" ? 4 : 2);
    {
        // The block closes the writer's connection before the reader connects, so the values must
        // live in the simulator and not with a client.
        auto writer = connect_to(sim);
        QVERIFY(writer);
        // Writes pass 16 for every type; the row's data_bits applies to the read below.
        const Roundtrip w = roundtrip(*writer, 1, type, addr, host_data.size(), host_data, 16, count);
        QCOMPARE(w.status, 0);
    }
    auto reader = connect_to(sim);
    QVERIFY(reader);
    const Roundtrip r = roundtrip(*reader, 0, type, addr, host_data.size(), {}, data_bits, count);
    QCOMPARE(r.status, 0);
    QCOMPARE(r.data, host_data);
    QVERIFY(sim.stop());
}

// These frames are written out by hand and don't pass through the driver's composer, so the
// simulator is tested on its own, including forms the other tests don't send. Each write must
// succeed before the read is judged.
void SimProtocolTest::register_image_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("write");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("reply");

    // Four bits 1, 1, 0, 1 from X17 set X17, X18 and X20. In the word at WX16 those are bits 1, 2
    // and 4: 2 + 4 + 16 = 0x16.
    QTest::newRow("bits make the word") << with_sum("\x02" "014504X00171101") << with_sum("\x02" "014601WX0016")
                                        << with_sum("\x02" "0146" "0" "0016");
    // The lowest address is bit 0 of the word: 8001 at WY32 sets Y32 and leaves Y33 clear, so two
    // bits read "10". The next row finds the same word's top bit at Y47.
    QTest::newRow("the word holds bits") << with_sum("\x02" "014701WY00328001") << with_sum("\x02" "014402Y0032")
                                         << with_sum("\x02" "0144" "0" "10");
    QTest::newRow("top bit of the word") << with_sum("\x02" "014701WY00328001") << with_sum("\x02" "014401Y0047")
                                         << with_sum("\x02" "0144" "0" "1");
    // DR10 spans R10 and R11 with the low word in R10, so reading the two registers gives 1234
    // before ABCD.
    QTest::newRow("DR is R pair, low first") << with_sum("\x02" "014701DR00010ABCD1234")
                                             << with_sum("\x02" "014602R00010") << with_sum("\x02" "0146" "0" "1234ABCD");
    QTest::newRow("D pair read as DD") << with_sum("\x02" "014702D0002056781234") << with_sum("\x02" "014601DD00020")
                                       << with_sum("\x02" "0146" "0" "12345678");
    // A 32-bit value may start inside a word: from M8 it fills M8 to M39. Shifted up by 8 bits,
    // 12345678 leaves 7800 in the first word, 3456 in the second and 0012 in the third.
    QTest::newRow("DWM is 32 bits from bit n") << with_sum("\x02" "014701DWM000812345678")
                                               << with_sum("\x02" "014603WM0000")
                                               << with_sum("\x02" "0146" "0" "780034560012");
    // RC200 and DRC200 share a number but no storage, unlike R and DR: the counter still reads
    // zero after the write.
    QTest::newRow("DRC is not RC") << with_sum("\x02" "014701RC02001111") << with_sum("\x02" "014601DRC0200")
                                   << with_sum("\x02" "0146" "0" "00000000");
    QTest::newRow("mixed DRC element e is DRC e+200") << with_sum("\x02" "014701DRC0205CAFEBABE")
                                                      << with_sum("\x02" "011501" "01|0005")
                                                      << with_sum("\x02" "0115" "0" "CAFEBABE");
    // Bit elements are addressed in bytes: address 4 is bit 4 x 8 = 32, where WX0032 was written.
    QTest::newRow("mixed bit element counts bytes") << with_sum("\x02" "014701WX003200F0")
                                                    << with_sum("\x02" "011501" "010" "0004")
                                                    << with_sum("\x02" "0115" "0" "00F0");
    // Byte 1 starts at bit 8, so the word read is the high byte AB of the first word, now the low
    // half, with the zero byte of the next word above it.
    QTest::newRow("mixed odd byte address") << with_sum("\x02" "014701WS0000AB00")
                                            << with_sum("\x02" "011501" "012" "0001") << with_sum("\x02" "0115" "0" "00AB");
    // The code ";" reads RT7, just written. "<" at the same number reads a different register,
    // still zero, so the two codes aren't mixed up.
    QTest::newRow("mixed register codes") << with_sum("\x02" "014701RT0007BEEF")
                                          << with_sum("\x02" "011502" "01;0007" "01<0007")
                                          << with_sum("\x02" "0115" "0" "BEEF" "0000");
    // Count 00 in a mixed element means no words: the first element adds nothing and the reply
    // holds a single D7. In a plain read, 00 means 256, as the next row shows.
    QTest::newRow("mixed word count 00") << with_sum("\x02" "014701D000071234")
                                         << with_sum("\x02" "011502" "00=0007" "01=0007")
                                         << with_sum("\x02" "0115" "0" "1234");
    // Only R255, the last of the 256 registers, is set, so the value at the end of the reply
    // proves the full length: 255 zero words, then 1234.
    QTest::newRow("count 00 reads 256") << with_sum("\x02" "014701R002551234") << with_sum("\x02" "014600R00000")
                                        << with_sum("\x02" "0146" "0" + QByteArray(255 * 4, '0') + "1234");
    // clang-format on
}

void SimProtocolTest::register_image()
{
    QFETCH(QByteArray, write);
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, reply);

    SimProcess sim;
    QVERIFY2(sim.start(), sim.error_text());
    auto socket = connect_to(sim);
    QVERIFY(socket);
    // An accepted write is answered in 9 bytes: STX, station (2), command (2), status 0, sum (2)
    // and ETX. The command is copied from the request, where it stands after STX and the two
    // station digits, at offset 3.
    QCOMPARE(exchange(*socket, write, 9), with_sum("\x02"
                                                   "01"
                                                   + write.mid(3, 2) + "0"));
    QCOMPARE(exchange(*socket, read, reply.size()), reply);
    QVERIFY(sim.stop());
}

// Refusals echo station and command, then a status digit: 1 for an unknown command, 2 for a
// malformed frame, 3 for a wrong sum, 4 for an address out of range, 5 for a type that doesn't
// exist or doesn't fit the command. The sums are right except where the row is about them, so the
// frame gets as far as the check it is meant for.
void SimProtocolTest::refusals_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("unknown command") << with_sum("\x02" "014801Y0005") << with_sum("\x02" "0148" "1");
    QTest::newRow("command not hex") << with_sum("\x02" "01ZZ01Y0005") << with_sum("\x02" "01ZZ" "1");
    QTest::newRow("sum check off by one") << frame_text("\x02" "014604R0010075" "\x03") << with_sum("\x02" "0146" "3");
    // Accepted, not refused: the sum digits may be lower case. The two words read are zero because
    // nothing was loaded.
    QTest::newRow("sum check in lower case taken") << frame_text("\x02" "014602WX00009e" "\x03")
                                                     << with_sum("\x02" "0146" "0" "00000000");
    QTest::newRow("too short") << frame_text("\x02" "0146" "\x03") << with_sum("\x02" "0146" "2");
    QTest::newRow("count not hex") << with_sum("\x02" "0146ZZR00100") << with_sum("\x02" "0146" "2");
    QTest::newRow("address not decimal") << with_sum("\x02" "014601R001A0") << with_sum("\x02" "0146" "2");
    // R takes five address digits; with four the frame is malformed (2). Too many digits, as in
    // the X10000 row below, are still read as a number and refused for their range (4).
    QTest::newRow("address digits missing") << with_sum("\x02" "014601R0010") << with_sum("\x02" "0146" "2");
    // Count 02 needs eight digits of data, and only seven follow the address.
    QTest::newRow("short write data") << with_sum("\x02" "014702D00010123400F") << with_sum("\x02" "0147" "2");
    QTest::newRow("bit value 2") << with_sum("\x02" "014501Y00052") << with_sum("\x02" "0145" "2");
    QTest::newRow("action digit 5") << with_sum("\x02" "0142" "5Y0005") << with_sum("\x02" "0142" "2");
    QTest::newRow("write value not hex") << with_sum("\x02" "014701R00000GGGG") << with_sum("\x02" "0147" "2");
    QTest::newRow("bit beyond 9999") << with_sum("\x02" "014401X10000") << with_sum("\x02" "0144" "4");
    QTest::newRow("run past R65535") << with_sum("\x02" "014602R65535") << with_sum("\x02" "0146" "4");
    // DR65535 would need R65536 for its high word, so a 32-bit type must end one address earlier
    // than a 16-bit one.
    QTest::newRow("pair past R65535") << with_sum("\x02" "014601DR65535") << with_sum("\x02" "0146" "4");
    // A word covers 16 bits: from X9985 it would end at X10000. WX9984 is the last that fits.
    QTest::newRow("word past X9999") << with_sum("\x02" "014601WX9985") << with_sum("\x02" "0146" "4");
    QTest::newRow("RT beyond 9999") << with_sum("\x02" "014601RT10000") << with_sum("\x02" "0146" "4");
    // The number doesn't fit 32 bits. It must come out as out of range, not wrap round to some
    // valid address.
    QTest::newRow("huge address") << with_sum("\x02" "014601R99999999999") << with_sum("\x02" "0146" "4");
    QTest::newRow("unknown prefix") << with_sum("\x02" "014601Q00100") << with_sum("\x02" "0146" "5");
    // Prefixes are upper case only, and a lower-case one counts as malformed (2), not as an
    // unknown type (5).
    QTest::newRow("lower-case prefix") << with_sum("\x02" "014601r00100") << with_sum("\x02" "0146" "2");
    // X, and R in the next two rows, are known prefixes, but the command doesn't take them: 46
    // reads words, 44 and 42 work on bits.
    QTest::newRow("bits with 46") << with_sum("\x02" "014601X0000") << with_sum("\x02" "0146" "5");
    QTest::newRow("register with 44") << with_sum("\x02" "014401R00000") << with_sum("\x02" "0144" "5");
    QTest::newRow("register with 42") << with_sum("\x02" "01423R00000") << with_sum("\x02" "0142" "5");
    // The count says two elements, while the frame holds just one.
    QTest::newRow("mixed element count wrong") << with_sum("\x02" "011502" "02>0064") << with_sum("\x02" "0115" "2");
    QTest::newRow("mixed element cut") << with_sum("\x02" "011501" "02>006") << with_sum("\x02" "0115" "2");
    QTest::newRow("mixed unknown type code") << with_sum("\x02" "011501" "01A0000") << with_sum("\x02" "0115" "5");
    // The type code is a NUL, so the length 14 is given; without it the array would end there. The
    // literal is split after "\0" because an octal escape would take in the zeros that follow.
    QTest::newRow("mixed no-code prefix") << with_sum(QByteArray("\x02" "011501" "01\0" "0000", 14))
                                          << with_sum("\x02" "0115" "5");
    // Byte 04E1 is 1249, so the element starts at bit 9992, and its two words would run to bit
    // 10023.
    QTest::newRow("mixed bits past 9999") << with_sum("\x02" "011501" "020" "04E1") << with_sum("\x02" "0115" "4");
    // FFFF lies outside the counters however it is read: as -1 it would be DRC199, as 65535 far
    // above the top.
    QTest::newRow("mixed DRC below 200") << with_sum("\x02" "011501" "01|FFFF") << with_sum("\x02" "0115" "4");
    // The NUL sits among the address digits, where code treating the frame as a C string would
    // stop early. The length 13 keeps it in the frame.
    QTest::newRow("NUL in address") << with_sum(QByteArray("\x02" "014601R0\0" "100", 13)) << with_sum("\x02" "0146" "2");
    // clang-format on
}

void SimProtocolTest::refusals()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);

    SimProcess sim;
    QVERIFY2(sim.start(), sim.error_text());
    auto socket = connect_to(sim);
    QVERIFY(socket);
    // Reading exactly the refusal's length leaves nothing over, so the next exchange on this
    // socket starts with its own reply.
    QCOMPARE(exchange(*socket, request, reply.size()), reply);
    // and the next request is served as usual
    QCOMPARE(exchange(*socket,
                      with_sum("\x02"
                               "014401X0000"),
                      10),
             with_sum("\x02"
                      "0144"
                      "0"
                      "0"));
    QVERIFY(sim.stop());
}

void SimProtocolTest::only_listed_stations_answer()
{
    // Leaves out station 2 between those listed, so a range wrongly filled in would be noticed.
    SimProcess sim;
    QVERIFY2(sim.start({"--stations", "1,3-4"}), sim.error_text());
    auto socket = connect_to(sim);
    QVERIFY(socket);
    // Station 2 is not served: the reply to the station 1 frame sent right after is all that comes.
    const QByteArray reply = exchange(*socket,
                                      with_sum("\x02"
                                               "024401X0000")
                                          + with_sum("\x02"
                                                     "014401X0000"),
                                      10);
    // Both frames go out in one write. Had station 2 answered, its 0244 would have come first and
    // filled the 10 bytes read.
    QCOMPARE(reply, with_sum("\x02"
                             "0144"
                             "0"
                             "0"));
    // The same check with FF, station 255, which isn't in the list and so gets no reply either.
    // Station 4 answers as the end of the range 3-4.
    QCOMPARE(exchange(*socket,
                      with_sum("\x02"
                               "FF4401X0000")
                          + with_sum("\x02"
                                     "044401X0000"),
                      10),
             with_sum("\x02"
                      "0444"
                      "0"
                      "0"));
    // Every station has an image of its own.
    QCOMPARE(exchange(*socket,
                      with_sum("\x02"
                               "034701R00100BEEF"),
                      9),
             with_sum("\x02"
                      "0347"
                      "0"));
    QCOMPARE(exchange(*socket,
                      with_sum("\x02"
                               "034601R00100"),
                      13),
             with_sum("\x02"
                      "0346"
                      "0"
                      "BEEF"));
    // R100 of station 1 is still zero after BEEF went to R100 of station 3.
    QCOMPARE(exchange(*socket,
                      with_sum("\x02"
                               "014601R00100"),
                      13),
             with_sum("\x02"
                      "0146"
                      "0"
                      "0000"));
    // A station field the decoder compares exactly: 1F for station 31 (hex either case accepted).
    SimProcess sim31;
    QVERIFY2(sim31.start({"--stations", "31"}), sim31.error_text());
    auto socket31 = connect_to(sim31);
    QVERIFY(socket31);
    // The request's station is 1f and the reply's 1F: the answer is put in upper case, not copied
    // from the request.
    QCOMPARE(exchange(*socket31,
                      with_sum("\x02"
                               "1f4401X0000"),
                      10),
             with_sum("\x02"
                      "1F44"
                      "0"
                      "0"));
    QVERIFY(sim.stop());
    QVERIFY(sim31.stop());
}

// Several clients at once, their frames interleaved byte by byte, all on one register image.
void SimProtocolTest::clients_share_one_image()
{
    SimProcess sim;
    QVERIFY2(sim.start(), sim.error_text());
    // Must stay below 10, since i and i + 1 are put into the frames as a single digit each.
    constexpr int n = 6;
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < n; ++i) {
        clients.push_back(connect_to(sim));
        QVERIFY(clients.back());
    }
    // Client i writes i + 1 to its own register R1000 + i, so each value tells which client it
    // came from.
    QList<QByteArray> frames;
    for (int i = 0; i < n; ++i)
        frames << with_sum("\x02"
                           "014701R0100"
                           + QByteArray::number(i) + "000" + QByteArray::number(i + 1));
    // All frames have the same length, so the first one's size serves for all. Sending byte by
    // byte means every client's frame is incomplete while the others' bytes arrive, so the
    // simulator must collect each connection's bytes separately.
    for (int at = 0; at < frames[0].size(); ++at) {
        for (int i = 0; i < n; ++i) {
            clients[i]->write(frames[i].mid(at, 1));
            // Hands the byte to the system at once; otherwise the socket would hold the bytes back
            // and send them as one piece.
            clients[i]->flush();
        }
    }
    for (int i = 0; i < n; ++i)
        QCOMPARE(read_bytes(*clients[i], 9, reply_wait_ms), with_sum("\x02"
                                                                     "0147"
                                                                     "0"));
    for (int i = 0; i < n; ++i) {
        // Each register is read by the next client and not the one that wrote it: client 0 reads
        // R1005, written by client 5, and gets 0006.
        QCOMPARE(exchange(*clients[(i + 1) % n],
                          with_sum("\x02"
                                   "014601R0100"
                                   + QByteArray::number(i)),
                          13),
                 with_sum("\x02"
                          "0146"
                          "0"
                          "000"
                          + QByteArray::number(i + 1)));
    }
    QVERIFY(sim.stop());
}

// The messages give the line, counted from 1, and quote the text that was refused.
void SimProtocolTest::bad_load_file_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("station") << QByteArray("1 R1 1\n256 R1 1\n") << QByteArray(":2: bad station 256");
    QTest::newRow("prefix") << QByteArray("1 Q100 1\n") << QByteArray(":1: bad address Q100");
    QTest::newRow("value") << QByteArray("# fine\n1 R100 0xZZ\n") << QByteArray(":2: bad value 0xZZ");
    // Several values on a line fill consecutive addresses, so the second one would land on X10000,
    // past the last bit.
    QTest::newRow("range") << QByteArray("1 X9999 1 1\n") << QByteArray(":1: address X10000 out of range");
    QTest::newRow("fields") << QByteArray("1 R100\n") << QByteArray(":1: expected STATION ADDRESS VALUE");
    // clang-format on
}

void SimProtocolTest::bad_load_file()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, message);

    auto file = load_file(text);
    QVERIFY(file);
    // A plain QProcess, since the simulator is expected to exit by itself instead of serving.
    QProcess sim;
    sim.start(QStringLiteral(KRELT_SIM_PATH), {"--load", file->fileName()});
    QVERIFY(sim.waitForFinished(reply_wait_ms));
    QCOMPARE(sim.exitCode(), 2);
    const QByteArray err = sim.readAllStandardError();
    // Searched for inside the output, because the temporary file's name stands before the message
    // and differs on every run.
    QVERIFY2(err.contains(message), err.constData());
    // A bad file must be found before anything is announced on standard output.
    QVERIFY(sim.readAllStandardOutput().isEmpty());
}

void SimProtocolTest::load_file_stations_served_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");  // before the --load options
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QList<int>>("silent");  // stations that must not answer

    // Stations 2 and 4 lie beside the loaded station 3; their silence shows that just the named
    // stations are added.
    QTest::newRow("without --stations: 1 and the file's") << QStringList{} << QList<QByteArray>{"3 R100 0x1234\n7 R100 0x0077\n"}
                                                          << QList<int>{2, 4};
    // Stations are gathered from all the files, and the comment and blank line of the second don't
    // disturb that.
    QTest::newRow("without --stations: every file's")
        << QStringList{} << QList<QByteArray>{"3 R100 0x1234\n", "# the other one\n\n7 R100 0x0077\n"} << QList<int>{2};
    QTest::newRow("--stations holds them all") << QStringList{"--stations", "1,3,7"}
                                               << QList<QByteArray>{"3 R100 0x1234\n7 R100 0x0077\n"} << QList<int>{2};
    // Station 8 is the first one past the end of the range.
    QTest::newRow("--stations as a range") << QStringList{"--stations", "0-7"}
                                           << QList<QByteArray>{"3 R100 0x1234\n", "7 R100 0x0077\n"} << QList<int>{8};
    // clang-format on
}

// Values loaded for a station are read back from it: the stations a load file names are served,
// by --stations or, without it, beside station 1.
void SimProtocolTest::load_file_stations_served()
{
    QFETCH(QStringList, args);
    QFETCH(QList<QByteArray>, files);
    QFETCH(QList<int>, silent);
    // Keeps the temporary files until the end of the test; each is removed when its object goes,
    // and the simulator has to find them all when it starts.
    std::vector<std::unique_ptr<QTemporaryFile>> kept;
    for (const QByteArray &text : files) {
        kept.push_back(load_file(text));
        args << "--load" << kept.back()->fileName();
    }
    SimProcess sim;
    QVERIFY2(sim.start(args), sim.error_text());
    auto socket = connect_to(sim);
    QVERIFY(socket);
    QCOMPARE(exchange(*socket,
                      with_sum("\x02"
                               "034601R00100"),
                      13),
             with_sum("\x02"
                      "0346"
                      "0"
                      "1234"));
    QCOMPARE(exchange(*socket,
                      with_sum("\x02"
                               "074601R00100"),
                      13),
             with_sum("\x02"
                      "0746"
                      "0"
                      "0077"));
    // Station 1 is served in every row though no file names it, and its R100 stays zero: the
    // loaded values went to their own stations alone.
    QCOMPARE(exchange(*socket,
                      with_sum("\x02"
                               "014601R00100"),
                      13),
             with_sum("\x02"
                      "0146"
                      "0"
                      "0000"));
    // A station not served stays silent: the reply to the station 1 frame after it is all that comes.
    for (const int station : silent) {
        // The station field is two upper-case hex digits, so 8 becomes "08" and 10 would become
        // "0A".
        const QByteArray field = QByteArray::number(station, 16).rightJustified(2, '0').toUpper();
        QCOMPARE(exchange(*socket,
                          with_sum("\x02" + field + "4601R00100")
                              + with_sum("\x02"
                                         "014601R00100"),
                          13),
                 with_sum("\x02"
                          "0146"
                          "0"
                          "0000"));
    }
    QVERIFY(sim.stop());
}

void SimProtocolTest::load_file_stations_not_listed_data()
{
    // clang-format off
    QTest::addColumn<QString>("stations");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("message");  // after "krelt-sim: FILE"

    const QByteArray hint = "; add them to --stations or leave it out to serve every station the load files name\n";
    QTest::newRow("one station") << "1" << QByteArray("1 R1 1\n3 R100 0x1234\n")
                                 << ": stations not served by --stations 1: 3 (line 2)" + hint;
    QTest::newRow("several, each at its first line")
        << "1" << QByteArray("# plant\n9 D5 1\n1 R1 1\n3 R100 1\n3 R101 2\n9 D6 1\n")
        << ": stations not served by --stations 1: 3 (line 4), 9 (line 2)" + hint;
    // The message repeats the station list as it was typed, with the range not spelled out.
    QTest::newRow("outside a range") << "0-3,7" << QByteArray("2 R1 1\n7 R1 1\n8 X3 1\n")
                                     << ": stations not served by --stations 0-3,7: 8 (line 3)" + hint;
    // clang-format on
}

// With --stations given the list is meant: a load file naming other stations is refused, with
// the stations it names that are not served.
void SimProtocolTest::load_file_stations_not_listed()
{
    QFETCH(QString, stations);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, message);
    auto file = load_file(text);
    QVERIFY(file);
    QProcess sim;
    sim.start(QStringLiteral(KRELT_SIM_PATH), {"--stations", stations, "--load", file->fileName()});
    QVERIFY(sim.waitForFinished(reply_wait_ms));
    QCOMPARE(sim.exitCode(), 2);
    // The whole of standard error is compared, so no second message may appear. The file name is
    // converted to the local 8-bit encoding to match the bytes the program prints.
    QCOMPARE(sim.readAllStandardError(), "krelt-sim: " + file->fileName().toLocal8Bit() + message);
    QVERIFY(sim.readAllStandardOutput().isEmpty());
}

// No GUI is needed, but the sockets and processes used here rely on the application object that
// this macro creates.
QTEST_GUILESS_MAIN(SimProtocolTest)
#include "sim_protocol_test.moc"
