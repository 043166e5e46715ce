// SPDX-License-Identifier: Apache-2.0
// The one parser of address texts: what each form takes and refuses, the case and the bit number
// a caller allows, and the prefix of the table it lands on (longest prefixes first: DRC is not D).
#include "protocol/address_text.h"

#include <QtTest>

using namespace krelt;

// Checks parse_address_text in both directions of its outcome, then the formatter and the prefix
// list beside it. The parsed rows pair a text and the two options of AddressForm with either the
// expected parts or a marker for the expected fault, and one test function turns that marker into
// the right set of checks. The last test takes register types from find_register_type and compares
// the padded texts and both ends of the prefix list. No state is shared between tests.
class TestAddressText : public QObject
{
    Q_OBJECT

private slots:
    void parsed_data();
    void parsed();
    void address_texts();
};

void TestAddressText::parsed_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("lower_case");
    QTest::addColumn<bool>("bit_number");
    QTest::addColumn<QString>("prefix");  // the row found, or "!form" / "!prefix:Q" for a fault
    QTest::addColumn<int>("addr");
    // A bit of -1 means that the text named none. The zeros in the fault rows only fill the
    // columns, since addr and bit are not compared there.
    QTest::addColumn<int>("bit");

    QTest::newRow("R100") << "R100" << true << false << "R" << 100 << -1;
    QTest::newRow("zero padded") << "R00100" << true << false << "R" << 100 << -1;
    QTest::newRow("lower case taken") << "r100" << true << false << "R" << 100 << -1;
    // The expected prefix is the table's own upper-case spelling, whatever case the text used.
    QTest::newRow("mixed case taken") << "dRc200" << true << false << "DRC" << 200 << -1;
    QTest::newRow("lower case refused") << "r100" << false << false << "!form" << 0 << 0;
    QTest::newRow("upper case only") << "DRC200" << false << false << "DRC" << 200 << -1;
    QTest::newRow("three letters") << "DWX32" << true << false << "DWX" << 32 << -1;
    QTest::newRow("six digits") << "R065535" << true << false << "R" << 65535 << -1;
    // Six digits are the most a number may have, so "R065535" above still parses and a seventh
    // digit makes the whole text malformed.
    QTest::newRow("seven digits") << "R1234567" << true << false << "!form" << 0 << 0;
    QTest::newRow("no digits") << "DRC" << true << false << "!form" << 0 << 0;
    QTest::newRow("no prefix") << "100" << true << false << "!form" << 0 << 0;
    QTest::newRow("four letters") << "DRCX1" << true << false << "!form" << 0 << 0;
    QTest::newRow("letter O for zero") << "R1O0" << true << false << "!form" << 0 << 0;
    QTest::newRow("blank inside") << "R 100" << true << false << "!form" << 0 << 0;
    QTest::newRow("sign") << "R-1" << true << false << "!form" << 0 << 0;
    // These are Arabic-Indic digits, which QChar::isDigit accepts. Only ASCII digits may count, so
    // the row fails if the parser relies on the Unicode test.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("R\u0661\u0660\u0660") << true << false << "!form" << 0 << 0;
    QTest::newRow("unknown prefix") << "Q100" << true << false << "!prefix:Q" << 0 << 0;
    QTest::newRow("unknown prefix upper-cased") << "qx5" << true << false << "!prefix:QX" << 0 << 0;
    QTest::newRow("bit number") << "R120.3" << true << true << "R" << 120 << 3;
    QTest::newRow("two-digit bit") << "DRC200.31" << true << true << "DRC" << 200 << 31;
    QTest::newRow("bit number refused") << "R120.3" << true << false << "!form" << 0 << 0;
    QTest::newRow("three-digit bit") << "R120.100" << true << true << "!form" << 0 << 0;
    QTest::newRow("dot without bit") << "R120." << true << true << "!form" << 0 << 0;
    // clang-format on
}

void TestAddressText::parsed()
{
    QFETCH(QString, text);
    QFETCH(bool, lower_case);
    QFETCH(bool, bit_number);
    QFETCH(QString, prefix);
    QFETCH(int, addr);
    QFETCH(int, bit);

    // Both out-parameters are set up afresh for each row, so nothing carries over from the row
    // before.
    AddressFault fault{};
    QString unknown;
    const std::optional<AddressText> address =
        parse_address_text(text, AddressForm{lower_case, bit_number}, &fault, &unknown);
    if (prefix == QLatin1String("!form")) {
        QVERIFY(!address);
        QCOMPARE(fault, AddressFault::NotAnAddress);
    } else if (prefix.startsWith(QLatin1String("!prefix:"))) {
        QVERIFY(!address);
        QCOMPARE(fault, AddressFault::UnknownPrefix);
        // The marker "!prefix:" is 8 characters long, so "!prefix:QX" leaves "QX" to compare.
        QCOMPARE(unknown, prefix.mid(8));
    } else {
        // QVERIFY returns from the function on failure, which keeps the lines below from
        // dereferencing an empty optional.
        QVERIFY(address);
        QCOMPARE(QString::fromLatin1(address->type->prefix), prefix);
        QCOMPARE(address->addr, addr);
        QCOMPARE(address->bit, bit);
    }
}

void TestAddressText::address_texts()
{
    // The padding belongs to the type: R fills to five digits, DRC and X to four.
    QCOMPARE(address_text(*find_register_type(QStringLiteral("R")), 100), QStringLiteral("R00100"));
    QCOMPARE(address_text(*find_register_type(QStringLiteral("DRC")), 200), QStringLiteral("DRC0200"));
    QCOMPARE(address_text(*find_register_type(QStringLiteral("X")), 3), QStringLiteral("X0003"));
    // The blanks at the cut ends make these match whole prefixes, so a longer name cannot pass for
    // a shorter one.
    QVERIFY(known_prefixes().startsWith(QLatin1String("DWX DWY DWM DWS DWT DWC DRT DRC DR DF DD WX ")));
    QVERIFY(known_prefixes().endsWith(QLatin1String(" RT RC R D F")));
}

QTEST_APPLESS_MAIN(TestAddressText)
#include "address_text_test.moc"
