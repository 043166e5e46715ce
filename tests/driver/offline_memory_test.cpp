// SPDX-License-Identifier: Apache-2.0
// The offline register memory seen from inside: the station image's areas,
// which bytes a write touches, and that a refused request touches none.
#include "offline/offline_memory.h"

#include <QTest>

#include <climits>

using krelt::AreaRequest;
using krelt::OfflineMemory;
using krelt::StationImage;

namespace {

constexpr int refused = 0x20010006;
constexpr krelt::Op Read = krelt::OpRead;
constexpr krelt::Op Write = krelt::OpWrite;

// One request served by `memory` as the request slots pass it: a write's data
// in the request, a read's answer in `ba`.
int access(OfflineMemory &memory, krelt::Op op, const QString &type, int addr, int len, QByteArray &ba, int station_no,
           int data_bits, int type_count)
{
    const AreaRequest request{op, type, addr, len, data_bits, type_count, station_no, op == Write ? ba : QByteArray()};
    return memory.access_offline_memory(request, ba);
}

}  // namespace

class OfflineMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void station_image_is_twelve_zeroed_areas();
    void image_made_by_any_first_request();
    void write_touches_only_its_bytes_data();
    void write_touches_only_its_bytes();
    void refused_write_changes_nothing_data();
    void refused_write_changes_nothing();
    void refused_read_answers();
    void clear_releases_every_station();
    void station_a_frame_cannot_carry_data();
    void station_a_frame_cannot_carry();
};

void OfflineMemoryTest::station_image_is_twelve_zeroed_areas()
{
    OfflineMemory memory;
    QVERIFY(memory.isEmpty());
    const StationImage image = memory.station_image(7);
    const QMap<QString, int> sizes{{"WX", 19968},  {"WY", 19968}, {"WM", 19968}, {"WS", 19968},
                                   {"WT", 19968},  {"WC", 19968}, {"RT", 19998}, {"RC", 19998},
                                   {"DRC", 19998}, {"R", 131070}, {"D", 131070}, {"F", 131070}};
    QCOMPARE(image.keys(), sizes.keys());
    int total = 0;
    for (auto it = image.cbegin(); it != image.cend(); ++it) {
        QCOMPARE(it.value().size(), sizes.value(it.key()));
        QCOMPARE(it.value().count('\0'), it.value().size());
        total += it.value().size();
    }
    QCOMPARE(total, 573012);
    QCOMPARE(&memory.station_image(7), &memory.station_image(7));  // made once, then found
}

void OfflineMemoryTest::image_made_by_any_first_request()
{
    OfflineMemory memory;
    QByteArray ba("kept");
    QCOMPARE(access(memory, Read, "DD", 0, 2, ba, 3, 16, 1), refused);
    QCOMPARE(ba, QByteArray("kept"));  // a missing area leaves the buffer alone
    QVERIFY(!memory.isEmpty());
    QCOMPARE(memory.station_image(3).size(), 12);
}

void OfflineMemoryTest::write_touches_only_its_bytes_data()
{
    // clang-format off
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("addr");
    QTest::addColumn<QByteArray>("ba");
    QTest::addColumn<int>("len");
    QTest::addColumn<QString>("area");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("stored");

    const QByteArray four = QByteArray::fromHex("34127856");
    QTest::newRow("R") << "R" << 10 << four << 4 << "R" << 20 << four;
    QTest::newRow("D") << "D" << 10 << four << 4 << "D" << 20 << four;
    QTest::newRow("F last") << "F" << 65534 << four.left(2) << 2 << "F" << 131068 << four.left(2);
    QTest::newRow("RT last") << "RT" << 9998 << four.left(2) << 2 << "RT" << 19996 << four.left(2);
    QTest::newRow("RC") << "RC" << 1 << four << 4 << "RC" << 2 << four;
    QTest::newRow("DRC") << "DRC" << 200 << four << 4 << "DRC" << 800 << four;
    QTest::newRow("WC") << "WC" << 32 << four.left(2) << 2 << "WC" << 4 << four.left(2);
    QTest::newRow("len below ba") << "R" << 0 << four << 1 << "R" << 0 << four.left(1);
    QTest::newRow("X bits") << "X" << 17 << QByteArray::fromHex("010001") << 3 << "WX" << 2
                            << QByteArray::fromHex("0A00");
    QTest::newRow("T high byte") << "T" << 11 << QByteArray::fromHex("01") << 1 << "WT" << 0
                                 << QByteArray::fromHex("0008");
    QTest::newRow("C last bit") << "C" << 159743 << QByteArray::fromHex("01") << 1 << "WC" << 19966
                                << QByteArray::fromHex("0080");
    QTest::newRow("S across words") << "S" << 15 << QByteArray::fromHex("0101") << 2 << "WS" << 0
                                    << QByteArray::fromHex("00800100");
    // clang-format on
}

void OfflineMemoryTest::write_touches_only_its_bytes()
{
    QFETCH(QString, type);
    QFETCH(int, addr);
    QFETCH(QByteArray, ba);
    QFETCH(int, len);
    QFETCH(QString, area);
    QFETCH(int, offset);
    QFETCH(QByteArray, stored);

    OfflineMemory memory;
    StationImage expected = memory.station_image(1);  // a copy: the image detaches when written
    QByteArray data = ba;
    QCOMPARE(access(memory, Write, type, addr, len, data, 1, 16, 1), 0);
    expected[area].replace(offset, stored.size(), stored);
    QCOMPARE(memory.station_image(1), expected);
    QCOMPARE(data, ba);
}

void OfflineMemoryTest::refused_write_changes_nothing_data()
{
    // clang-format off
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("addr");
    QTest::addColumn<QByteArray>("ba");
    QTest::addColumn<int>("len");

    const QByteArray two = QByteArray::fromHex("FFFF");
    QTest::newRow("no area") << "DR" << 0 << two << 2;
    QTest::newRow("lower case") << "r" << 0 << two << 2;
    QTest::newRow("misaligned word") << "WX" << 8 << two << 2;
    QTest::newRow("negative address") << "R" << -1 << two << 2;
    QTest::newRow("negative bit address") << "X" << -1 << QByteArray(1, '\1') << 1;
    QTest::newRow("negative len") << "R" << 0 << two << -1;
    QTest::newRow("past R") << "R" << 65534 << QByteArray(4, '\xff') << 4;
    QTest::newRow("past RT") << "RT" << 9999 << two << 2;
    QTest::newRow("past DRC") << "DRC" << 4999 << QByteArray(4, '\xff') << 4;
    QTest::newRow("past WX") << "WX" << 159744 << two << 2;
    QTest::newRow("bits leave WX") << "X" << 159743 << QByteArray(2, '\1') << 2;
    QTest::newRow("bits far out") << "M" << INT_MAX << QByteArray(1, '\1') << 1;
    QTest::newRow("ba shorter than len") << "R" << 0 << two << 3;
    QTest::newRow("huge len") << "D" << 0 << two << INT_MAX;
    QTest::newRow("huge address") << "DRC" << INT_MAX << QByteArray(4, '\xff') << 4;
    // clang-format on
}

void OfflineMemoryTest::refused_write_changes_nothing()
{
    QFETCH(QString, type);
    QFETCH(int, addr);
    QFETCH(QByteArray, ba);
    QFETCH(int, len);

    OfflineMemory memory;
    const StationImage before = memory.station_image(1);
    QByteArray data = ba;
    QCOMPARE(access(memory, Write, type, addr, len, data, 1, 16, 1), refused);
    QCOMPARE(memory.station_image(1), before);
    QCOMPARE(data, ba);
}

void OfflineMemoryTest::refused_read_answers()
{
    OfflineMemory memory;
    QByteArray ba("stale");
    QCOMPARE(access(memory, Read, "R", 65535, 2, ba, 1, 16, 1), refused);
    QVERIFY(ba.isEmpty());  // out of the area: nothing

    ba = "stale";
    QCOMPARE(access(memory, Read, "WY", 3, 6, ba, 1, 16, 1), refused);
    QCOMPARE(ba.size(), 6);  // misaligned word: len bytes that carry no data

    ba = "stale";
    QCOMPARE(access(memory, Read, "X", 0, -3, ba, 1, 16, 1), refused);
    QVERIFY(ba.isEmpty());
}

void OfflineMemoryTest::clear_releases_every_station()
{
    OfflineMemory memory;
    QByteArray ba = QByteArray::fromHex("0102");
    for (int station : {0, 1, 254, 255})
        QCOMPARE(access(memory, Write, "R", 0, 2, ba, station, 16, 1), 0);
    memory.clear();
    QVERIFY(memory.isEmpty());
    QByteArray read;
    QCOMPARE(access(memory, Read, "R", 0, 2, read, 1, 16, 1), 0);
    QCOMPARE(read, QByteArray(2, '\0'));
}

void OfflineMemoryTest::station_a_frame_cannot_carry_data()
{
    // clang-format off
    QTest::addColumn<int>("station");
    QTest::newRow("-1") << -1;
    QTest::newRow("256") << 256;
    QTest::newRow("INT_MAX") << INT_MAX;
    QTest::newRow("INT_MIN") << INT_MIN;
    // clang-format on
}

void OfflineMemoryTest::station_a_frame_cannot_carry()
{
    // A host that sweeps station numbers must not grow the memory: a number
    // no frame can carry is refused before any image is made.
    QFETCH(int, station);
    OfflineMemory memory;
    QByteArray ba = QByteArray::fromHex("0102");
    QCOMPARE(access(memory, Write, "R", 0, 2, ba, station, 16, 1), refused);
    QByteArray read("kept");
    QCOMPARE(access(memory, Read, "R", 0, 2, read, station, 16, 1), refused);
    QCOMPARE(read, QByteArray("kept"));
    QCOMPARE(memory.image_count(), 0);

    // The edges of the field are stations like any other.
    QCOMPARE(access(memory, Write, "R", 0, 2, ba, 0, 16, 1), 0);
    QCOMPARE(access(memory, Write, "R", 0, 2, ba, 255, 16, 1), 0);
    QCOMPARE(memory.image_count(), 2);
}

QTEST_GUILESS_MAIN(OfflineMemoryTest)
#include "offline_memory_test.moc"
