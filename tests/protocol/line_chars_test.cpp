// SPDX-License-Identifier: Apache-2.0
// Characters a read puts on the line: request and reply lengths counted by hand from the frame
// layouts (start, station 2, command 2, count 2, address text, sum 2, end; a reply of 9 plus its
// data), and the points each request names.
#include "protocol/line_chars.h"

#include <QtTest>

using namespace krelt;

using Groups = QList<DataElementGroup>;

class TestLineChars : public QObject
{
    Q_OBJECT

private slots:
    void area_reads_data();
    void area_reads();
    void mixed_reads_data();
    void mixed_reads();
    void refused_requests();
};

void TestLineChars::area_reads_data()
{
    // clang-format off
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("points");

    // <STX>014604R0010074<ETX>: 16; reply 9 + 4 x 4.
    QTest::newRow("R100 x4") << "R" << 100 << 4 << 16 << 25 << 4;
    // <STX>014401X000044<ETX>: 15; reply 9 + 1.
    QTest::newRow("one bit X0") << "X" << 0 << 1 << 15 << 10 << 1;
    QTest::newRow("two bits X3") << "X" << 3 << 2 << 15 << 11 << 2;
    // Three or more bits go out as words: WX0000, WX0016.
    QTest::newRow("20 bits from X3") << "X" << 3 << 20 << 16 << 17 << 2;
    QTest::newRow("3 bits from X14") << "X" << 14 << 3 << 16 << 17 << 2;
    QTest::newRow("16 bits from X16") << "X" << 16 << 16 << 16 << 13 << 1;
    // DRC0200: a 7-character text, 8 characters a register.
    QTest::newRow("DRC200 x2") << "DRC" << 200 << 2 << 17 << 25 << 2;
    // DR00010: 8 characters a register on the line, though a host sees 2 bytes.
    QTest::newRow("DR10") << "DR" << 10 << 1 << 17 << 17 << 1;
    QTest::newRow("WX16 x3") << "WX" << 16 << 3 << 16 << 21 << 3;
    QTest::newRow("RT5") << "RT" << 5 << 1 << 16 << 13 << 1;
    // clang-format on
}

void TestLineChars::area_reads()
{
    QFETCH(QString, type);
    QFETCH(int, addr);
    QFETCH(int, count);
    const std::optional<LineChars> chars = area_read_chars(type, addr, count);
    QVERIFY(chars);
    QTEST(chars->request, "request");
    QTEST(chars->reply, "reply");
    QTEST(chars->points, "points");
    QCOMPARE(chars->total(), chars->request + chars->reply);
}

void TestLineChars::mixed_reads_data()
{
    // clang-format off
    QTest::addColumn<Groups>("groups");
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("reply");
    QTest::addColumn<int>("points");

    // 10 + 7 a group; reply 9 + 4 a word (8 for DRC).
    QTest::newRow("R100:2 X3:5 DRC200:1")
        << Groups{{"R", 100, 2}, {"X", 3, 5}, {"DRC", 200, 1}} << 31 << 29 << 4;
    QTest::newRow("none") << Groups{} << 10 << 9 << 0;
    // 20 bits from X20 lie in two words.
    QTest::newRow("X20:20") << Groups{{"X", 20, 20}} << 17 << 17 << 2;
    QTest::newRow("WX32:2 D0:1") << Groups{{"WX", 32, 2}, {"D", 0, 1}} << 24 << 21 << 3;
    // clang-format on
}

void TestLineChars::mixed_reads()
{
    QFETCH(Groups, groups);
    const std::optional<LineChars> chars = mixed_read_chars(groups);
    QVERIFY(chars);
    QTEST(chars->request, "request");
    QTEST(chars->reply, "reply");
    QTEST(chars->points, "points");
}

void TestLineChars::refused_requests()
{
    QVERIFY(!area_read_chars(QStringLiteral("Q"), 1, 1));
    QVERIFY(!area_read_chars(QStringLiteral("R"), 100, 0));
    QVERIFY(!area_read_chars(QStringLiteral("R"), -1, 1));
    QVERIFY(!mixed_read_chars(Groups{{"R", 0, -1}}));
}

QTEST_APPLESS_MAIN(TestLineChars)
#include "line_chars_test.moc"
