// SPDX-License-Identifier: Apache-2.0
// The dissector on hand-made captures: packets laid out here byte by byte (the header as docs/captures-and-wireshark.md
// writes it down, frames with sums worked out here), read by the real tshark. The cases no healthy
// run makes: a reply with no request, requests with no reply, refusals, wrong and lower-case sums,
// bytes outside frames of every kind, two links whose exchanges interleave, the dropped flag, an
// unknown header.
#include "tests/capture/tcp_pcap.h"
#include "tests/capture/tshark_reading.h"
#include "tests/support_common/frames.h"
#include "tests/support_common/program_run.h"
#include "tools/common/capture_file.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace krelt::test;

namespace {

// A packet: "VERSION DIRECTION KIND CONTENT FLAGS LINK|BYTES", BYTES with '[' for the start character,
// ']' for the end character, and {S} (or {s}) for the sum of all bytes before it in upper (or
// lower) case hex.
QByteArray packet_of(const QString &written)
{
    const int bar = written.indexOf('|');
    const QStringList head = written.left(bar).split(' ');
    QByteArray bytes = written.mid(bar + 1).toLatin1();
    bytes.replace('[', '\x02').replace(']', '\x03');
    for (const QByteArray &mark : {QByteArray("{S}"), QByteArray("{s}")}) {
        const int at = bytes.indexOf(mark);
        if (at >= 0) {
            QByteArray sum = sum_text(bytes.left(at));
            bytes.replace(at, 3, mark == "{s}" ? sum.toLower() : sum);
        }
    }
    const QByteArray name = head.value(5).toUtf8();
    QByteArray packet;
    for (int i = 0; i < 5; ++i)
        packet += char(head.value(i).toInt());
    packet += char(name.size());
    return packet + name + bytes;
}

const QStringList fields{"_ws.col.Info",      "krelt.station",       "krelt.command", "krelt.error",
                         "krelt.sum",         "krelt.sum_computed",  "krelt.sum_ok",  "krelt.request_in",
                         "krelt.reply_in",    "krelt.response_time", "krelt.value",   "krelt.content",
                         "krelt.dropped",     "krelt.link",          "krelt.groups",  "krelt.group.count",
                         "krelt.group.value", "_ws.expert.message"};

}  // namespace

class DissectorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hand_made_packets_data();
    void hand_made_packets();
    void tcp_segments_data();
    void tcp_segments();
    void typed_values_from_a_tag_map();

private:
    QTemporaryDir dir;
};

void DissectorTest::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(TSHARK_PATH)).isExecutable(),
             "tshark is missing: install it (scripts/dev.sh installs it)");
}

// Rows of one check each: the packet's number, then as in hand_made_packets.
QString check_rows(const QList<FieldRow> &rows, const QStringList &expected)
{
    QString wrong;
    for (const QString &each : expected) {
        const QStringList checks = each.split('|');
        const FieldRow *row = nullptr;
        for (const FieldRow &candidate : rows) {
            if (candidate.value("frame.number") == checks.first())
                row = &candidate;
        }
        if (!row) {
            wrong += QStringLiteral("  no packet %1\n").arg(checks.first());
            continue;
        }
        for (const QString &check : checks.mid(1)) {
            const int is = check.indexOf('='), holds = check.indexOf('~');
            const bool equal = is >= 0 && (holds < 0 || is < holds);
            const int at = equal ? is : holds;
            const QString field = check.left(at), value = check.mid(at + 1), got = row->value(field);
            if (equal ? got != value : !got.contains(value))
                wrong += QStringLiteral("  packet %1 %2: %3, expected %4%5\n")
                             .arg(checks.first(), field, got, equal ? "" : "to hold ", value);
        }
    }
    return wrong;
}

// Packets, and for each the Info column, then "FIELD=VALUE" (all values joined by ',') or
// "FIELD~TEXT" (the value holds TEXT), separated by '|'. Packets are 1 ms apart.
void DissectorTest::hand_made_packets_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("packets");
    QTest::addColumn<QStringList>("expected");
    const QString read_r100 = "[014604R00100{S}]";  // R100 to R103 of station 1
    const QString reply_r100 = "[01460000100020003FFFF{S}]";
    QTest::newRow("a read and its reply")
        << QStringList{"1 0 1 0 0 A|" + read_r100, "1 1 1 0 0 A|" + reply_r100}
        << QStringList{"→ 01 46 R00100 ×4|krelt.reply_in=2|krelt.sum_ok=1|krelt.station=1|krelt.command=46",
                       "← 01 46 ok 0001 0002 0003 FFFF|krelt.request_in=1|krelt.response_time=0.001000000"
                       "|krelt.error=0|krelt.sum=0x5b|krelt.sum_computed=0x5b|krelt.sum_ok=1"
                       "|krelt.value=0x00000001,0x00000002,0x00000003,0x0000ffff|_ws.expert.message="};
    QTest::newRow("a refusal")
        << QStringList{"1 0 1 0 0 A|" + read_r100, "1 1 1 0 0 A|[01464{S}]"}
        << QStringList{"→ 01 46 R00100 ×4",
                       "← 01 46 error 4|krelt.error=4|krelt.sum_ok=1|krelt.request_in=1"
                       "|_ws.expert.message~refused the request: error code 4 (address out of range)"};
    QTest::newRow("a reply with no request")
        << QStringList{"1 1 1 0 0 A|" + reply_r100}
        << QStringList{"← 01 46 ok 0001 0002 0003 FFFF|krelt.request_in=|_ws.expert.message~Reply with no request"};
    QTest::newRow("requests with no reply")
        << QStringList{"1 0 1 0 0 A|" + read_r100, "1 0 1 0 0 A|" + read_r100}
        << QStringList{"→ 01 46 R00100 ×4|_ws.expert.message~Request with no reply",
                       "→ 01 46 R00100 ×4|_ws.expert.message~Request with no reply"};
    // The right sum of this reply is 5B.
    QTest::newRow("a wrong sum")
        << QStringList{"1 0 1 0 0 A|" + read_r100, "1 1 1 0 0 A|[01460000100020003FFFF5C]"}
        << QStringList{"→ 01 46 R00100 ×4",
                       "← 01 46 ok 0001 0002 0003 FFFF [bad sum]|krelt.sum=0x5c|krelt.sum_computed=0x5b"
                       "|krelt.sum_ok=0|_ws.expert.message~Wrong sum check: sent 5C, computed 5B"};
    // The sum of this request is 7A (that of R00100 is 74).
    QTest::newRow("a sum in lower case")
        << QStringList{"1 0 1 0 0 A|[014604R00106{s}]"}
        << QStringList{"→ 01 46 R00106 ×4 [bad sum]|krelt.sum_ok=0|krelt.sum=0x7a|krelt.sum_computed=0x7a"};
    QTest::newRow("more than eight values")
        << QStringList{"1 0 1 0 0 A|[01460AR00000{S}]", "1 1 1 0 0 A|[014600001000200030004000500060007000800090010{S}]"}
        << QStringList{"→ 01 46 R00000 ×10", "← 01 46 ok 0001 0002 0003 0004 0005 0006 0007 0008 …"};
    QTest::newRow("bytes outside frames")
        << QStringList{"1 1 1 1 0 A|noise", "1 1 1 2 0 A|5B]", "1 1 1 3 0 A|xyz", "1 1 1 4 0 A|[01460"}
        << QStringList{"← noise, 5 bytes|krelt.content=1|_ws.expert.message~noise: 5 bytes",
                       "← tail of a frame begun unseen, 3 bytes|krelt.content=2",
                       "← extra bytes after a frame, 3 bytes|krelt.content=3",
                       "← 01 46 [incomplete, 6 bytes]|krelt.content=4|krelt.sum_ok="
                       "|_ws.expert.message~Frame without its end character"};
    QTest::newRow("two links, their exchanges interleaved")
        << QStringList{"1 0 1 0 0 A|" + read_r100, "1 0 1 0 0 B|[024604R00100{S}]", "1 1 1 0 0 B|[02460000500060007000F{S}]",
                       "1 1 1 0 0 A|" + reply_r100}
        << QStringList{"→ 01 46 R00100 ×4|krelt.reply_in=4|krelt.link=A", "→ 02 46 R00100 ×4|krelt.reply_in=3|krelt.link=B",
                       "← 02 46 ok 0005 0006 0007 000F|krelt.request_in=2|krelt.response_time=0.001000000",
                       "← 01 46 ok 0001 0002 0003 FFFF|krelt.request_in=1|krelt.response_time=0.003000000"};
    QTest::newRow("a reply from another station")
        << QStringList{"1 0 1 0 0 A|" + read_r100, "1 1 1 0 0 A|[02460000100020003FFFF{S}]"}
        << QStringList{"→ 01 46 R00100 ×4", "← 02 46 0001 0002 0003 FFFF [refused: another station or command]"
                                            "|krelt.request_in=1|_ws.expert.message~The request was 01 46"};
    // The driver writes the station of 10 as 0A and refuses a reply that says 0a.
    QTest::newRow("a station field in lower case")
        << QStringList{"1 0 1 0 0 A|[0A4604R00100{S}]", "1 1 1 0 0 A|[0a460000100020003FFFF{S}]"}
        << QStringList{"→ 0A 46 R00100 ×4|krelt.station=10",
                       "← 0a 46 0001 0002 0003 FFFF [refused: station field, another station or command]"
                       "|_ws.expert.message~The station field \"0a\" is not two upper-case hexadecimal digits"};
    QTest::newRow("an unknown command")
        << QStringList{"1 0 1 0 0 A|[0199{S}]"}
        << QStringList{"→ 01 99 [refused: command]|_ws.expert.message~Unknown command \"99\""};
    // A word count of 00 asks for 256 words: R100 to R355 (all 0001 here), then D0 (ABCD).
    QTest::newRow("a mixed read of 256 words")
        << QStringList{"1 0 1 0 0 A|[01150200>006401=0000{S}]",
                       "1 1 1 0 0 A|[01150" + QString("0001").repeated(256) + "ABCD{S}]"}
        << QStringList{"→ 01 15 R00100 ×256, D00000 ×1|krelt.groups=2|krelt.group.count=256,1|_ws.expert.message=",
                       "|krelt.group.value~0x00000001,0x00000001,0x0000abcd|krelt.sum_ok=1|_ws.expert.message="};
    // 300 groups: the frame says 2C (300 modulo 256).
    QTest::newRow("a mixed read of 300 groups")
        << QStringList{"1 0 1 0 0 A|[01152C" + QString("01>0000").repeated(300) + "{S}]",
                       "1 1 1 0 0 A|[01150" + QString("0001").repeated(300) + "{S}]"}
        << QStringList{"→ 01 15 " + QString("R00000 ×1, ").repeated(8).chopped(2) + ", … (300 groups)|krelt.groups=44"
                       "|_ws.expert.message=",
                       "← 01 15 ok 0001 0001 0001 0001 0001 0001 0001 0001 …|_ws.expert.message="};
    QTest::newRow("header values no writer gives")
        << QStringList{"1 5 7 9 6 A|" + read_r100}
        << QStringList{"|_ws.col.Info~[unknown header: direction 5, link kind 7, content 9, flags 0x06]"
                       "|_ws.expert.message~Unknown direction 5,Unknown link kind 7,Unknown content 9,Unknown flags 0x06"};
    QTest::newRow("dropped unread")
        << QStringList{"1 0 1 0 0 A|" + read_r100, "1 1 1 0 1 A|" + reply_r100}
        << QStringList{"→ 01 46 R00100 ×4|krelt.dropped=0", "← 01 46 ok 0001 0002 0003 FFFF [dropped]|krelt.dropped=1"
                                                            "|_ws.expert.message~dropped these bytes unread"};
    QTest::newRow("a header of another version")
        << QStringList{"2 0 1 0 0 A|" + read_r100}
        << QStringList{"[Header version 2: not read]|krelt.station=|_ws.expert.message~Header version 2"};
    // clang-format on
}

void DissectorTest::hand_made_packets()
{
    QFETCH(QStringList, packets);
    QFETCH(QStringList, expected);
    const QString path = dir.filePath(QStringLiteral("%1.pcap").arg(QTest::currentDataTag()));
    {
        krelt::tools::CaptureFile file;
        QString error;
        QVERIFY2(file.open(path, 0, &error), qPrintable(error));
        const qint64 start_us = 1798640000LL * 1000000;
        for (int i = 0; i < packets.size(); ++i) {
            const QByteArray packet = packet_of(packets[i]);
            QVERIFY(file.write(start_us + i * 1000, packet, packet.size()));
        }
    }
    const TsharkRows read = tshark_fields(path, fields);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.rows.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const FieldRow &row = read.rows[i];
        const QStringList checks = expected[i].split('|');
        QString wrong;
        if (row.value("_ws.col.Info") != checks.first() && !checks.first().isEmpty())
            wrong += QStringLiteral("  Info: %1, expected %2\n").arg(row.value("_ws.col.Info"), checks.first());
        for (const QString &check : checks.mid(1)) {
            const int is = check.indexOf('='), holds = check.indexOf('~');
            const bool equal = is >= 0 && (holds < 0 || is < holds);
            const int at = equal ? is : holds;
            const QString field = check.left(at), value = check.mid(at + 1), got = row.value(field);
            if (equal ? got != value : !got.contains(value))
                wrong += QStringLiteral("  %1: %2, expected %3%4\n").arg(field, got, equal ? "" : "to hold ", value);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("packet %1:\n%2").arg(i + 1).arg(wrong)));
    }
}

// TCP segments, "> BYTES" from the host and "< BYTES" from the PLC ('[', ']', {S} as above), 1 ms
// apart; then checks of the packets (by number) that tshark shows as krelt.
void DissectorTest::tcp_segments_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("segments");
    QTest::addColumn<QStringList>("expected");
    const QString read_r100 = "[014604R00100{S}]";
    const QString reply_r100 = "[01460000100020003FFFF{S}]";
    QTest::newRow("a reply split over three segments")
        << QStringList{"> " + read_r100, "< [0146", "< 0000100020003", "< FFFF5B]"}  // the sum worked out by hand
        << QStringList{"1|krelt.reply_in=4", "4|_ws.col.Info=← 01 46 ok 0001 0002 0003 FFFF|krelt.request_in=1"
                       "|tcp.segment.count=3"};
    // The PLC gave up half-way; the host asked again. The reply cut short is its own request's, and
    // shown with the next reply, in whose segment it is known to have ended.
    QTest::newRow("a reply cut short")
        << QStringList{"> " + read_r100, "< [01460000100", "> " + read_r100, "< " + reply_r100}
        << QStringList{"1|krelt.reply_in=4", "3|krelt.reply_in=4",
                       "4|krelt.request_in=1,3|_ws.col.Info=← 01 46 0001 [incomplete, 12 bytes] ; "
                       "← 01 46 ok 0001 0002 0003 FFFF|_ws.expert.message~Frame without its end character"};
    // 1001 requests in one segment: the reply in the next is the last one's.
    QTest::newRow("more than a thousand frames in a segment")
        << QStringList{"> " + read_r100.repeated(1001), "< " + reply_r100}
        << QStringList{"2|krelt.request_in=1|_ws.col.Info=← 01 46 ok 0001 0002 0003 FFFF"};
    QTest::newRow("noise, then a frame never ended")
        << QStringList{"> " + read_r100, "< xyz" + QString("x").repeated(300), "< [01" + QString("7").repeated(100),
                       "< " + QString("7").repeated(100), "> " + read_r100, "< " + reply_r100}
        << QStringList{"2|_ws.col.Info=← noise, 303 bytes",
                       "6|krelt.request_in=1,5|_ws.col.Info~← 01 77 error 7 [incomplete, 203 bytes]"};
    // clang-format on
}

void DissectorTest::tcp_segments()
{
    QFETCH(QStringList, segments);
    QFETCH(QStringList, expected);
    const QString path = dir.filePath(QStringLiteral("%1.pcap").arg(QTest::currentDataTag()));
    TcpPcap file(path);
    QVERIFY(file.is_open());
    file.begin();
    for (int i = 0; i < segments.size(); ++i) {
        const QByteArray written = packet_of("0 0 0 0 0 |" + segments[i].mid(2));
        file.segment(segments[i].startsWith('>'), written.mid(6), i * 1000);
    }
    QVERIFY(file.close());
    const TsharkRows read = tshark_fields(path, QStringList{"frame.number", "tcp.segment.count"} + fields, "krelt");
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    const QString wrong = check_rows(read.rows, expected);
    QString listing;
    for (const FieldRow &row : read.rows)
        listing += row.value("frame.number") + "  " + row.value("_ws.col.Info").left(200) + "\n";
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong + listing));
}

// A tag map exported by krelt export-dissector, named in the preference krelt.tag_table: every
// tag's name and value beside the raw words of a read of R100 to R108 and of DRC200. The values,
// worked out by hand: 41AC 0000 high word first is the float 21.5; 00FA is 250, times 0.1 less 5
// is 20, and its bit 1 is set; FFFE as int16 is -2; 4142 4344 is "ABCD"; 1234 as BCD is 1234;
// 0002 0001 low word first is 0x00010002 = 65538; 0009ABCD is 633805.
void DissectorTest::typed_values_from_a_tag_map()
{
    const QString map = dir.filePath("plant.yaml");
    {
        QFile file(map);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("links:\n"
                   "  - name: line1\n"
                   "    tcp: 127.0.0.1:5020\n"
                   "    stations:\n"
                   "      - station: 1\n"
                   "        name: boiler\n"
                   "        tags:\n"
                   "          - {name: temperature, address: R100, type: float32, word_order: high-first, unit: "
                   "\"\xC2\xB0\x43\"}\n"
                   "          - {name: level, address: R102, type: uint16, scale: 0.1, offset: -5, unit: \"%\"}\n"
                   "          - {name: flame, address: R102.1, type: bool}\n"
                   "          - {name: delta, address: R103, type: int16}\n"
                   "          - {name: recipe, address: R104, type: string, length: 4}\n"
                   "          - {name: setpoint, address: R106, type: bcd16}\n"
                   "          - {name: count, address: R107, type: int32}\n"
                   "          - {name: total, address: DRC200, type: uint32}\n");
    }
    const ProgramRun exported = run_program(QStringLiteral(KRELT_CLI_PATH), {"--tags", map, "export-dissector"},
                                            QProcessEnvironment::systemEnvironment(), 60000);
    QVERIFY2(exported.exit_code == 0, qPrintable(exported.err));
    const QString table = dir.filePath("plant.lua");
    {
        QFile file(table);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(exported.out.toUtf8());
    }
    const QString path = dir.filePath("typed.pcap");
    {
        krelt::tools::CaptureFile file;
        QString error;
        QVERIFY2(file.open(path, 0, &error), qPrintable(error));
        const QStringList packets{"1 0 1 0 0 127.0.0.1:5020|[014609R00100{S}]",
                                  "1 1 1 0 0 127.0.0.1:5020|[0146041AC000000FAFFFE4142434412340002"
                                  "0001{S}]",
                                  "1 0 1 0 0 127.0.0.1:5020|[014601DRC0200{S}]",
                                  "1 1 1 0 0 127.0.0.1:5020|[014600009ABCD{S}]"};
        for (int i = 0; i < packets.size(); ++i) {
            const QByteArray packet = packet_of(packets[i]);
            QVERIFY(file.write(1798640000LL * 1000000 + i * 1000, packet, packet.size()));
        }
    }
    const TsharkRows read =
        tshark_fields(path, {"krelt.tag", "krelt.tag.value"}, QString(), {"-o", "krelt.tag_table:" + table});
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.rows.size(), 4);
    QCOMPARE(read.rows[0].value("krelt.tag"), QString());
    QCOMPARE(
        read.rows[1].value("krelt.tag"),
        QString(
            "boiler/temperature,boiler/level,boiler/flame,boiler/delta,boiler/recipe,boiler/setpoint,boiler/count"));
    QCOMPARE(read.rows[1].value("krelt.tag.value"), QString::fromUtf8("21.5 \xC2\xB0"
                                                                      "C,20 %,true,-2,\"ABCD\",1234,65538"));
    QCOMPARE(read.rows[3].value("krelt.tag"), QString("boiler/total"));
    QCOMPARE(read.rows[3].value("krelt.tag.value"), QString("633805"));
}

QTEST_GUILESS_MAIN(DissectorTest)
#include "dissector_test.moc"
