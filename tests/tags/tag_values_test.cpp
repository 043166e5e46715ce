// SPDX-License-Identifier: Apache-2.0
// Tag values against golden bytes: a read's host data (least significant byte of each point
// first) decoded into values, and values written into requests. The bytes are worked out from
// IEEE 754, BCD and ASCII by hand and with python3's struct module, never by our encoder.
#include "tags/tag_status.h"
#include "tags/tag_value.h"
#include "tests/tags/tag_definition_text.h"

#include <QtTest>

#include <cmath>

using namespace krelt::tags;
using tag_text::tag_of;

class TagValuesTest : public QObject
{
    Q_OBJECT

private slots:
    void decoded_data();
    void decoded();
    void written_data();
    void written();
    void refused_writes_data();
    void refused_writes();
    void ranges_data();
    void ranges();
    void sim_values_data();
    void sim_values();
};

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

void compare_values(const QVariant &actual, const QVariant &expected)
{
    QCOMPARE(actual.userType(), expected.userType());
    if (expected.userType() == QMetaType::Double) {
        const double e = expected.toDouble();
        const double a = actual.toDouble();
        if (std::isnan(e))
            QVERIFY2(std::isnan(a), qPrintable(QString::number(a)));
        else
            QCOMPARE(a, e);
    } else {
        QCOMPARE(actual, expected);
    }
}

}  // namespace

void TagValuesTest::decoded_data()
{
    // clang-format off
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");

    const auto integer = [](qint64 v) { return QVariant(v); };
    const auto real = [](double v) { return QVariant(v); };

    QTest::newRow("bool on a bit, set") << "Y5" << "bool" << "" << hex("01") << QVariant(true) << "1" << 0;
    QTest::newRow("bool on a bit, clear") << "Y5" << "bool" << "" << hex("00") << QVariant(false) << "0" << 0;
    QTest::newRow("bit 3 of R120 set") << "R120.3" << "bool" << "" << hex("0800") << QVariant(true) << "1" << 0;
    QTest::newRow("bit 3 of R120 clear, others set") << "R120.3" << "bool" << "" << hex("f7ff") << QVariant(false) << "0" << 0;
    QTest::newRow("bit 15 is the high byte's top") << "R120.15" << "bool" << "" << hex("0080") << QVariant(true) << "1" << 0;
    QTest::newRow("bit 31 of DRC200") << "DRC200.31" << "bool" << "" << hex("00000080") << QVariant(true) << "1" << 0;

    // 0xCFC7 is int16 -12345, uint16 53191.
    QTest::newRow("int16 negative") << "R100" << "int16" << "" << hex("c7cf") << integer(-12345) << "-12345" << 0;
    QTest::newRow("uint16 of the same bits") << "R100" << "uint16" << "" << hex("c7cf") << integer(53191) << "53191" << 0;
    QTest::newRow("int16 lowest") << "D0" << "int16" << "" << hex("0080") << integer(-32768) << "-32768" << 0;
    QTest::newRow("uint16 on DR10: its low 16 bits") << "DR10" << "uint16" << "" << hex("3412") << integer(4660) << "4660" << 0;
    QTest::newRow("uint16 on WX16") << "WX16" << "uint16" << "" << hex("3412") << integer(4660) << "4660" << 0;
    // 0x04D2 = 1234: 1234 x 0.1 - 5.
    QTest::newRow("int16 scaled") << "R100" << "int16" << "scale=0.1 offset=-5" << hex("d204") << real(118.4) << "118.4" << 0;
    // -1 x -2 + 100.
    QTest::newRow("negative scale") << "R100" << "int16" << "scale=-2 offset=100" << hex("ffff") << real(102) << "102" << 0;

    // -2 is 0xFFFFFFFE: low word 0xFFFE.
    QTest::newRow("int32 on DRC") << "DRC200" << "int32" << "" << hex("feffffff") << integer(-2) << "-2" << 0;
    QTest::newRow("int32 low-first") << "R100" << "int32" << "" << hex("feffffff") << integer(-2) << "-2" << 0;
    QTest::newRow("int32 high-first") << "R100" << "int32" << "word_order=high-first" << hex("fffffeff") << integer(-2) << "-2" << 0;
    QTest::newRow("int32 lowest") << "DRC200" << "int32" << "" << hex("00000080") << integer(-2147483648LL) << "-2147483648" << 0;
    // 4000000000 = 0xEE6B2800.
    QTest::newRow("uint32 on DRC") << "DRC200" << "uint32" << "" << hex("00286bee") << integer(4000000000LL) << "4000000000" << 0;
    QTest::newRow("uint32 low-first") << "D10" << "uint32" << "word_order=low-first" << hex("00286bee") << integer(4000000000LL) << "4000000000" << 0;
    QTest::newRow("uint32 high-first") << "D10" << "uint32" << "word_order=high-first" << hex("6bee0028") << integer(4000000000LL) << "4000000000" << 0;
    QTest::newRow("uint32 on two words WX0 WX16") << "WX0" << "uint32" << "" << hex("00286bee") << integer(4000000000LL) << "4000000000" << 0;

    // IEEE 754 single: 21.5 = 0x41AC0000, -123.25 = 0xC2F68000, 0.1 = 0x3DCCCCCD.
    QTest::newRow("float32 on DRC") << "DRC200" << "float32" << "" << hex("0000ac41") << real(21.5) << "21.5" << 0;
    QTest::newRow("float32 low-first") << "R100" << "float32" << "" << hex("0080f6c2") << real(-123.25) << "-123.25" << 0;
    QTest::newRow("float32 high-first") << "R100" << "float32" << "word_order=high-first" << hex("f6c20080") << real(-123.25) << "-123.25" << 0;
    QTest::newRow("float32 0.1 shown short") << "DRC200" << "float32" << "" << hex("cdcccc3d") << real(double(0.1f)) << "0.1" << 0;
    QTest::newRow("float32 largest") << "DRC200" << "float32" << "" << hex("ffff7f7f") << real(3.4028234663852886e38) << "3.4028235e+38" << 0;
    QTest::newRow("float32 smallest subnormal") << "DRC200" << "float32" << "" << hex("01000000") << real(1.401298464324817e-45) << "1e-45" << 0;
    QTest::newRow("float32 nan") << "DRC200" << "float32" << "" << hex("0000c07f") << real(std::nan("")) << "nan" << 0;
    QTest::newRow("float32 +inf") << "DRC200" << "float32" << "" << hex("0000807f") << real(HUGE_VAL) << "inf" << 0;
    QTest::newRow("float32 -inf") << "R100" << "float32" << "word_order=high-first" << hex("80ff0000") << real(-HUGE_VAL) << "-inf" << 0;
    QTest::newRow("float32 scaled") << "DRC200" << "float32" << "scale=2 offset=1" << hex("0000ac41") << real(44) << "44" << 0;

    // 64 bits on four registers, or on two DRC registers; golden bytes from python3's struct
    // ('<q', '<Q', '>d'): -2 is FFFFFFFFFFFFFFFE, 1.5 is 3FF8000000000000.
    QTest::newRow("int64 low-first") << "R100" << "int64" << "" << hex("feffffffffffffff") << integer(-2) << "-2" << 0;
    // 0x0123456789ABCDEF = 81985529216486895: R100 = 0x0123 ... R103 = 0xCDEF.
    QTest::newRow("int64 high-first") << "R100" << "int64" << "word_order=high-first" << hex("23016745ab89efcd") << integer(81985529216486895LL) << "81985529216486895" << 0;
    QTest::newRow("int64 lowest") << "D0" << "int64" << "" << hex("0000000000000080") << integer(INT64_MIN) << "-9223372036854775808" << 0;
    QTest::newRow("int64 on two DRC") << "DRC200" << "int64" << "" << hex("feffffffffffffff") << integer(-2) << "-2" << 0;
    // 0xFEDCBA9876543210 = 18364758544493064720, above the int64s.
    QTest::newRow("uint64 above the int64s") << "R100" << "uint64" << "" << hex("1032547698badcfe") << QVariant(quint64(18364758544493064720ULL)) << "18364758544493064720" << 0;
    QTest::newRow("uint64 small") << "R100" << "uint64" << "" << hex("2a00000000000000") << integer(42) << "42" << 0;
    QTest::newRow("float64 low-first") << "R100" << "float64" << "" << hex("000000000000f83f") << real(1.5) << "1.5" << 0;
    QTest::newRow("float64 high-first") << "R100" << "float64" << "word_order=high-first" << hex("f83f000000000000") << real(1.5) << "1.5" << 0;
    QTest::newRow("float64 on two DRC low-first") << "DRC200" << "float64" << "" << hex("000000000000f83f") << real(1.5) << "1.5" << 0;
    QTest::newRow("float64 on two DRC high-first") << "DRC200" << "float64" << "word_order=high-first" << hex("0000f83f00000000") << real(1.5) << "1.5" << 0;
    QTest::newRow("float64 0.1 shown short") << "R100" << "float64" << "" << hex("9a9999999999b93f") << real(0.1) << "0.1" << 0;
    QTest::newRow("float64 -0") << "R100" << "float64" << "" << hex("0000000000000080") << real(-0.0) << "-0" << 0;
    QTest::newRow("float32 -0") << "DRC200" << "float32" << "" << hex("00000080") << real(-0.0) << "-0" << 0;
    // The four orders of float32 123.456, '>f' 42 F6 E9 79 = A B C D; registers as words:
    // ABCD R100 = 0x42F6, R101 = 0xE979; BADC 0xF642 0x79E9; CDAB 0xE979 0x42F6; DCBA 0x79E9 0xF642.
    QTest::newRow("float32 ABCD") << "R100" << "float32" << "word_order=high-first" << hex("f64279e9") << real(double(123.456f)) << "123.456" << 0;
    QTest::newRow("float32 BADC") << "R100" << "float32" << "word_order=high-first byte_order=low-first" << hex("42f6e979") << real(double(123.456f)) << "123.456" << 0;
    QTest::newRow("float32 CDAB") << "R100" << "float32" << "word_order=low-first" << hex("79e9f642") << real(double(123.456f)) << "123.456" << 0;
    QTest::newRow("float32 DCBA") << "R100" << "float32" << "word_order=low-first byte_order=low-first" << hex("e97942f6") << real(double(123.456f)) << "123.456" << 0;
    // pi, '>d' 40 09 21 FB 54 44 2D 18: the same four orders over four registers.
    QTest::newRow("float64 ABCD") << "R100" << "float64" << "word_order=high-first" << hex("0940fb214454182d") << real(3.141592653589793) << "3.141592653589793" << 0;
    QTest::newRow("float64 BADC") << "R100" << "float64" << "word_order=high-first byte_order=low-first" << hex("400921fb54442d18") << real(3.141592653589793) << "3.141592653589793" << 0;
    QTest::newRow("float64 CDAB") << "R100" << "float64" << "" << hex("182d4454fb210940") << real(3.141592653589793) << "3.141592653589793" << 0;
    QTest::newRow("float64 DCBA") << "R100" << "float64" << "byte_order=low-first" << hex("2d18544421fb4009") << real(3.141592653589793) << "3.141592653589793" << 0;
    // A register holding 0x3412 with its bytes swapped is 0x1234 = 4660.
    QTest::newRow("int16 byte_order low-first") << "R100" << "int16" << "byte_order=low-first" << hex("1234") << integer(4660) << "4660" << 0;
    QTest::newRow("bcd16 byte_order low-first") << "D10" << "bcd16" << "byte_order=low-first" << hex("1234") << integer(1234) << "1234" << 0;

    // BCD: each nibble a decimal digit.
    QTest::newRow("bcd16") << "D10" << "bcd16" << "" << hex("3412") << integer(1234) << "1234" << 0;
    QTest::newRow("bcd16 highest") << "D10" << "bcd16" << "" << hex("9999") << integer(9999) << "9999" << 0;
    QTest::newRow("bcd16 with a nibble A") << "D10" << "bcd16" << "" << hex("a412") << QVariant() << "" << int(TagStatusNotBcd);
    QTest::newRow("bcd32 on DRC") << "DRC200" << "bcd32" << "" << hex("78563412") << integer(12345678) << "12345678" << 0;
    QTest::newRow("bcd32 low-first") << "R100" << "bcd32" << "" << hex("78563412") << integer(12345678) << "12345678" << 0;
    QTest::newRow("bcd32 high-first") << "R100" << "bcd32" << "word_order=high-first" << hex("34127856") << integer(12345678) << "12345678" << 0;
    QTest::newRow("bcd16 scaled") << "D10" << "bcd16" << "scale=0.5" << hex("2500") << real(12.5) << "12.5" << 0;

    // ASCII "Boiler 1" = 42 6F 69 6C 65 72 20 31: R300 = 0x426F (first character high) is 6F 42.
    QTest::newRow("string high-first") << "R300" << "string" << "length=8" << hex("6f426c6972653120") << QVariant("Boiler 1") << "Boiler 1" << 0;
    QTest::newRow("string low-first") << "R300" << "string" << "length=8 byte_order=low-first" << hex("426f696c65722031") << QVariant("Boiler 1") << "Boiler 1" << 0;
    // Length 3 in two registers: the fourth byte is not the tag's.
    QTest::newRow("odd length") << "R300" << "string" << "length=3" << hex("62616463") << QVariant("abc") << "abc" << 0;
    QTest::newRow("ends at a NUL") << "R300" << "string" << "length=8" << hex("6261000000000000") << QVariant("ab") << "ab" << 0;

    // Arrays: the values one after another, each as a tag of one value reads it.
    const auto list = [](const QVariantList &values) { return QVariant(values); };
    QTest::newRow("int16 array") << "R100" << "int16" << "count=3" << hex("0100feffff7f") << list({qint64(1), qint64(-2), qint64(32767)}) << "[1, -2, 32767]" << 0;
    // -1.0 = 0xBF800000.
    QTest::newRow("float32 array on DRC") << "DRC200" << "float32" << "count=2" << hex("0000ac41000080bf") << list({21.5, -1.0}) << "[21.5, -1]" << 0;
    QTest::newRow("int32 array high-first") << "R100" << "int32" << "count=2 word_order=high-first" << hex("fffffeff00000100") << list({qint64(-2), qint64(1)}) << "[-2, 1]" << 0;
    // "abc" = 61 62 63 in R300 R301, "de" in R302 R303.
    QTest::newRow("string array") << "R300" << "string" << "length=3 count=2" << hex("6261006365640000") << list({QString("abc"), QString("de")}) << "[\"abc\", \"de\"]" << 0;
    QTest::newRow("bool array") << "Y0" << "bool" << "count=3" << hex("010001") << list({true, false, true}) << "[1, 0, 1]" << 0;
    QTest::newRow("array with a bad value") << "D10" << "bcd16" << "count=2" << hex("3412a412") << QVariant() << "" << int(TagStatusNotBcd);
    QTest::newRow("array answer short") << "R100" << "int16" << "count=3" << hex("01000200") << QVariant() << "" << int(TagStatusShortAnswer);
    QTest::newRow("short answer") << "DRC200" << "float32" << "" << hex("0000") << QVariant() << "" << int(TagStatusShortAnswer);
    // clang-format on
}

void TagValuesTest::decoded()
{
    QFETCH(QString, address);
    QFETCH(QString, type);
    QFETCH(QString, options);
    QFETCH(QByteArray, raw);
    QFETCH(QVariant, value);
    QFETCH(int, status);
    const Tag tag = tag_of(address, type, options);
    const Reading reading = decode_value(tag, raw);
    QCOMPARE(reading.status, status);
    if (status != 0) {
        QVERIFY(!reading.value.isValid());
        return;
    }
    compare_values(reading.value, value);
    QTEST(value_text(tag, reading.value), "text");
}

void TagValuesTest::written_data()
{
    // clang-format off
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("len");
    QTest::addColumn<int>("data_bits");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("bool true") << "Y5" << "bool" << "" << "true" << "Y" << 5 << 1 << 1 << 1 << hex("01");
    QTest::newRow("bool 0") << "Y5" << "bool" << "" << "0" << "Y" << 5 << 1 << 1 << 1 << hex("00");
    QTest::newRow("bool FALSE") << "M7" << "bool" << "" << "FALSE" << "M" << 7 << 1 << 1 << 1 << hex("00");
    QTest::newRow("int16 negative") << "R100" << "int16" << "" << "-12345" << "R" << 100 << 2 << 16 << 1 << hex("c7cf");
    QTest::newRow("int16 highest") << "R100" << "int16" << "" << "32767" << "R" << 100 << 2 << 16 << 1 << hex("ff7f");
    QTest::newRow("int16 lowest") << "R100" << "int16" << "" << "-32768" << "R" << 100 << 2 << 16 << 1 << hex("0080");
    QTest::newRow("int16 hex gives the bits") << "R100" << "int16" << "" << "0xFFFF" << "R" << 100 << 2 << 16 << 1 << hex("ffff");
    QTest::newRow("uint16 highest") << "R100" << "uint16" << "" << "65535" << "R" << 100 << 2 << 16 << 1 << hex("ffff");
    QTest::newRow("uint16 hex") << "WY32" << "uint16" << "" << "0x1234" << "WY" << 32 << 2 << 16 << 1 << hex("3412");
    QTest::newRow("int32 low-first") << "R100" << "int32" << "" << "-2" << "R" << 100 << 4 << 16 << 2 << hex("feffffff");
    QTest::newRow("int32 high-first") << "R100" << "int32" << "word_order=high-first" << "-2" << "R" << 100 << 4 << 16 << 2 << hex("fffffeff");
    QTest::newRow("int32 lowest on DRC") << "DRC200" << "int32" << "" << "-2147483648" << "DRC" << 200 << 4 << 32 << 1 << hex("00000080");
    QTest::newRow("uint32 on DRC") << "DRC200" << "uint32" << "" << "4000000000" << "DRC" << 200 << 4 << 32 << 1 << hex("00286bee");
    QTest::newRow("uint32 highest high-first") << "D10" << "uint32" << "word_order=high-first" << "4294967295" << "D" << 10 << 4 << 16 << 2 << hex("ffffffff");
    QTest::newRow("float32 on DRC") << "DRC200" << "float32" << "" << "21.5" << "DRC" << 200 << 4 << 32 << 1 << hex("0000ac41");
    QTest::newRow("float32 high-first") << "R100" << "float32" << "word_order=high-first" << "-123.25" << "R" << 100 << 4 << 16 << 2 << hex("f6c20080");
    QTest::newRow("float32 low-first") << "R100" << "float32" << "" << "-123.25" << "R" << 100 << 4 << 16 << 2 << hex("0080f6c2");
    QTest::newRow("float32 nan") << "DRC200" << "float32" << "" << "nan" << "DRC" << 200 << 4 << 32 << 1 << hex("0000c07f");
    QTest::newRow("float32 -inf") << "DRC200" << "float32" << "" << "-inf" << "DRC" << 200 << 4 << 32 << 1 << hex("000080ff");
    QTest::newRow("float32 nearest to 0.1") << "DRC200" << "float32" << "" << "0.1" << "DRC" << 200 << 4 << 32 << 1 << hex("cdcccc3d");
    QTest::newRow("float32 largest") << "DRC200" << "float32" << "" << "3.4028234e38" << "DRC" << 200 << 4 << 32 << 1 << hex("ffff7f7f");
    // The largest float's shortest text lies above it as a double, but rounds to it.
    QTest::newRow("float32 largest, its shortest text") << "DRC200" << "float32" << "" << "3.4028235e38" << "DRC" << 200 << 4 << 32 << 1 << hex("ffff7f7f");
    QTest::newRow("float32 scaled back") << "DRC200" << "float32" << "scale=2 offset=1" << "44" << "DRC" << 200 << 4 << 32 << 1 << hex("0000ac41");
    QTest::newRow("int64 low-first") << "R100" << "int64" << "" << "-2" << "R" << 100 << 8 << 16 << 4 << hex("feffffffffffffff");
    QTest::newRow("int64 high-first") << "R100" << "int64" << "word_order=high-first" << "81985529216486895" << "R" << 100 << 8 << 16 << 4 << hex("23016745ab89efcd");
    QTest::newRow("int64 lowest") << "R100" << "int64" << "" << "-9223372036854775808" << "R" << 100 << 8 << 16 << 4 << hex("0000000000000080");
    QTest::newRow("int64 hex gives the bits") << "R100" << "int64" << "" << "0xFFFFFFFFFFFFFFFE" << "R" << 100 << 8 << 16 << 4 << hex("feffffffffffffff");
    QTest::newRow("int64 on two DRC") << "DRC200" << "int64" << "" << "-2" << "DRC" << 200 << 8 << 32 << 2 << hex("feffffffffffffff");
    QTest::newRow("uint64 above the int64s") << "R100" << "uint64" << "" << "18364758544493064720" << "R" << 100 << 8 << 16 << 4 << hex("1032547698badcfe");
    QTest::newRow("uint64 highest") << "R100" << "uint64" << "" << "18446744073709551615" << "R" << 100 << 8 << 16 << 4 << hex("ffffffffffffffff");
    QTest::newRow("float64 low-first") << "R100" << "float64" << "" << "1.5" << "R" << 100 << 8 << 16 << 4 << hex("000000000000f83f");
    QTest::newRow("float64 on two DRC high-first") << "DRC200" << "float64" << "word_order=high-first" << "1.5" << "DRC" << 200 << 8 << 32 << 2 << hex("0000f83f00000000");
    QTest::newRow("float64 1e308") << "R100" << "float64" << "" << "1e308" << "R" << 100 << 8 << 16 << 4 << hex("a0c8eb85f3cce17f");
    QTest::newRow("float64 -0") << "R100" << "float64" << "" << "-0" << "R" << 100 << 8 << 16 << 4 << hex("0000000000000080");
    QTest::newRow("float32 ABCD") << "R100" << "float32" << "word_order=high-first" << "123.456" << "R" << 100 << 4 << 16 << 2 << hex("f64279e9");
    QTest::newRow("float32 BADC") << "R100" << "float32" << "word_order=high-first byte_order=low-first" << "123.456" << "R" << 100 << 4 << 16 << 2 << hex("42f6e979");
    QTest::newRow("float32 CDAB") << "R100" << "float32" << "" << "123.456" << "R" << 100 << 4 << 16 << 2 << hex("79e9f642");
    QTest::newRow("float32 DCBA") << "R100" << "float32" << "byte_order=low-first" << "123.456" << "R" << 100 << 4 << 16 << 2 << hex("e97942f6");
    QTest::newRow("float64 DCBA") << "R100" << "float64" << "byte_order=low-first" << "3.141592653589793" << "R" << 100 << 8 << 16 << 4 << hex("2d18544421fb4009");
    QTest::newRow("int16 byte_order low-first") << "R100" << "int16" << "byte_order=low-first" << "4660" << "R" << 100 << 2 << 16 << 1 << hex("1234");
    QTest::newRow("int16 array") << "R100" << "int16" << "count=3" << "[1, -2, 0x7FFF]" << "R" << 100 << 6 << 16 << 3 << hex("0100feffff7f");
    // 'd' 0x64 and ',' 0x2C: R302 = 0x642C, its low byte first.
    QTest::newRow("string array, a comma quoted") << "R300" << "string" << "length=3 count=2" << "[\"abc\", 'd,']" << "R" << 300 << 8 << 16 << 4 << hex("626100632c640000");
    QTest::newRow("float64 array on DRC") << "DRC200" << "float64" << "count=2" << "[1.5, -0]" << "DRC" << 200 << 16 << 32 << 4 << hex("000000000000f83f0000000000000080");
    QTest::newRow("bcd16") << "D10" << "bcd16" << "" << "1234" << "D" << 10 << 2 << 16 << 1 << hex("3412");
    QTest::newRow("bcd16 highest") << "D10" << "bcd16" << "" << "9999" << "D" << 10 << 2 << 16 << 1 << hex("9999");
    QTest::newRow("bcd32 on DRC") << "DRC200" << "bcd32" << "" << "12345678" << "DRC" << 200 << 4 << 32 << 1 << hex("78563412");
    QTest::newRow("bcd32 high-first") << "R100" << "bcd32" << "word_order=high-first" << "12345678" << "R" << 100 << 4 << 16 << 2 << hex("34127856");
    // (118.4 + 5) / 0.1 = 1234 = 0x04D2; 1234.4 rounds down, 1234.6 up.
    QTest::newRow("scaled") << "R100" << "int16" << "scale=0.1 offset=-5" << "118.4" << "R" << 100 << 2 << 16 << 1 << hex("d204");
    QTest::newRow("scaled rounds down") << "R100" << "int16" << "scale=0.1 offset=-5" << "118.44" << "R" << 100 << 2 << 16 << 1 << hex("d204");
    QTest::newRow("scaled rounds up") << "R100" << "int16" << "scale=0.1 offset=-5" << "118.46" << "R" << 100 << 2 << 16 << 1 << hex("d304");
    // 32767 x 0.1 - 5 = 3271.7, the highest value; -32768 x 0.1 - 5 = -3281.8, the lowest.
    QTest::newRow("scaled highest") << "R100" << "int16" << "scale=0.1 offset=-5" << "3271.7" << "R" << 100 << 2 << 16 << 1 << hex("ff7f");
    QTest::newRow("scaled lowest") << "R100" << "int16" << "scale=0.1 offset=-5" << "-3281.8" << "R" << 100 << 2 << 16 << 1 << hex("0080");
    QTest::newRow("string quoted, NUL-padded") << "R300" << "string" << "length=8" << "\"ab\"" << "R" << 300 << 8 << 16 << 4 << hex("6261000000000000");
    QTest::newRow("string plain") << "R300" << "string" << "length=8" << "Boiler 1" << "R" << 300 << 8 << 16 << 4 << hex("6f426c6972653120");
    QTest::newRow("string low-first") << "R300" << "string" << "length=8 byte_order=low-first" << "'ab'" << "R" << 300 << 8 << 16 << 4 << hex("6162000000000000");
    QTest::newRow("string odd length") << "R300" << "string" << "length=3" << "abc" << "R" << 300 << 4 << 16 << 2 << hex("62610063");
    // clang-format on
}

void TagValuesTest::written()
{
    QFETCH(QString, address);
    QFETCH(QString, type);
    QFETCH(QString, options);
    QFETCH(QString, written);
    const Tag tag = tag_of(address, type, options + QStringLiteral(" access=read-write"));
    QString error;
    const std::optional<QVariant> value = parse_value_text(tag, written, &error);
    QVERIFY2(value, qPrintable(error));
    const std::optional<HostRequest> request = write_request(tag, *value, &error);
    QVERIFY2(request, qPrintable(error));
    QTEST(request->type, "prefix");
    QTEST(request->addr, "addr");
    QTEST(request->len, "len");
    QTEST(request->data_bits, "data_bits");
    QTEST(request->type_count, "count");
    QFETCH(QByteArray, data);
    QCOMPARE(request->data.toHex(), data.toHex());
}

void TagValuesTest::refused_writes_data()
{
    // clang-format off
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("reason");

    const QString rw = QStringLiteral("access=read-write");
    QTest::newRow("int16 above") << "R100" << "int16" << rw << "32768" << "32768 is outside int16's range, -32768 to 32767";
    QTest::newRow("int16 below") << "R100" << "int16" << rw << "-32769" << "-32769 is outside int16's range, -32768 to 32767";
    QTest::newRow("uint16 negative") << "R100" << "uint16" << rw << "-1" << "-1 is outside uint16's range, 0 to 65535";
    QTest::newRow("uint16 above") << "R100" << "uint16" << rw << "65536" << "65536 is outside uint16's range, 0 to 65535";
    QTest::newRow("int32 above") << "DRC200" << "int32" << rw << "2147483648"
                                 << "2147483648 is outside int32's range, -2147483648 to 2147483647";
    QTest::newRow("uint32 above") << "R100" << "uint32" << rw << "4294967296"
                                  << "4294967296 is outside uint32's range, 0 to 4294967295";
    QTest::newRow("bcd16 above") << "D10" << "bcd16" << rw << "10000" << "10000 is outside bcd16's range, 0 to 9999";
    QTest::newRow("bcd16 negative") << "D10" << "bcd16" << rw << "-1" << "-1 is outside bcd16's range, 0 to 9999";
    QTest::newRow("bcd32 above") << "DRC200" << "bcd32" << rw << "100000000"
                                 << "100000000 is outside bcd32's range, 0 to 99999999";
    QTest::newRow("scaled above") << "R100" << "int16" << rw + " scale=0.1 offset=-5" << "3271.8"
                                  << "3271.8 is outside the tag's range, -3281.8 to 3271.7 (int16 raw)";
    QTest::newRow("scaled below") << "R100" << "int16" << rw + " scale=0.1 offset=-5" << "-3281.9"
                                  << "-3281.9 is outside the tag's range, -3281.8 to 3271.7 (int16 raw)";
    QTest::newRow("float32 beyond its largest") << "DRC200" << "float32" << rw << "3.5e38" << "3.5e+38 is outside float32's range";
    // Half a step above the largest float (2^103 past 0x1.FFFFFEp127) rounds to infinity.
    QTest::newRow("float32 half a step beyond") << "DRC200" << "float32" << rw << "3.4028236e38" << "3.4028236e+38 is outside float32's range";
    QTest::newRow("int64 above") << "R100" << "int64" << rw << "9223372036854775808"
                                 << "9223372036854775808 is outside int64's range, -9223372036854775808 to 9223372036854775807";
    QTest::newRow("int64 below") << "R100" << "int64" << rw << "-9223372036854775809"
                                 << "-9223372036854775809 is outside int64's range, -9223372036854775808 to 9223372036854775807";
    QTest::newRow("uint64 negative") << "R100" << "uint64" << rw << "-1" << "-1 is outside uint64's range, 0 to 18446744073709551615";
    QTest::newRow("uint64 above") << "R100" << "uint64" << rw << "18446744073709551616"
                                  << "18446744073709551616 is outside uint64's range, 0 to 18446744073709551615";
    QTest::newRow("hex beyond 64 bits") << "R100" << "uint64" << rw << "0x10000000000000000"
                                        << "\"0x10000000000000000\" is not a number for uint64 (decimal, or 0x hexadecimal)";
    // A decimal beyond a double's range reads as infinity: refused, not written as +inf.
    QTest::newRow("float32 1e400") << "DRC200" << "float32" << rw << "1e400" << "1e400 is outside float32's range";
    QTest::newRow("float32 1e39") << "DRC200" << "float32" << rw << "1e39" << "1e+39 is outside float32's range";
    QTest::newRow("float64 1e400") << "R100" << "float64" << rw << "-1e400" << "-1e400 is outside float64's range";
    QTest::newRow("float64 scaled past its range") << "R100" << "float64" << rw + " scale=1e-10" << "1e300" << "1e+300 is outside float64's range";
    QTest::newRow("int16 1e400") << "R100" << "int16" << rw << "1e400" << "1e400 is outside int16's range";
    // The upper half of a DR point a host never sees: even read-only, the reason is given.
    QTest::newRow("read-only DR") << "DR10" << "uint16" << "" << "1"
                                  << "t is read-only: DR00010 is R00010 and R00011 as one point, and a host carries its low 16 bits only: a "
                                     "write would set R00011 to 0 (write R00010 instead)";
    QTest::newRow("array short of values") << "R100" << "int16" << rw + " count=3" << "[1, 2]" << "an array of 3 takes 3 values, not 2";
    QTest::newRow("array without brackets") << "R100" << "int16" << rw + " count=3" << "5" << "an array of 3 takes its values in brackets, [1, 2, ...], not \"5\"";
    QTest::newRow("array value out of range") << "R100" << "int16" << rw + " count=3" << "[1, 2, 70000]" << "[2]: 70000 is outside int16's range, -32768 to 32767";
    QTest::newRow("fraction on an integer") << "R100" << "int16" << rw << "1.5" << "int16 takes whole numbers, not 1.5";
    QTest::newRow("read-only") << "R100" << "int16" << "" << "1" << "t is read-only (access: read)";
    QTest::newRow("string too long") << "R300" << "string" << rw + " length=8" << "Boiler 12"
                                     << "\"Boiler 12\" has 9 characters, more than the tag's length 8";
    QTest::newRow("string beyond Latin-1") << "R300" << "string" << rw + " length=8" << QString::fromUtf8("\u20acuro")
                                           << QString::fromUtf8("\"\u20acuro\" holds a character that is not one byte (Latin-1)");
    QTest::newRow("bool 2") << "Y5" << "bool" << rw << "2" << "\"2\" is not a bool (0, 1, true or false)";
    QTest::newRow("nan on an integer") << "R100" << "int16" << rw << "nan" << "int16 takes no \"nan\": only float32 and float64 hold nan and infinities";
    QTest::newRow("not a number") << "R100" << "int16" << rw << "12abc" << "\"12abc\" is not a number for int16 (decimal, or 0x hexadecimal)";
    QTest::newRow("hex beyond 32 bits") << "DRC200" << "uint32" << rw << "0x100000000"
                                        << "\"0x100000000\" is not a number for uint32 (decimal, or 0x hexadecimal)";
    // clang-format on
}

void TagValuesTest::refused_writes()
{
    QFETCH(QString, address);
    QFETCH(QString, type);
    QFETCH(QString, options);
    QFETCH(QString, written);
    const Tag tag = tag_of(address, type, options);
    QString error;
    const std::optional<QVariant> value = parse_value_text(tag, written, &error);
    if (value) {
        QVERIFY(!write_request(tag, *value, &error));
    }
    QTEST(error, "reason");
}

void TagValuesTest::ranges_data()
{
    // clang-format off
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("options");
    QTest::addColumn<double>("lowest");
    QTest::addColumn<double>("highest");

    QTest::newRow("int16") << "R1" << "int16" << "" << -32768.0 << 32767.0;
    QTest::newRow("uint32") << "R1" << "uint32" << "" << 0.0 << 4294967295.0;
    QTest::newRow("bcd32") << "DRC200" << "bcd32" << "" << 0.0 << 99999999.0;
    // -32768 x 0.1 - 5 and 32767 x 0.1 - 5.
    QTest::newRow("scaled") << "R1" << "int16" << "scale=0.1 offset=-5" << -3281.8 << 3271.7;
    QTest::newRow("negative scale turns it round") << "R1" << "uint16" << "scale=-1" << -65535.0 << 0.0;
    QTest::newRow("float32") << "DRC200" << "float32" << "" << -3.4028234663852886e38 << 3.4028234663852886e38;
    QTest::newRow("int64") << "R1" << "int64" << "" << -9223372036854775808.0 << 9223372036854775807.0;
    QTest::newRow("uint64") << "R1" << "uint64" << "" << 0.0 << 18446744073709551615.0;
    QTest::newRow("float64") << "R1" << "float64" << "" << -1.7976931348623157e308 << 1.7976931348623157e308;
    QTest::newRow("bool") << "Y1" << "bool" << "" << 0.0 << 1.0;
    // clang-format on
}

void TagValuesTest::ranges()
{
    QFETCH(QString, address);
    QFETCH(QString, type);
    QFETCH(QString, options);
    const auto [lowest, highest] = value_range(tag_of(address, type, options));
    QTEST(lowest, "lowest");
    QTEST(highest, "highest");
}

void TagValuesTest::sim_values_data()
{
    // clang-format off
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("first");   // ramp: from, counter: step, random: min
    QTest::addColumn<double>("second");  // ramp: to, random: max
    QTest::addColumn<int>("period_ms");
    QTest::addColumn<qint64>("elapsed_ms");
    QTest::addColumn<double>("draw");
    QTest::addColumn<QVariant>("value");

    const int ramp = int(SimBehaviour::Kind::Ramp);
    const int counter = int(SimBehaviour::Kind::Counter);
    const int random = int(SimBehaviour::Kind::Random);
    QTest::newRow("ramp a quarter in") << "R1" << "uint16" << "" << ramp << 0.0 << 1000.0 << 10000 << qint64(2500) << 0.0
                                       << QVariant(qint64(250));
    QTest::newRow("ramp starts again") << "R1" << "uint16" << "" << ramp << 0.0 << 1000.0 << 10000 << qint64(12500) << 0.0
                                       << QVariant(qint64(250));
    QTest::newRow("ramp down on a float") << "DRC200" << "float32" << "" << ramp << 20.0 << 10.0 << 1000 << qint64(250)
                                          << 0.0 << QVariant(17.5);
    QTest::newRow("ramp rounds on an integer") << "R1" << "int16" << "" << ramp << 0.0 << 3.0 << 1000 << qint64(500) << 0.0
                                               << QVariant(qint64(2));
    QTest::newRow("counter wraps past 65535") << "R1" << "uint16" << "" << counter << 1.0 << 0.0 << 1000
                                              << qint64(65537000) << 0.0 << QVariant(qint64(1));
    // 33 x 1000 = 33000 is 33000 - 65536 = -32536 in an int16.
    QTest::newRow("counter wraps into the negatives") << "R1" << "int16" << "" << counter << 1000.0 << 0.0 << 100
                                                      << qint64(3300) << 0.0 << QVariant(qint64(-32536));
    QTest::newRow("counter on a scaled tag") << "R1" << "int16" << "scale=0.5" << counter << 0.5 << 0.0 << 1000
                                             << qint64(3999) << 0.0 << QVariant(1.5);
    QTest::newRow("ramp on a float64") << "R1" << "float64" << "" << ramp << 20.0 << 10.0 << 1000 << qint64(250)
                                       << 0.0 << QVariant(17.5);
    // 1e19 is above the int64s (2^63 = 9.22e18): a uint64 holds it.
    QTest::newRow("counter on a uint64 past the int64s") << "R1" << "uint64" << "" << counter << 1e19 << 0.0 << 1000
                                                         << qint64(1000) << 0.0 << QVariant(quint64(10000000000000000000ULL));
    QTest::newRow("counter on an int64") << "R1" << "int64" << "" << counter << -5.0 << 0.0 << 1000
                                         << qint64(3000) << 0.0 << QVariant(qint64(-15));
    QTest::newRow("random midway") << "R1" << "uint16" << "" << random << 10.0 << 20.0 << 1000 << qint64(0) << 0.5
                                   << QVariant(qint64(15));
    QTest::newRow("random near the top") << "R1" << "uint16" << "" << random << 10.0 << 20.0 << 1000 << qint64(0) << 0.99
                                         << QVariant(qint64(20));
    // clang-format on
}

void TagValuesTest::sim_values()
{
    QFETCH(QString, address);
    QFETCH(QString, type);
    QFETCH(QString, options);
    QFETCH(int, kind);
    QFETCH(double, first);
    QFETCH(double, second);
    QFETCH(int, period_ms);
    QFETCH(qint64, elapsed_ms);
    QFETCH(double, draw);
    QFETCH(QVariant, value);
    SimBehaviour sim;
    sim.kind = SimBehaviour::Kind(kind);
    sim.from = sim.step = sim.min = first;
    sim.to = sim.max = second;
    sim.period_ms = period_ms;
    const Tag tag = tag_of(address, type, options);
    compare_values(sim_value(tag, sim, elapsed_ms, draw), value);
}

QTEST_APPLESS_MAIN(TagValuesTest)
#include "tag_values_test.moc"
