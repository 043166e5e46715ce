// SPDX-License-Identifier: Apache-2.0
// The register type table, address texts, item widths and the sum check.
#include "protocol/register_model.h"

#include <QtTest>

#include <cstring>

using namespace krelt;

// Checks the register type table, the address and width functions and the sum check against
// literal expectations. Qt Test runs the private slots in their declared order; where a slot has a
// namesake ending in _data, that one fills a table first and the slot then runs once per row,
// fetching its values by column name. A column's name and type must therefore agree between the
// two. The slots share no state, so a row can be added without touching the other tests.
class TestRegisterModel : public QObject
{
    Q_OBJECT

private slots:
    void table_rows_data();
    void table_rows();
    void address_texts_data();
    void address_texts();
    void frame_and_host_widths_data();
    void frame_and_host_widths();
    void bit_prefixes_data();
    void bit_prefixes();
    void sum_check_of_frame_head();
    void sum_check_wraps_and_reads_bytes_unsigned();
};

void TestRegisterModel::table_rows_data()
{
    // clang-format off
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<int>("text_width");
    QTest::addColumn<int>("highest_address");

    // The rows keep the order of register_types, because the loop below passes the index on as the
    // row to look up. The width counts prefix and digits together: DWX has 3 + 4 = 7 characters,
    // DR has 2 + 5 = 7.
    const struct { const char *prefix; int width; int highest; } rows[] = {
        {"DWX", 7, 9968}, {"DWY", 7, 9968}, {"DWM", 7, 9968}, {"DWS", 7, 9968}, {"DWT", 7, 9968},
        {"DWC", 7, 9968}, {"DRT", 7, 9998}, {"DRC", 7, 9998}, {"DR", 7, 65534}, {"DF", 7, 65534},
        {"DD", 7, 65534}, {"WX", 6, 9984},  {"WY", 6, 9984},  {"WM", 6, 9984},  {"WS", 6, 9984},
        {"WT", 6, 9984},  {"WC", 6, 9984},  {"X", 5, 9999},   {"Y", 5, 9999},   {"M", 5, 9999},
        {"S", 5, 9999},   {"T", 5, 9999},   {"C", 5, 9999},   {"RT", 6, 9999},  {"RC", 6, 9999},
        {"R", 6, 65535},  {"D", 6, 65535},  {"F", 6, 65535},
    };
    // The loop runs to register_type_count, so a type added to the table without a row here stops
    // the build instead of reading past the array.
    static_assert(sizeof rows / sizeof rows[0] == register_type_count, "28 rows");
    for (int i = 0; i < register_type_count; ++i)
        QTest::addRow("%d %s", i + 1, rows[i].prefix) << i << QByteArray(rows[i].prefix) << rows[i].width << rows[i].highest;
    // clang-format on
}

void TestRegisterModel::table_rows()
{
    QFETCH(int, row);
    QFETCH(QByteArray, prefix);
    QFETCH(int, text_width);
    QFETCH(int, highest_address);
    // A reference, not a copy: the last check compares addresses, so find_register_type must
    // return the entry inside the table itself.
    const RegisterType &type = register_types[row];
    QCOMPARE(QByteArray(type.prefix), prefix);
    QCOMPARE(int(type.text_width), text_width);
    QCOMPARE(int(type.highest_address), highest_address);
    QCOMPARE(find_register_type(QString::fromLatin1(prefix)), &type);
}

void TestRegisterModel::address_texts_data()
{
    // clang-format off
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("addr");
    QTest::addColumn<QString>("digits");

    QTest::newRow("R 100") << "R" << 100 << "00100";
    QTest::newRow("X 0") << "X" << 0 << "0000";
    // Padding fills an X address up to four digits but cuts nothing off, so 10000 keeps its five.
    QTest::newRow("X 10000 is not cut") << "X" << 10000 << "10000";
    QTest::newRow("WY 32") << "WY" << 32 << "0032";
    QTest::newRow("DRC 200") << "DRC" << 200 << "0200";
    QTest::newRow("DR 10") << "DR" << 10 << "00010";
    // The lookup is case-sensitive: x finds no width, and its address stays plain decimal.
    QTest::newRow("lower-case x matches no row") << "x" << 5 << "5";
    QTest::newRow("lower-case r unpadded") << "r" << 100 << "100";
    QTest::newRow("DWX 16") << "DWX" << 16 << "0016";
    QTest::newRow("F 65535") << "F" << 65535 << "65535";
    // clang-format on
}

void TestRegisterModel::address_texts()
{
    QFETCH(QString, prefix);
    QFETCH(int, addr);
    QFETCH(QString, digits);
    QCOMPARE(address_digits(addr, prefix), digits);
}

void TestRegisterModel::frame_and_host_widths_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("digits");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("step");

    QTest::newRow("D00010") << QByteArray("D00010") << 4 << 2 << 1;
    // Frame digits and host bytes are independent: DD and DR carry 8 digits yet give the host 2
    // bytes, while DRC gives it 4.
    QTest::newRow("DD00010") << QByteArray("DD00010") << 8 << 2 << 1;
    QTest::newRow("DRC0200") << QByteArray("DRC0200") << 8 << 4 << 1;
    QTest::newRow("WX0016") << QByteArray("WX0016") << 4 << 2 << 16;
    QTest::newRow("T0001") << QByteArray("T0001") << 1 << 1 << 1;
    QTest::newRow("RT0001") << QByteArray("RT0001") << 4 << 2 << 1;
    QTest::newRow("DR00010") << QByteArray("DR00010") << 8 << 2 << 1;
    QTest::newRow("C0005") << QByteArray("C0005") << 1 << 1 << 1;
    QTest::newRow("WC0000") << QByteArray("WC0000") << 4 << 2 << 16;
    // WX steps 16 addresses per item, but DWX steps 1.
    QTest::newRow("DWX0016") << QByteArray("DWX0016") << 8 << 2 << 1;
    QTest::newRow("R00100") << QByteArray("R00100") << 4 << 2 << 1;
    // clang-format on
}

void TestRegisterModel::frame_and_host_widths()
{
    QFETCH(QByteArray, text);
    QFETCH(int, digits);
    QFETCH(int, bytes);
    QFETCH(int, step);

    // The zeroed item supplies the terminator behind the name, since memcpy copies just the
    // characters.
    RegisterItem item{};
    memcpy(item.name, text.constData(), size_t(text.size()));
    QCOMPARE(item_digits(item), digits);
    // item_digits also stores its result in the item, which was zero before the call.
    QCOMPARE(int(item.digits), digits);
    QCOMPARE(item_bytes(item.name), bytes);
    QCOMPARE(address_step(item.name), step);
}

void TestRegisterModel::bit_prefixes_data()
{
    // clang-format off
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("bit");
    for (const char *p : {"X", "Y", "M", "S", "T", "C"})
        QTest::newRow(p) << QString::fromLatin1(p) << true;
    // The whole prefix decides, in upper case: RT and WC end in a bit letter but are not bit
    // types.
    for (const char *p : {"RT", "RC", "WT", "WC", "DRT", "DRC", "R", "D", "x", "t", ""})
        QTest::addRow("'%s'", p) << QString::fromLatin1(p) << false;
    // clang-format on
}

void TestRegisterModel::bit_prefixes()
{
    QFETCH(QString, prefix);
    QFETCH(bool, bit);
    QCOMPARE(is_bit_type(prefix), bit);
}

void TestRegisterModel::sum_check_of_frame_head()
{
    // The start character is added apart because a hex escape would swallow the digits after it.
    // It counts in the sum: 0x02 plus the twelve characters gives 0x274, of which the low byte
    // 0x74 remains.
    const QByteArray head = QByteArray(1, '\x02') + "014604R00100";
    QCOMPARE(head.size(), 13);
    QCOMPARE(int(sum_check(head.constData(), head.size())), 0x74);
}

void TestRegisterModel::sum_check_wraps_and_reads_bytes_unsigned()
{
    // The casts are needed where char is signed, as 0xFF would be a narrowing error in the braces.
    // The sum is 513, and 513 % 256 leaves 1.
    const char bytes[] = {char(0xFF), char(0xFF), char(0x03)};
    QCOMPARE(int(sum_check(bytes, 3)), (0xFF + 0xFF + 0x03) % 256);
    QCOMPARE(int(sum_check(bytes, 0)), 0);
}

QTEST_APPLESS_MAIN(TestRegisterModel)
#include "register_model_test.moc"
