// SPDX-License-Identifier: Apache-2.0
// The dissector on hand-made captures: packets laid out here byte by byte (the header as docs/captures-and-wireshark.md
// writes it down, frames with sums worked out here), read by the real tshark. The cases no healthy
// run makes: a reply with no request, requests with no reply, refusals, wrong and lower-case sums,
// bytes outside frames of every kind, two links whose exchanges interleave, the dropped flag, an
// unknown header.
#include "tests/capture/tshark_reading.h"
#include "tests/support_common/frames.h"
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

const QStringList fields{"_ws.col.Info",   "krelt.station",       "krelt.command",     "krelt.error",
                         "krelt.sum",      "krelt.sum_computed",  "krelt.sum_ok",      "krelt.request_in",
                         "krelt.reply_in", "krelt.response_time", "krelt.value",       "krelt.content",
                         "krelt.dropped",  "krelt.link",          "_ws.expert.message"};

}  // namespace

class DissectorTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hand_made_packets_data();
    void hand_made_packets();

private:
    QTemporaryDir dir;
};

void DissectorTest::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(TSHARK_PATH)).isExecutable(),
             "tshark is missing: install it (scripts/dev.sh installs it)");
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
                       "← 01 46 ok [incomplete, 6 bytes]|krelt.content=4|krelt.sum_ok="
                       "|_ws.expert.message~Frame without its end character"};
    QTest::newRow("two links, their exchanges interleaved")
        << QStringList{"1 0 1 0 0 A|" + read_r100, "1 0 1 0 0 B|[024604R00100{S}]", "1 1 1 0 0 B|[02460000500060007000F{S}]",
                       "1 1 1 0 0 A|" + reply_r100}
        << QStringList{"→ 01 46 R00100 ×4|krelt.reply_in=4|krelt.link=A", "→ 02 46 R00100 ×4|krelt.reply_in=3|krelt.link=B",
                       "← 02 46 ok 0005 0006 0007 000F|krelt.request_in=2|krelt.response_time=0.001000000",
                       "← 01 46 ok 0001 0002 0003 FFFF|krelt.request_in=1|krelt.response_time=0.003000000"};
    QTest::newRow("a reply from another station")
        << QStringList{"1 0 1 0 0 A|" + read_r100, "1 1 1 0 0 A|[02460000100020003FFFF{S}]"}
        << QStringList{"→ 01 46 R00100 ×4", "← 02 46 ok 0001 0002 0003 FFFF|krelt.request_in=1"
                                            "|_ws.expert.message~The request was 01 46"};
    QTest::newRow("dropped unread")
        << QStringList{"1 0 1 0 0 A|" + read_r100, "1 1 1 0 1 A|" + reply_r100}
        << QStringList{"→ 01 46 R00100 ×4|krelt.dropped=0", "← 01 46 ok 0001 0002 0003 FFFF [dropped]|krelt.dropped=1"
                                                            "|_ws.expert.message~dropped these bytes unread"};
    QTest::newRow("a header of another version")
        << QStringList{"2 0 1 0 0 A|" + read_r100} << QStringList{"|krelt.station=|_ws.expert.message~Header version 2"};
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

QTEST_GUILESS_MAIN(DissectorTest)
#include "dissector_test.moc"
