// SPDX-License-Identifier: Apache-2.0
// The tag map file: the example map read whole, and every kind of mistake reported as
// FILE:LINE: reason, with nothing returned.
#include "tags/tag_map_reader.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace krelt::tags;

class TagMapTest : public QObject
{
    Q_OBJECT

private slots:
    void example_map();
    void defaults();
    // Qt Test pairs a slot with its table by name alone: tool_sections_data fills the rows for
    // tool_sections and is not run as a test itself. Renaming one of a pair means renaming the
    // other.
    void tool_sections_data();
    void tool_sections();
    void mistakes_data();
    void mistakes();
    void every_mistake_is_reported();
    void not_yaml();
    void file_that_cannot_be_read();
    void bounded_input_data();
    void bounded_input();
    void pipes_are_read();
    void mistakes_beyond_twenty_are_counted();
    void merge_keys();
    void merge_key_mistakes_data();
    void merge_key_mistakes();
};

namespace {

const char example[] = R"(groups:                 # poll groups: name -> period in ms
  fast: 250
  slow: 2000
links:
  - name: line1
    tcp: 127.0.0.1:5020
    timeout_ms: 300
    retries: 1
    delay_ms: 0
    stations:
      - station: 1
        name: boiler
        max_points: 64
        tags:
          - {name: temperature, address: DRC200, type: float32, unit: "°C", group: fast}
          - {name: level, address: R100, type: int16, scale: 0.1, offset: -5, unit: "%"}
          - {name: runtime, address: R110, type: uint32, word_order: high-first, group: slow}
          - {name: burner_on, address: Y5, type: bool, access: read-write}
          - {name: alarm, address: R120.3, type: bool}
          - {name: recipe, address: R300, type: string, length: 8}
          - {name: setpoint, address: D10, type: bcd16, access: read-write, sim: 1234}
  - name: line2
    serial: /dev/ttyUSB0
    baud: 19200
    parity: even
    stop_bits: 2
    data_bits: 7
    stations:
      - station: 3
        name: pump
        tags:
          - name: speed
            address: dd20
            type: uint16
            deadband: 5
            sim: {ramp: {from: 0, to: 1500, period_ms: 60000}}
mqtt:
  broker: 127.0.0.1:1883
  topics: [a, b]
  retain: {state: true}
)";

// The sections a tool keeps in the maps of these tests: the gateway's.
const QStringList gateway_section{QStringLiteral("mqtt"), QStringLiteral("metrics")};

// A valid map around one tag line (line 8 of the file).
QByteArray around_tag(const char *tag)
{
    return QByteArray("links:\n"
                      "  - name: line1\n"
                      "    tcp: 127.0.0.1:5020\n"
                      "    stations:\n"
                      "      - station: 1\n"
                      "        name: boiler\n"
                      "        tags:\n"
                      "          - ")
           + tag + "\n";
}

}  // namespace

// Walks the parsed example from groups to links, stations, tags and tool sections. The references
// taken on the way point into result, which therefore has to stay alive to the end of the test.
void TagMapTest::example_map()
{
    const TagMapResult result = parse_tag_map(example, QStringLiteral("plant.yaml"), gateway_section);
    // Checked before the map is dereferenced. The joined errors are the failure message, so a
    // broken example shows its mistakes and not just a false condition.
    QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors.join(QLatin1Char('\n'))));
    const TagMap &map = *result.map;
    QCOMPARE(map.groups.size(), size_t(2));
    // Groups keep the order of the file. Tags refer to them by index, so fast is 0 and slow is 1
    // in the checks of tag.group below.
    QCOMPARE(map.groups[0].name, QStringLiteral("fast"));
    QCOMPARE(map.groups[1].period_ms, 2000);
    QCOMPARE(map.links.size(), size_t(2));

    const Link &line1 = map.links[0];
    QCOMPARE(line1.tcp->host, QStringLiteral("127.0.0.1"));
    QCOMPARE(line1.tcp->port, quint16(5020));
    // Each link has one transport, and the other one stays unset: line1 has tcp and no serial,
    // line2 the reverse.
    QVERIFY(!line1.serial);
    QCOMPARE(line1.timeout_ms, 300);
    QCOMPARE(line1.retries, 1);
    const Station &boiler = line1.stations[0];
    QCOMPARE(boiler.number, 1);
    QCOMPARE(boiler.max_points, 64);
    QCOMPARE(boiler.tags.size(), size_t(7));

    const Tag &temperature = boiler.tags[0];
    QCOMPARE(temperature.where.prefix(), QStringLiteral("DRC"));
    QCOMPARE(temperature.where.addr, 200);
    // A DRC register holds 32 bits, so a float32 takes one point here. The uint32 at R110 below
    // takes two, R110 and R111.
    QCOMPARE(temperature.where.points, 1);
    QCOMPARE(temperature.type, ValueType::Float32);
    QCOMPARE(temperature.unit, QString::fromUtf8("°C"));
    QCOMPARE(temperature.group, 0);
    QCOMPARE(temperature.line, 15);
    const Tag &level = boiler.tags[1];
    // QCOMPARE compares doubles with a small relative tolerance, so 0.1 read from text need not
    // match the literal to the last bit.
    QCOMPARE(level.scale, 0.1);
    QCOMPARE(level.offset, -5.0);
    QCOMPARE(level.group, 0);  // the first group when left out
    // Access is read-only unless the map says read-write, as it does for burner_on and setpoint.
    QVERIFY(!level.writable);
    const Tag &runtime = boiler.tags[2];
    QCOMPARE(runtime.word_order, WordOrder::HighFirst);
    QCOMPARE(runtime.where.points, 2);
    QCOMPARE(runtime.group, 1);
    QVERIFY(boiler.tags[3].writable);
    // The part after the dot is split off as the bit number, and text() writes the address back
    // with five digits: R120.3 becomes R00120.3.
    QCOMPARE(boiler.tags[4].where.bit, 3);
    QCOMPARE(boiler.tags[4].where.text(), QStringLiteral("R00120.3"));
    // The length counts characters and a register holds two of them, so 8 characters take 4
    // points.
    QCOMPARE(boiler.tags[5].length, 8);
    QCOMPARE(boiler.tags[5].where.points, 4);
    const Tag &setpoint = boiler.tags[6];
    QVERIFY(setpoint.sim);
    QCOMPARE(setpoint.sim->kind, SimBehaviour::Kind::Value);
    // The start value is the plain number 1234 although the type is bcd16. Its BCD form, 0x1234,
    // would be 4660.
    QCOMPARE(setpoint.sim->value, QVariant(qint64(1234)));

    const Link &line2 = map.links[1];
    QVERIFY(!line2.tcp);
    QCOMPARE(line2.serial->device, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(line2.serial->baud, 19200);
    QCOMPARE(line2.serial->parity, QSerialPort::EvenParity);
    QCOMPARE(line2.serial->stop_bits, QSerialPort::TwoStop);
    QCOMPARE(line2.serial->data_bits, QSerialPort::Data7);
    const Tag &speed = line2.stations[0].tags[0];
    // Prefixes are accepted in lower case: dd20 in the map comes back as DD00020.
    QCOMPARE(speed.where.text(), QStringLiteral("DD00020"));
    QCOMPARE(speed.deadband, 5.0);
    QCOMPARE(speed.line, 32);
    QCOMPARE(speed.sim->kind, SimBehaviour::Kind::Ramp);
    QCOMPARE(speed.sim->to, 1500.0);
    // The ramp is nested two mappings deep, under sim and then ramp, and its period is given in
    // milliseconds like the periods of the poll groups.
    QCOMPARE(speed.sim->period_ms, 60000);

    // gateway_section also names metrics, but the example has no such section. A section that is
    // kept but absent gets no entry and is no mistake.
    QCOMPARE(map.tool_sections.size(), size_t(1));
    const ToolSection &mqtt = map.tool_sections.at(QStringLiteral("mqtt"));
    QCOMPARE(mqtt.value.value(QStringLiteral("broker")).toString(), QStringLiteral("127.0.0.1:1883"));
    // Lists and mappings inside a section come through as nested QVariant lists and maps, so a
    // tool can walk its section without the YAML parser.
    QCOMPARE(mqtt.value.value(QStringLiteral("topics")).toList().size(), 2);
    QCOMPARE(mqtt.value.value(QStringLiteral("retain")).toMap().value(QStringLiteral("state")).toString(),
             QStringLiteral("true"));
    QCOMPARE(mqtt.line, 37);

    // A tag is looked up as STATION/TAG, without the link. The result holds indexes into the map:
    // pump is on line2, the second link, so link is 1.
    const std::optional<TagRef> ref = find_tag(map, QStringLiteral("pump/speed"));
    QVERIFY(ref);
    QCOMPARE(ref->link, 1);
    // Both names exist, but speed belongs to pump, so the station part has to match as well as the
    // tag part.
    QVERIFY(!find_tag(map, QStringLiteral("boiler/speed")));
}

// Pins the values a map gets when it leaves the optional keys out. Changing one of these defaults
// alters how existing maps are read, so it should fail here first.
void TagMapTest::defaults()
{
    // With the third argument left out no tool section is kept, so a map with an mqtt key would be
    // refused by this call.
    const TagMapResult result =
        parse_tag_map(around_tag("{name: t, address: R100, type: uint16}"), QStringLiteral("m.yaml"));
    QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors.join(QLatin1Char('\n'))));
    const TagMap &map = *result.map;
    // A map without groups still gets one, so the group index of a tag has something to point at.
    QCOMPARE(map.groups.size(), size_t(1));
    QCOMPARE(map.groups[0].name, QLatin1String(implicit_group_name));
    QCOMPARE(map.groups[0].period_ms, implicit_group_period_ms);
    QCOMPARE(map.links[0].timeout_ms, 1000);
    QCOMPARE(map.links[0].retries, 0);
    QCOMPARE(map.links[0].stations[0].max_points, default_max_points);
    QVERIFY(map.tool_sections.empty());
}

// Each row appends sections to a valid map and varies the list of sections the caller keeps. A row
// has either expected keys or an expected error, and the empty one of the two tells tool_sections
// which outcome to check.
void TagMapTest::tool_sections_data()
{
    QTest::addColumn<QStringList>("kept");     // the sections the caller keeps
    QTest::addColumn<QByteArray>("sections");  // after a valid map, from line 9
    QTest::addColumn<QStringList>("keys");     // of the sections kept
    QTest::addColumn<QString>("error");        // or the one mistake

    const QStringList none;
    const QStringList gateway{QStringLiteral("mqtt")};
    const QStringList two{QStringLiteral("mqtt"), QStringLiteral("other")};
    // clang-format off
    QTest::newRow("the caller's section") << gateway << QByteArray("mqtt: {url: u}\n") << QStringList{QStringLiteral("mqtt")} << QString();
    // The known keys in the message are groups and links followed by the sections the caller
    // keeps, so the same input gives a different text for a different caller.
    QTest::newRow("a section no caller keeps") << none << QByteArray("mqtt: {url: u}\n") << QStringList() << "plant.yaml:9: unknown key \"mqtt\" in the tag map (known: groups, links)";
    QTest::newRow("a section of another tool") << gateway << QByteArray("other: {a: 1}\n") << QStringList() << "plant.yaml:9: unknown key \"other\" in the tag map (known: groups, links, mqtt)";
    // The file gives other before mqtt, yet mqtt is expected first: the sections are walked in the
    // order of their names, not of the file.
    QTest::newRow("two tools' sections") << two << QByteArray("other: {a: 1}\nmqtt: {url: u}\n") << QStringList{QStringLiteral("mqtt"), QStringLiteral("other")} << QString();
    QTest::newRow("one of two left out") << two << QByteArray("other: {a: 1}\n") << QStringList{QStringLiteral("other")} << QString();
    // The section has to be a mapping at its top. A list inside it, such as topics in the example,
    // is accepted.
    QTest::newRow("a section that is no mapping") << two << QByteArray("other: [a]\n") << QStringList() << "plant.yaml:9: other is a mapping of keys and values";
    // clang-format on
}

void TagMapTest::tool_sections()
{
    QFETCH(QStringList, kept);
    QFETCH(QByteArray, sections);
    QFETCH(QStringList, keys);
    QFETCH(QString, error);

    const QByteArray yaml = around_tag("{name: t, address: R100, type: uint16}") + sections;
    const TagMapResult result = parse_tag_map(yaml, QStringLiteral("plant.yaml"), kept);
    // Compared before the error branch, so the text has to be returned for a refused map too.
    QCOMPARE(result.text, yaml);  // the file as read, for the tools to read their sections from
    if (!error.isEmpty()) {
        QVERIFY(!result.map);
        // The whole list is compared, so a second mistake that follows from the first would fail
        // the row.
        QCOMPARE(result.errors, QStringList{error});
        return;
    }
    QVERIFY2(result.map, qPrintable(result.errors.join(QLatin1Char('\n'))));
    QStringList found;
    for (const auto &[name, section] : result.map->tool_sections) {
        found << name;
        QVERIFY(!section.value.isEmpty());
        QVERIFY(section.line >= 9);
    }
    QCOMPARE(found, keys);
}

// Each row is built to hold a single mistake, because mistakes() accepts exactly one error. When
// the list of known keys, types or prefixes grows, the messages that spell it out have to change
// with it.
void TagMapTest::mistakes_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("yaml");
    QTest::addColumn<QString>("error");

    const auto tag = [](const char *line) { return around_tag(line); };
    QTest::newRow("unknown key") << tag("{name: t, address: R100, type: int16, colour: red}")
        << "plant.yaml:8: unknown key \"colour\" in a tag (known: name, address, type, unit, scale, offset, "
           "word_order, byte_order, length, count, access, group, deadband, sim)";
    QTest::newRow("key given twice") << tag("{name: t, address: R100, type: int16, type: uint16}")
        << "plant.yaml:8: \"type\" is given twice in a tag";
    QTest::newRow("unknown type") << tag("{name: t, address: R100, type: int8}")
        << "plant.yaml:8: unknown type \"int8\" (known: bool, int16, uint16, int32, uint32, int64, uint64, float32, "
           "float64, bcd16, bcd32, string)";
    QTest::newRow("no type") << tag("{name: t, address: R100}")
        << "plant.yaml:8: a tag needs a type (bool, int16, uint16, int32, uint32, int64, uint64, float32, float64, "
           "bcd16, bcd32, string)";
    QTest::newRow("no address") << tag("{name: t, type: int16}") << "plant.yaml:8: a tag needs an address";
    QTest::newRow("no name") << tag("{address: R100, type: int16}") << "plant.yaml:8: a tag needs a name";
    QTest::newRow("name with a slash") << tag("{name: a/b, address: R100, type: int16}")
        << "plant.yaml:8: \"a/b\" is not a name: letters, digits, _, . and - only (no / or spaces)";
    // The last character of R10O is the letter O, not a zero. It is refused as an address and not
    // read as R10 with the rest dropped.
    QTest::newRow("not an address") << tag("{name: t, address: R10O, type: int16}")
        << "plant.yaml:8: \"R10O\" is not an address: write a register prefix and a decimal address, such as R100, "
           "X3, DRC200 or R120.3 for bit 3 of R120";
    QTest::newRow("unknown prefix") << tag("{name: t, address: Q100, type: int16}")
        << "plant.yaml:8: unknown register prefix Q (known: DWX DWY DWM DWS DWT DWC DRT DRC DR DF DD WX WY WM WS WT WC "
           "X Y M S T C RT RC R D F)";
    // X5 names one bit. A 16-bit number over those inputs is written with the word prefix, which
    // the message gives as WX.
    QTest::newRow("number on a bit prefix") << tag("{name: t, address: X5, type: int16}")
        << "plant.yaml:8: int16 needs a register, and X holds single bits (16 of them are the word WX)";
    QTest::newRow("string on a bit prefix") << tag("{name: s, address: M10, type: string, length: 4}")
        << "plant.yaml:8: a string needs 16-bit registers, and M holds single bits";
    QTest::newRow("bit number on a bit") << tag("{name: t, address: X5.1, type: bool}")
        << "plant.yaml:8: X is a single bit: it takes no bit number";
    // The rows on DD, DWX and DR cover one rule: a host sees just the low half of these 32-bit
    // points, so a wider type would be read with its upper bits missing.
    QTest::newRow("32-bit type on DD") << tag("{name: v, address: DD10, type: float32}")
        << "plant.yaml:8: DD reaches a host as its low 16 bits only: a 32-bit type needs DRC, or consecutive "
           "16-bit registers (RT, RC, R, D, F)";
    QTest::newRow("32-bit type on DWX") << tag("{name: v, address: DWX0, type: uint32}")
        << "plant.yaml:8: DWX reaches a host as its low 16 bits only: a 32-bit type needs DRC, or consecutive "
           "16-bit registers (RT, RC, R, D, F)";
    QTest::newRow("64-bit type on DR") << tag("{name: v, address: DR10, type: float64}")
        << "plant.yaml:8: DR reaches a host as its low 16 bits only: a 64-bit type needs DRC, or consecutive "
           "16-bit registers (RT, RC, R, D, F)";
    // The reverse of the rows above: a DRC register delivers all its 32 bits, so a 16-bit type
    // does not fit it.
    QTest::newRow("16-bit type on DRC") << tag("{name: v, address: DRC200, type: int16}")
        << "plant.yaml:8: DRC holds 32-bit registers: use a 32-bit or 64-bit type (int32, uint32, float32, bcd32, "
           "int64, uint64, float64), or bool with a bit number";
    QTest::newRow("bool on a register without a bit") << tag("{name: a, address: R120, type: bool}")
        << "plant.yaml:8: a bool on R names one bit of the register, such as R00120.3";
    // Bits count from 0, so 15 is the last one and 16 the first to be refused.
    QTest::newRow("bit 16 of a register") << tag("{name: a, address: R120.16, type: bool}")
        << "plant.yaml:8: bit 16 of R00120: a host sees 16 bits of it, 0 to 15";
    QTest::newRow("bit number on a number") << tag("{name: a, address: R120.2, type: int16}")
        << "plant.yaml:8: a bit number (.2) is for bool tags only";
    // Reading the same bit is fine, as alarm in the example shows. Only access: read-write makes
    // it a mistake, since the write unit is the whole register.
    QTest::newRow("a bit of a register written") << tag("{name: a, address: R120.3, type: bool, access: read-write}")
        << "plant.yaml:8: a bit of a register is read-only: a write would write all 16 bits of R00120";
    // A host carries the low 16 bits of these points; a write sends all 32 and sets the rest to 0.
    QTest::newRow("DR written") << tag("{name: a, address: DR10, type: uint16, access: read-write}")
        << "plant.yaml:8: DR00010 is R00010 and R00011 as one point, and a host carries its low 16 bits only: a "
           "write would set R00011 to 0 (write R00010 instead)";
    QTest::newRow("DD written") << tag("{name: a, address: DD10, type: int16, access: read-write}")
        << "plant.yaml:8: DD00010 is D00010 and D00011 as one point, and a host carries its low 16 bits only: a "
           "write would set D00011 to 0 (write D00010 instead)";
    QTest::newRow("DF written") << tag("{name: a, address: DF4, type: bcd16, access: read-write}")
        << "plant.yaml:8: DF00004 is F00004 and F00005 as one point, and a host carries its low 16 bits only: a "
           "write would set F00005 to 0 (write F00004 instead)";
    QTest::newRow("DRT written") << tag("{name: a, address: DRT7, type: uint16, access: read-write}")
        << "plant.yaml:8: DRT0007 is RT0007 and RT0008 as one point, and a host carries its low 16 bits only: a "
           "write would set RT0008 to 0 (write RT0007 instead)";
    // The pair prefixes over bits step by 32: DWY32 covers Y32 to Y63, a host carries Y32 to Y47,
    // and a write would clear Y48 to Y63. The word at the same address, WY32, covers just the half
    // that is carried.
    QTest::newRow("DWY written") << tag("{name: a, address: DWY32, type: uint16, access: read-write}")
        << "plant.yaml:8: DWY0032 is the 32 bits Y0032 to Y0063, and a host carries the low 16 only: a write would "
           "clear Y0048 to Y0063 (write WY0032 instead)";
    QTest::newRow("DWM written") << tag("{name: a, address: DWM0, type: int16, access: read-write}")
        << "plant.yaml:8: DWM0000 is the 32 bits M0000 to M0031, and a host carries the low 16 only: a write "
           "would clear M0016 to M0031 (write WM0000 instead)";
    // A word of bits has to begin at 0, 16, 32 and so on; 5 lies inside the word that starts at 0.
    QTest::newRow("word not on a multiple of 16") << tag("{name: w, address: WX5, type: uint16}")
        << "plant.yaml:8: WX is addressed by its first bit, a multiple of 16 (WX0000, WX0016, ...)";
    QTest::newRow("past the memory") << tag("{name: t, address: R65536, type: int16}")
        << "plant.yaml:8: R65536 is outside the PLC's memory: the highest R address is R65535";
    QTest::newRow("past the DRC bank") << tag("{name: t, address: DRC9999, type: float32}")
        << "plant.yaml:8: DRC9999 is outside the PLC's memory: the highest DRC address is DRC9998";
    // The address itself is valid, but an int32 also needs the register after it, R65536. The
    // check has to cover the last point a value takes, not just the first.
    QTest::newRow("second word past the memory") << tag("{name: t, address: R65535, type: int32}")
        << "plant.yaml:8: int32 takes 2 points from R65535 on, past R65535, the highest R address";
    // Six characters take 3 registers: RT9998, RT9999 and one past the end.
    QTest::newRow("string past RT") << tag("{name: t, address: RT9998, type: string, length: 6}")
        << "plant.yaml:8: string takes 3 points from RT9998 on, past RT9999, the highest RT address";
    QTest::newRow("string without length") << tag("{name: s, address: R300, type: string}")
        << "plant.yaml:8: a string needs a length (its characters)";
    QTest::newRow("length on a number") << tag("{name: s, address: R300, type: int16, length: 2}")
        << "plant.yaml:8: length applies to strings only";
    QTest::newRow("word order on 16 bits") << tag("{name: s, address: R300, type: int16, word_order: high-first}")
        << "plant.yaml:8: word_order applies to a number on two or four registers";
    // On DRC a float32 is a single point, so there are no two words to put in order, whichever
    // order is given.
    QTest::newRow("word order on DRC") << tag("{name: s, address: DRC300, type: float32, word_order: low-first}")
        << "plant.yaml:8: word_order applies to a number on two or four registers";
    QTest::newRow("word order on a string") << tag("{name: s, address: R300, type: string, length: 4, word_order: low-first}")
        << "plant.yaml:8: word_order applies to a number on two or four registers";
    QTest::newRow("unknown word order") << tag("{name: s, address: R300, type: int32, word_order: big}")
        << "plant.yaml:8: word_order is low-first or high-first, not \"big\"";
    QTest::newRow("byte order on a bool") << tag("{name: s, address: Y3, type: bool, byte_order: low-first}")
        << "plant.yaml:8: byte_order applies to strings and to numbers on 16-bit registers";
    QTest::newRow("byte order on a bit of a register") << tag("{name: s, address: R3.1, type: bool, byte_order: low-first}")
        << "plant.yaml:8: byte_order applies to strings and to numbers on 16-bit registers";
    QTest::newRow("byte order on DRC") << tag("{name: s, address: DRC300, type: float64, byte_order: low-first}")
        << "plant.yaml:8: byte_order applies to strings and to numbers on 16-bit registers";
    QTest::newRow("count 0") << tag("{name: a, address: R10, type: int16, count: 0}")
        << "plant.yaml:8: count is a whole number from 1 to 255, not \"0\"";
    QTest::newRow("count on a bit of a register") << tag("{name: a, address: R10.2, type: bool, count: 2}")
        << "plant.yaml:8: a bit of a register is one value: count applies to whole points";
    // 40 values of 2 registers each make 80 points. This map sets no max_points, so the default of
    // 64 applies.
    QTest::newRow("array past max_points") << tag("{name: a, address: R10, type: int32, count: 40}")
        << "plant.yaml:8: the array takes 80 points, more than the station's max_points (64) in one frame";
    // Eight registers from R65530 would end at R65537. Six would just fit, ending at R65535.
    QTest::newRow("array past the memory") << tag("{name: a, address: R65530, type: int16, count: 8}")
        << "plant.yaml:8: int16 takes 8 points from R65530 on, past R65535, the highest R address";
    QTest::newRow("deadband on an array") << tag("{name: a, address: R10, type: int16, count: 2, deadband: 1}")
        << "plant.yaml:8: deadband applies to one number, not to an array";
    QTest::newRow("array sim value out of range") << tag("{name: a, address: R10, type: int16, count: 2, sim: 40000}")
        << "plant.yaml:8: sim start value: 40000 is outside int16's range, -32768 to 32767";
    QTest::newRow("scale on a bool") << tag("{name: b, address: Y1, type: bool, scale: 2}")
        << "plant.yaml:8: scale applies to numbers, not to a bool";
    // Refused because every raw value would become 0 plus the offset, and a value to write could
    // not be turned back into a raw one.
    QTest::newRow("scale 0") << tag("{name: b, address: R1, type: int16, scale: 0}")
        << "plant.yaml:8: scale 0 would make every raw value the same";
    QTest::newRow("scale not a number") << tag("{name: b, address: R1, type: int16, scale: much}")
        << "plant.yaml:8: scale is a finite number, not \"much\"";
    QTest::newRow("unknown access") << tag("{name: b, address: R1, type: int16, access: write}")
        << "plant.yaml:8: access is read or read-write, not \"write\"";
    // The map has no groups of its own, so the message lists the implicit one, named default.
    QTest::newRow("unknown group") << tag("{name: b, address: R1, type: int16, group: medium}")
        << "plant.yaml:8: no poll group \"medium\" (groups: default)";
    QTest::newRow("deadband on a string") << tag("{name: s, address: R1, type: string, length: 2, deadband: 1}")
        << "plant.yaml:8: deadband applies to numbers, not to a string";
    QTest::newRow("sim start value out of range") << tag("{name: b, address: R1, type: int16, sim: 40000}")
        << "plant.yaml:8: sim start value: 40000 is outside int16's range, -32768 to 32767";
    // Some YAML readers take a plain on as true. Here just 0, 1, true and false count as a bool.
    QTest::newRow("sim start value not a bool") << tag("{name: b, address: Y1, type: bool, sim: on}")
        << "plant.yaml:8: sim start value: \"on\" is not a bool (0, 1, true or false)";
    QTest::newRow("sim ramp on a bool") << tag("{name: b, address: Y1, type: bool, sim: {ramp: {from: 0, to: 1}}}")
        << "plant.yaml:8: a ramp needs a number type; a bool takes a start value only";
    // Each end of the ramp is checked against the range of the type. The 9 fits, so the message
    // names from alone.
    QTest::newRow("sim ramp out of range") << tag("{name: b, address: R1, type: uint16, sim: {ramp: {from: -1, to: 9}}}")
        << "plant.yaml:8: sim from: -1 is outside uint16's range, 0 to 65535";
    QTest::newRow("sim ramp without to") << tag("{name: b, address: R1, type: uint16, sim: {ramp: {from: 1}}}")
        << "plant.yaml:8: ramp needs to";
    // Each behaviour would be valid alone, and counter accepts an empty mapping. The mistake is
    // giving two at once.
    QTest::newRow("sim of two behaviours") << tag("{name: b, address: R1, type: uint16, sim: {counter: {}, random: {min: 1, max: 2}}}")
        << "plant.yaml:8: sim is a start value or one of ramp, counter and random";
    QTest::newRow("sim unknown behaviour") << tag("{name: b, address: R1, type: uint16, sim: {sine: {}}}")
        << "plant.yaml:8: unknown key \"sine\" in sim (known: ramp, counter, random)";
    QTest::newRow("sim random upside down") << tag("{name: b, address: R1, type: uint16, sim: {random: {min: 5, max: 2}}}")
        << "plant.yaml:8: random's min is above its max";

    const QByteArray two_tags = around_tag("{name: t, address: R100, type: int16}") + "          - {name: t, address: R101, type: int16}\n";
    // The name may be used once per station, and the later tag is the one reported.
    QTest::newRow("duplicate tag name") << two_tags << "plant.yaml:9: a tag named \"t\" is given before in station boiler";

    // Ten characters take 5 registers. The limit comes from the station, so the same tag would
    // pass with the default of 64.
    QTest::newRow("string over max_points")
        << QByteArray("links:\n  - name: l\n    tcp: h:1\n    stations:\n      - station: 1\n        name: s\n"
                      "        max_points: 4\n        tags:\n          - {name: s, address: R0, type: string, length: 10}\n")
        << "plant.yaml:9: the value takes 5 points, more than the station's max_points (4) in one frame";
    // A station may raise max_points above the default, but not past 255. The station needs no
    // tags for this check to run.
    QTest::newRow("max_points over the count field")
        << QByteArray("links:\n  - name: l\n    tcp: h:1\n    stations:\n      - station: 1\n        name: s\n"
                      "        max_points: 300\n")
        << "plant.yaml:7: max_points is a whole number from 1 to 255, not \"300\"";
    QTest::newRow("station number out of range")
        << QByteArray("links:\n  - name: l\n    tcp: h:1\n    stations:\n      - station: 256\n        name: s\n")
        << "plant.yaml:5: station is a whole number from 0 to 255, not \"256\"";
    // Station numbers have to differ within one link. The next row uses number 2 on two links, and
    // there the only mistake is the name.
    QTest::newRow("station twice on a link")
        << QByteArray("links:\n  - name: l\n    tcp: h:1\n    stations:\n      - {station: 2, name: a}\n"
                      "      - {station: 2, name: b}\n")
        << "plant.yaml:6: station 2 is given twice on this link";
    // Station names have to be unique across all links, because find_tag is given STATION/TAG and
    // no link to tell two stations apart.
    QTest::newRow("station name twice in the file")
        << QByteArray("links:\n  - name: l\n    tcp: h:1\n    stations: [{station: 2, name: a}]\n"
                      "  - name: m\n    tcp: h:2\n    stations: [{station: 2, name: a}]\n")
        << "plant.yaml:7: a station named \"a\" is given before";
    // No key is at fault when one is absent, so the line is that of the link itself, where its
    // first key stands.
    QTest::newRow("link without tcp or serial")
        << QByteArray("links:\n  - name: l\n    stations: [{station: 2, name: a}]\n")
        << "plant.yaml:2: a link needs tcp: HOST:PORT or serial: DEVICE";
    // The line is that of the second transport given, not of the link.
    QTest::newRow("tcp and serial")
        << QByteArray("links:\n  - name: l\n    tcp: h:1\n    serial: /dev/ttyS0\n    stations: [{station: 2, name: a}]\n")
        << "plant.yaml:4: a link is tcp or serial, not both";
    QTest::newRow("tcp without a port")
        << QByteArray("links:\n  - name: l\n    tcp: 127.0.0.1:0\n    stations: [{station: 2, name: a}]\n")
        << "plant.yaml:3: tcp is HOST:PORT with a port from 1 to 65535, not \"127.0.0.1:0\"";
    QTest::newRow("baud on tcp")
        << QByteArray("links:\n  - name: l\n    tcp: h:1\n    baud: 9600\n    stations: [{station: 2, name: a}]\n")
        << "plant.yaml:4: baud applies to a serial link";
    QTest::newRow("unknown parity")
        << QByteArray("links:\n  - name: l\n    serial: /dev/ttyS0\n    parity: bogus\n    stations: [{station: 2, name: a}]\n")
        << "plant.yaml:4: parity is none, even, odd, space or mark";
    QTest::newRow("timeout 0")
        << QByteArray("links:\n  - name: l\n    tcp: h:1\n    timeout_ms: 0\n    stations: [{station: 2, name: a}]\n")
        << "plant.yaml:4: timeout_ms is a whole number from 1 to 600000, not \"0\"";
    // The upper limit is one day: 24 x 60 x 60 x 1000 = 86400000 ms. The group's own name stands
    // where other messages have a key.
    QTest::newRow("group period 0")
        << QByteArray("groups:\n  fast: 0\nlinks:\n  - name: l\n    tcp: h:1\n    stations: [{station: 2, name: a}]\n")
        << "plant.yaml:2: fast is a whole number from 1 to 86400000, not \"0\"";
    QTest::newRow("unknown top-level key") << QByteArray("polls: 3\n") + around_tag("{name: t, address: R1, type: int16}")
        << "plant.yaml:1: unknown key \"polls\" in the tag map (known: groups, links, mqtt, metrics)";
    QTest::newRow("no links") << QByteArray("groups: {fast: 100}\n") << "plant.yaml:1: the tag map has no links";
    QTest::newRow("empty file") << QByteArray("") << "plant.yaml:1: the tag map is empty: it needs links";
    QTest::newRow("mqtt not a mapping")
        << QByteArray("links:\n  - name: l\n    tcp: h:1\n    stations: [{station: 2, name: a}]\nmqtt: broker\n")
        << "plant.yaml:5: mqtt is a mapping of keys and values";
    QTest::newRow("metrics not a mapping")
        << QByteArray("links:\n  - name: l\n    tcp: h:1\n    stations: [{station: 2, name: a}]\nmetrics: 9108\n")
        << "plant.yaml:5: metrics is a mapping of keys and values";
    // Block style: the line of the key at fault.
    QTest::newRow("block style names the key's line")
        << QByteArray("links:\n  - name: l\n    tcp: h:1\n    stations:\n      - station: 1\n        name: s\n"
                      "        tags:\n          - name: t\n            address: R100\n            type: int16\n"
                      "            scale: 0\n")
        << "plant.yaml:11: scale 0 would make every raw value the same";
    // clang-format on
}

// Every row is parsed with the gateway's sections kept, which is what lets the rows on mqtt and
// metrics fail on the value and not on the key.
void TagMapTest::mistakes()
{
    QFETCH(QByteArray, yaml);
    const TagMapResult result = parse_tag_map(yaml, QStringLiteral("plant.yaml"), gateway_section);
    QVERIFY(!result.map);
    // Exactly one: a mistake must not set off others, such as a bad type leading to a complaint
    // about the address. It also makes front() below valid.
    QCOMPARE(result.errors.size(), 1);
    // QTEST compares with the column of that name in the current row, so the column needs no
    // QFETCH.
    QTEST(result.errors.front(), "error");
}

// Parsing has to go on after a mistake, so that a user can mend a map in one round. Errors come in
// file order, and a bad tag does not keep the next one from being checked.
void TagMapTest::every_mistake_is_reported()
{
    const QByteArray yaml = around_tag("{name: t, address: R100, type: int8}")
                            + "          - {name: u, address: X1, type: string, length: 2}\n"
                              "          - {name: v, address: R102, type: int16}\n"
                              "          - {name: w, address: DF4, type: int32}\n";
    const TagMapResult result = parse_tag_map(yaml, QStringLiteral("plant.yaml"));
    QVERIFY(!result.map);
    QCOMPARE(result.errors.size(), 3);
    QVERIFY(result.errors[0].startsWith(QLatin1String("plant.yaml:8: unknown type")));
    QVERIFY(result.errors[1].startsWith(QLatin1String("plant.yaml:9: a string needs 16-bit registers")));
    QVERIFY(result.errors[2].startsWith(QLatin1String("plant.yaml:11: DF reaches a host as its low 16 bits only")));
}

void TagMapTest::not_yaml()
{
    const TagMapResult result = parse_tag_map("links:\n  - name: [l\n", QStringLiteral("plant.yaml"));
    QVERIFY(!result.map);
    QCOMPARE(result.errors.size(), 1);
    QVERIFY2(result.errors.front().startsWith(QLatin1String("plant.yaml:3: not YAML: ")),
             qPrintable(result.errors.front()));
}

void TagMapTest::file_that_cannot_be_read()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing.yaml"));
    // The path points into a fresh temporary directory, so the file cannot exist. The message has
    // no line number, since no line was read.
    const TagMapResult result = read_tag_map(path);
    QVERIFY(!result.map);
    QCOMPARE(result.errors.size(), 1);
    QVERIFY(result.errors.front().startsWith(path + QStringLiteral(": cannot read: ")));

    const QString good = dir.filePath(QStringLiteral("good.yaml"));
    QFile file(good);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(example);
    // Closing flushes what QFile buffers. Without it the reader could find the file empty or cut
    // short.
    file.close();
    const TagMapResult read = read_tag_map(good, gateway_section);
    QVERIFY(read.map);
    // The map keeps the path as it was given to read_tag_map.
    QCOMPARE(read.map->file, good);
}

// Input that a plain YAML reader would take too long over, exhaust memory on or misreport. Each
// row has to end quickly with an error, so a change that removes a limit may show up as a hang and
// not as a failed comparison.
void TagMapTest::bounded_input_data()
{
    QTest::addColumn<QByteArray>("yaml");
    QTest::addColumn<QString>("error");

    const QByteArray map = around_tag("{name: t, address: R100, type: uint16}");
    // clang-format off
    QTest::newRow("a second document") << map + "---\nlinks: []\n" << "plant.yaml:9: a second YAML document begins here: a tag map is one document";
    QTest::newRow("an empty second document") << "---\n" + map + "---\n" << "plant.yaml:10: a second YAML document begins here: a tag map is one document";
    // yaml-cpp's parser never gets past a ',' outside [ ] and { }: its LoadAll took gigabytes in seconds.
    QTest::newRow("a lone ','") << QByteArray(",") << "plant.yaml:1: not YAML: a ',' outside [ ] and { }";
    QTest::newRow("a ',' after a flow mapping") << QByteArray("{links: []}\n, x\n") << "plant.yaml:2: not YAML: a ',' outside [ ] and { }";
    // 3000 open brackets go far beyond the 500 levels at which the reader stops, and each is
    // closed again, so depth is the only fault.
    QTest::newRow("flow lists nested too deep") << "links: " + QByteArray(3000, '[') + QByteArray(3000, ']') + "\n" << "plant.yaml:1: mappings and lists nest too deep: the reader stops at 500 levels, and a tag map needs fewer than 10";
    // ESC c would reset a terminal, BEL ring it; 0xFF is no UTF-8.
    QTest::newRow("bytes that do not print") << around_tag("{name: t, address: R100, type: uint16, \x1b" "c\x07: 1}")
        << "plant.yaml:8: unknown key \"\\x1b" "c\\x07\" in a tag (known: name, address, type, unit, scale, offset, "
           "word_order, byte_order, length, count, access, group, deadband, sim)";
    // The byte is written as \xff in the message, so the text stays valid and shows which byte was
    // there.
    QTest::newRow("a byte that is no UTF-8") << around_tag("{name: \"t\xff\", address: R100, type: uint16}")
        << "plant.yaml:8: \"t\\xff\" is not a name: letters, digits, _, . and - only (no / or spaces)";
    QTest::newRow("printable text kept") << around_tag("{name: \"tÂ°\", address: R100, type: uint16}")
        << QString::fromUtf8("plant.yaml:8: \"tÂ°\" is not a name: letters, digits, _, . and - only (no / or spaces)");
    // The anchor is inside its own mapping, so following the alias goes down without end. The
    // limit of 32 levels is what stops it.
    QTest::newRow("an alias that holds itself") << map + "mqtt: &m {a: *m}\n" << "plant.yaml:9: mappings and lists nest too deep (more than 32 levels)";
    // Three ways down on every level: each path cut by depth is a value counted, and said once.
    QTest::newRow("a mapping that names itself three times") << map + "mqtt: &m {a: *m, b: *m, c: *m}\n" << "plant.yaml:9: mappings and lists nest too deep (more than 32 levels)";
    // Ten aliases of ten aliases, eight deep: 10^8 values from eight lines (44 s and 10 GB before the count);
    // the value past the count is an x of the first list, on line 10.
    QByteArray laughs = "mqtt:\n  a: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    // Each pass adds a line that uses the list before it ten times. For k = 1 it is "b1: &a1 [*a0,
    // *a0, ...]", worth 100 values, and k = 7 reaches 10^8.
    for (int k = 1; k < 8; ++k)
    {
        const QByteArray alias = "*a" + QByteArray::number(k - 1);
        laughs += "  b" + QByteArray::number(k) + ": &a" + QByteArray::number(k) + " [" + alias;
        // Starts at 1 because the first alias is already written after the bracket, which makes
        // ten in all.
        for (int n = 1; n < 10; ++n)
            laughs += ", " + alias;
        laughs += "]\n";
    }
    QTest::newRow("aliases that multiply") << map + laughs << "plant.yaml:10: the section holds more than 100000 values, its aliases counted each time they are used";
    // clang-format on
}

// Looser than mistakes(): the first error has to match, and one more may follow.
void TagMapTest::bounded_input()
{
    QFETCH(QByteArray, yaml);
    const TagMapResult result = parse_tag_map(yaml, QStringLiteral("plant.yaml"), gateway_section);
    QVERIFY(!result.map);
    QVERIFY2(!result.errors.isEmpty(), "no mistake reported");
    QTEST(result.errors.front(), "error");
    // Without this limit a mapping that names itself three times could report its depth once for
    // each path, and the number of paths triples with every level.
    QVERIFY2(result.errors.size() <= 2, qPrintable(result.errors.join(QLatin1Char('\n'))));
}

// Covers what read_tag_map may be pointed at besides a small regular file. Reading has to be
// bounded by what arrives and not just by a size asked for beforehand, since a pipe has none.
void TagMapTest::pipes_are_read()
{
    QTemporaryDir dir;
    const QByteArray map = around_tag("{name: t, address: R100, type: uint16}");

    // A file past 16 MiB: refused by its size (a sparse file, so nothing is written).
    const QString large = dir.filePath(QStringLiteral("large.yaml"));
    QFile file(large);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // One byte past the limit, which is 16 x 1024 x 1024 = 16777216, gives the 16777217 in the
    // message below.
    QVERIFY(file.resize(max_tag_map_bytes + 1));
    file.close();
    TagMapResult result = read_tag_map(large);
    QVERIFY(!result.map);
    QCOMPARE(result.errors, QStringList{large + ": 16777217 bytes, larger than a tag map may be (16 MiB)"});

    // A device without an end is never read.
    result = read_tag_map(QStringLiteral("/dev/zero"));
    QCOMPARE(result.errors,
             QStringList{QStringLiteral("/dev/zero: cannot read: not a file or a pipe, with no end to read to")});
    // A directory gets a reason of its own, separate from the one for devices.
    result = read_tag_map(dir.path());
    QCOMPARE(result.errors, QStringList{dir.path() + ": cannot read: it is a directory"});

    // A FIFO with a writer is read to its end.
    const QString fifo = dir.filePath(QStringLiteral("map.fifo"));
    // Mode 0600 lets the test's own user both read and write the FIFO. encodeName gives the path
    // in the bytes the system call expects.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess writer;
    // Opening a FIFO for writing blocks until someone opens it for reading, so the writer has to
    // be another process. The arguments after the command become $0, the FIFO, and $1, the map;
    // passing them this way keeps the shell from interpreting the YAML.
    writer.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" > \"$0\""), fifo, QString::fromLatin1(map)});
    result = read_tag_map(fifo);
    QVERIFY2(result.map, qPrintable(result.errors.join(QLatin1Char('\n'))));
    QCOMPARE(result.map->links.front().stations.front().tags.front().name, QStringLiteral("t"));
    // The writer has to be finished before the same QProcess can be started again below.
    QVERIFY(writer.waitForFinished());

    // ... and refused once it gives more than 16 MiB; the writer sees its reader gone.
    writer.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/zero > \"$0\"").arg(max_tag_map_bytes + 4096), fifo});
    result = read_tag_map(fifo);
    // A pipe has no size to report, so the message says "more than" the limit, where the one for
    // the large file gives an exact count.
    QCOMPARE(result.errors, QStringList{fifo + ": more than 16777216 bytes, larger than a tag map may be (16 MiB)"});
    // The command wants to write 4096 bytes more than the limit. If the reader stopped early but
    // kept the FIFO open, the writer could block and this wait would time out.
    QVERIFY(writer.waitForFinished());

    // A pipe as bash's <(...) gives it, /dev/fd/N.
    int ends[2];
    // ends[0] is the end to read from and ends[1] the end to write to.
    QCOMPARE(pipe(ends), 0);
    // The map is written from a second thread because the main one is busy reading. A pipe holds a
    // limited amount, so writing first and reading afterwards would block on a larger map.
    std::thread feeder([&] {
        // write may take less than it was given, so the loop goes on from the count already
        // written.
        for (qsizetype done = 0; done < map.size();)
            done += write(ends[1], map.constData() + done, size_t(map.size() - done));
        // The reader sees the end of the input only when the write end is closed. Without this,
        // read_tag_map would wait for more.
        close(ends[1]);
    });
    result = read_tag_map(QStringLiteral("/dev/fd/%1").arg(ends[0]));
    // Joined before the check below, because a failing QVERIFY2 returns from the function, and
    // destroying a thread that is still joinable ends the program.
    feeder.join();
    close(ends[0]);
    QVERIFY2(result.map, qPrintable(result.errors.join(QLatin1Char('\n'))));
}

// 20 mistakes are written out and the rest are summed up in one last entry, so a map with the same
// fault everywhere stays readable.
void TagMapTest::mistakes_beyond_twenty_are_counted()
{
    QByteArray yaml = around_tag("{name: t0, address: R100, type: int8}");
    for (int k = 1; k < 25; ++k)
        yaml += QByteArray("          - {name: t") + QByteArray::number(k) + ", address: R100, type: int8}\n";
    const TagMapResult result = parse_tag_map(yaml, QStringLiteral("plant.yaml"));
    QVERIFY(!result.map);
    QCOMPARE(result.errors.size(), 21);
    QVERIFY(result.errors[19].startsWith(QLatin1String("plant.yaml:27: unknown type")));
    QCOMPARE(result.errors[20], QStringLiteral("plant.yaml: and 5 more mistakes"));
}

void TagMapTest::merge_keys()
{
    const QByteArray yaml = "links:\n"
                            "  - name: line1\n"
                            "    tcp: 127.0.0.1:5020\n"
                            "    stations:\n"
                            "      - station: 1\n"
                            "        name: boiler\n"
                            "        tags:\n"
                            "          - &float {name: a, address: R100, type: float32, word_order: high-first, "
                            "access: read-write}\n"
                            "          - {<<: *float, name: b, address: R102}\n"
                            "          - &scaled {name: c, address: R104, type: int32, scale: 0.1, unit: bar}\n"
                            "          - {<<: [*scaled, *float], name: d, address: R106}\n"
                            "          - {\"<<\": x, name: e, address: R108, type: int16}\n";
    // The last tag's quoted "<<" is an ordinary key, and no tag key.
    TagMapResult result = parse_tag_map(yaml, QStringLiteral("plant.yaml"));
    QCOMPARE(result.errors, QStringList{QStringLiteral(
                                "plant.yaml:12: unknown key \"<<\" in a tag (known: name, address, type, unit, scale, "
                                "offset, word_order, byte_order, length, count, access, group, deadband, sim)")});
    QByteArray good = yaml;
    // Takes the quoted key out and leaves the rest of e valid, so the second parse tests the
    // merges on otherwise the same text.
    good.replace("\"<<\": x, ", "");
    result = parse_tag_map(good, QStringLiteral("plant.yaml"));
    QVERIFY2(result.map, qPrintable(result.errors.join(QLatin1Char('\n'))));
    const std::vector<Tag> &tags = result.map->links.front().stations.front().tags;
    QCOMPARE(tags.size(), size_t(5));
    // b: a's keys, its own name and address.
    QCOMPARE(tags[1].name, QStringLiteral("b"));
    // a has address R100, so 102 shows that a tag's own key wins over the merged one, although <<
    // comes first in the text.
    QCOMPARE(tags[1].where.addr, 102);
    QCOMPARE(tags[1].type, ValueType::Float32);
    QCOMPARE(tags[1].word_order, WordOrder::HighFirst);
    QVERIFY(tags[1].writable);
    // d: the first merged mapping wins, int32 scaled, with float's word order and access.
    QCOMPARE(tags[3].type, ValueType::Int32);
    // *scaled has no word_order, so it comes from *float. The type is in both, and *scaled wins as
    // the first in the list.
    QCOMPARE(tags[3].word_order, WordOrder::HighFirst);
    QCOMPARE(tags[3].scale, 0.1);
    QCOMPARE(tags[3].unit, QStringLiteral("bar"));
    QVERIFY(tags[3].writable);
    // c has address R104 and a has R100; the tag's own R106 wins over both.
    QCOMPARE(tags[3].where.addr, 106);
}

// Mistakes in the merge itself, or in what it brings in. The tag's other keys are valid in each
// row.
void TagMapTest::merge_key_mistakes_data()
{
    QTest::addColumn<QByteArray>("yaml");
    QTest::addColumn<QString>("error");
    // clang-format off
    QTest::newRow("a scalar merged") << around_tag("{<<: 3, name: t, address: R100, type: uint16}")
        << "plant.yaml:8: << merges a mapping, or a list of mappings, such as <<: *defaults";
    // Merged keys are checked like those written in the tag, with the same message, so a merge
    // cannot bring in an unknown key unnoticed.
    QTest::newRow("a merged key unknown") << around_tag("{<<: {colour: red}, name: t, address: R100, type: uint16}")
        << "plant.yaml:8: unknown key \"colour\" in a tag (known: name, address, type, unit, scale, offset, "
           "word_order, byte_order, length, count, access, group, deadband, sim)";
    // The anchor t names the mapping that merges it, so resolving it would not end. Merges have a
    // limit of their own, 16 levels, apart from the 32 for values in a tool section.
    QTest::newRow("a mapping that merges itself") << around_tag("&t {<<: *t, name: t, address: R100, type: uint16}")
        << "plant.yaml:8: merge keys nest too deep (more than 16 levels)";
    // clang-format on
}

// Unlike mistakes(), this leaves the number of errors open and compares the first one.
void TagMapTest::merge_key_mistakes()
{
    QFETCH(QByteArray, yaml);
    const TagMapResult result = parse_tag_map(yaml, QStringLiteral("plant.yaml"));
    QVERIFY(!result.map);
    QVERIFY2(!result.errors.isEmpty(), "no mistake reported");
    QTEST(result.errors.front(), "error");
}

// The main function made here creates no QCoreApplication. The tests need no event loop, since
// pipes_are_read waits for its process with waitForFinished. The .moc include after it is needed
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_APPLESS_MAIN(TagMapTest)
#include "tag_map_test.moc"
