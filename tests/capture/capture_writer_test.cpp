// SPDX-License-Identifier: Apache-2.0
// The capture writer of tools/common: how the bytes of a link are cut into packets, the packets
// and their header as libpcap reads them back, the rotation to FILE.1, and the tap that turns the
// driver's frame trace into packets.
#include "tests/capture/pcap_reading.h"
#include "tools/common/driver_frames_tap.h"
#include "tools/common/frame_cutter.h"
#include "tools/common/line_capture.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

using namespace krelt::tools;
using krelt::test::PcapFile;
using krelt::test::read_pcap;

namespace {

// Frames written with '[' for the start character and ']' for the end character.
QByteArray line_bytes(const QString &text)
{
    // Latin-1 gives one byte per character, so the byte counts worked out in the tests hold. Both
    // brackets are replaced wherever they stand, so the text of a test cannot hold a bracket as
    // ordinary data.
    QByteArray bytes = text.toLatin1();
    bytes.replace('[', '\x02').replace(']', '\x03');
    return bytes;
}

// The inverse of line_bytes, for comparing and printing pieces. replace() changes the array it is
// called on, hence the copy.
QString shown(const QByteArray &bytes)
{
    QByteArray text = bytes;
    return QString::fromLatin1(text.replace('\x02', '[').replace('\x03', ']'));
}

QString content_word(Content content)
{
    switch (content) {
    case Content::Frame: return QStringLiteral("frame");
    case Content::Noise: return QStringLiteral("noise");
    case Content::Tail: return QStringLiteral("tail");
    case Content::Extra: return QStringLiteral("extra");
    case Content::Incomplete: return QStringLiteral("incomplete");
    }
    // Reached only by a value that is none of the five above; the "?" then fails the comparison
    // with the expected text.
    return QStringLiteral("?");
}

// The header of the capture layout, laid out here byte by byte as docs/captures-and-wireshark.md writes it down.
QByteArray header_of(int direction, int kind, int content, int flags, const QByteArray &name)
{
    QByteArray header;
    header += char(1);
    header += char(direction);
    header += char(kind);
    header += char(content);
    header += char(flags);
    header += char(name.size());
    return header + name;
}

// libpcap's number for the first of the link types it leaves to private use.
constexpr int dlt_user0 = 147;

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name without that ending, which then runs once per row, so the two must
// agree on the column names and types.
class CaptureWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void cutting_data();
    void cutting();
    void a_frame_without_end_is_let_go_at_the_limit();
    void packets_as_libpcap_reads_them();
    void a_piece_cut_short_keeps_its_line_length();
    void rotation_keeps_the_newest_two_files();
    void a_packet_larger_than_the_limit_still_goes_in();
    void unwritable_file_is_refused();
    void tap_reads_the_driver_lines_data();
    void tap_reads_the_driver_lines();
    void tap_takes_the_frames_category_data();
    void tap_takes_the_frames_category();

private:
    // Shared by the tests and by the rows of a table, so each has to use a file name of its own.
    // The directory is removed together with the test object.
    QTemporaryDir dir;
};

// Events: "A:bytes" a read, "D:bytes" a read dropped unread, "O" the other side spoke, "F" the end.
// Event i happens at i milliseconds. Pieces: "content bytes dropped time_ms".
void CaptureWriterTest::cutting_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("whole frame") << QStringList{"A:[014604R0010074]"} << QStringList{"frame [014604R0010074] 0 1"};
    // A frame carries the time of the read that ended it: begun at 1 ms, closed by the third read,
    // so 3.
    QTest::newRow("frame over three reads") << QStringList{"A:[0146", "A:0000", "A:10]"}
                                            << QStringList{"frame [0146000010] 0 3"};
    QTest::newRow("noise before a frame") << QStringList{"A:ab[01]"} << QStringList{"noise ab 0 1", "frame [01] 0 1"};
    QTest::newRow("extra bytes in the same read") << QStringList{"A:[01]xyz"}
                                                  << QStringList{"frame [01] 0 1", "extra xyz 0 1"};
    // The state after a frame outlasts the read: bytes that come later from the same side, with
    // nothing said in between, are still extra and carry their own read's time.
    QTest::newRow("extra bytes in a later read") << QStringList{"A:[01]", "A:xy"}
                                                 << QStringList{"frame [01] 0 1", "extra xy 0 2"};
    // After a whole frame an end character does not make a tail; it stays inside the extra bytes
    // and does not split them.
    QTest::newRow("end character among extra bytes") << QStringList{"A:[01]x]y"}
                                                     << QStringList{"frame [01] 0 1", "extra x]y 0 1"};
    QTest::newRow("no longer extra once the other side spoke") << QStringList{"A:[01]", "O", "A:xy"}
                                                                << QStringList{"frame [01] 0 1", "noise xy 0 3"};
    // With no frame open and none just ended, an end character closes whatever stands before it,
    // and the piece includes that character.
    QTest::newRow("tail of a frame begun unseen") << QStringList{"A:5B]"} << QStringList{"tail 5B] 0 1"};
    QTest::newRow("tail, then noise") << QStringList{"A:B]xy"} << QStringList{"tail B] 0 1", "noise xy 0 1"};
    // No end character is needed to let the first frame go: the second start character does it,
    // and both pieces carry the time of the one read.
    QTest::newRow("a start character begins a new frame") << QStringList{"A:[0146[01]"}
                                                          << QStringList{"incomplete [0146 0 1", "frame [01] 0 1"};
    // The open frame keeps the time of its last bytes, 1, though it is let go by the event at 2.
    // What follows at 3 no longer belongs to it and is cut as a tail.
    QTest::newRow("frame ended by the other side, its tail later")
        << QStringList{"A:[0146", "O", "A:00]"} << QStringList{"incomplete [0146 0 1", "tail 00] 0 3"};
    // The end comes at 3 ms, yet the piece says 2, the time of the last read that added to it.
    QTest::newRow("the end lets an open frame go") << QStringList{"A:[01", "A:4", "F"}
                                                   << QStringList{"incomplete [014 0 2"};
    // One dropped read is enough to mark the whole frame, whether it brought the beginning, as
    // here, or the end, as in the next row.
    QTest::newRow("dropped bytes mark their frame") << QStringList{"D:[01", "A:46]"}
                                                    << QStringList{"frame [0146] 1 2"};
    QTest::newRow("dropped bytes mark their frame, at its end too") << QStringList{"A:[01", "D:46]"}
                                                                    << QStringList{"frame [0146] 1 2"};
    // Noise goes out with its own read and does not wait for the next, so its dropped mark does
    // not spread to the frame read afterwards.
    QTest::newRow("dropped noise") << QStringList{"D:zz", "A:[0]"} << QStringList{"noise zz 1 1", "frame [0] 0 2"};
    QTest::newRow("nothing read") << QStringList{"A:"} << QStringList{};
    // clang-format on
}

void CaptureWriterTest::cutting()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, pieces);
    FrameCutter cutter;
    QList<CutPiece> out;
    for (int i = 0; i < events.size(); ++i) {
        const QString &event = events[i];
        // i counts from 0 and the cutter takes microseconds: the first event is at 1000, which the
        // pieces show as 1.
        const qint64 time_us = (i + 1) * 1000;
        if (event == QLatin1String("O"))
            cutter.other_side_spoke(out);
        else if (event == QLatin1String("F"))
            cutter.finish(out);
        else
            cutter.feed(line_bytes(event.mid(2)), event.startsWith(QLatin1Char('D')), time_us, out);
    }
    QStringList got;
    for (const CutPiece &piece : out)
        got << QStringLiteral("%1 %2 %3 %4")
                   .arg(content_word(piece.content), shown(piece.bytes))
                   .arg(int(piece.dropped))
                   .arg(piece.time_us / 1000);
    QCOMPARE(got, pieces);
}

void CaptureWriterTest::a_frame_without_end_is_let_go_at_the_limit()
{
    FrameCutter cutter;
    QList<CutPiece> out;
    // The start character and frame_limit - 1 letters make exactly frame_limit bytes. Reaching the
    // limit lets the frame go within this very call, without finish() or a further byte.
    cutter.feed('\x02' + QByteArray(FrameCutter::frame_limit - 1, 'A'), false, 1, out);
    QCOMPARE(out.size(), 1);
    QCOMPARE(out[0].content, Content::Incomplete);
    // Written as a number so that a change of frame_limit shows up here: 1 + 65535 bytes.
    QCOMPARE(out[0].bytes.size(), 65536);
    // Once the frame is let go, none is open, so its late end is a tail of its own and not an
    // addition to the piece already given out.
    cutter.feed(line_bytes("B]"), false, 2, out);
    QCOMPARE(out.size(), 2);
    QCOMPARE(out[1].content, Content::Tail);
    QCOMPARE(out[1].bytes, line_bytes("B]"));
}

void CaptureWriterTest::packets_as_libpcap_reads_them()
{
    const QString path = dir.filePath(QStringLiteral("packets.pcap"));
    QString error;
    {
        // The inner scope matters: the frames still open are written when the capture is
        // destroyed, and the file is read only after that. With a limit of 0 all nine packets stay
        // in one file.
        LineCapture capture;
        QVERIFY2(capture.open(path, 0, &error), qPrintable(error));
        // Microseconds since the epoch, with a part below the second that the file has to keep.
        const qint64 t0 = 1798640000LL * 1000000 + 123456;
        capture.record("127.0.0.1:5020", LinkKind::Tcp, Direction::ToPlc, line_bytes("[014604R0010074]"), false, -1,
                       t0);
        // Opened at t0 + 10 and closed by the next read at t0 + 250, so its packet carries t0 +
        // 250. The noise after the end character came in that same read and has the same time.
        capture.record("127.0.0.1:5020", LinkKind::Tcp, Direction::FromPlc, line_bytes("[0146"), false, -1, t0 + 10);
        capture.record("127.0.0.1:5020", LinkKind::Tcp, Direction::FromPlc, line_bytes("0]noise"), false, -1, t0 + 250);
        capture.record("127.0.0.1:5020", LinkKind::Tcp, Direction::FromPlc, line_bytes("[01"), false, -1, t0 + 260);
        // A link has its own open frames: the request on the TCP link at t0 + 400 does not end
        // this one, which stays open until the capture ends.
        capture.record("/dev/ttyUSB0", LinkKind::Serial, Direction::FromPlc, line_bytes("[01"), true, -1, t0 + 300);
        // The host's next request ends the reply still open on its link, which goes out first.
        capture.record("127.0.0.1:5020", LinkKind::Tcp, Direction::ToPlc, line_bytes("[0142]"), false, -1, t0 + 400);
        capture.record("127.0.0.1:5020", LinkKind::Tcp, Direction::ToPlc, line_bytes("[01"), false, -1, t0 + 500);
        // Link "c" speaks before "b", so that writing the open frames in the order of their names
        // would fail the test.
        capture.record("c", LinkKind::Tcp, Direction::ToPlc, line_bytes("[03"), false, -1, t0 + 600);
        capture.record("b", LinkKind::Tcp, Direction::ToPlc, line_bytes("[02"), false, -1, t0 + 700);
        // Still open when the capture ends: they go out as they are, in the order they were seen.
    }
    const std::optional<PcapFile> file = read_pcap(path, &error);
    QVERIFY2(file, qPrintable(error));
    QCOMPARE(file->link_type, dlt_user0);
    const QByteArray tcp = "127.0.0.1:5020", serial = "/dev/ttyUSB0";
    const QList<QByteArray> expected{
        header_of(0, 1, 0, 0, tcp) + line_bytes("[014604R0010074]"),
        header_of(1, 1, 0, 0, tcp) + line_bytes("[01460]"),
        header_of(1, 1, 3, 0, tcp) + "noise",
        header_of(1, 1, 4, 0, tcp) + line_bytes("[01"),
        header_of(0, 1, 0, 0, tcp) + line_bytes("[0142]"),
        header_of(1, 0, 4, 1, serial) + line_bytes("[01"),
        header_of(0, 1, 4, 0, tcp) + line_bytes("[01"),
        header_of(0, 1, 4, 0, "c") + line_bytes("[03"),
        header_of(0, 1, 4, 0, "b") + line_bytes("[02"),
    };
    // The packets do not stand in the order of their times. The fifth, the request at t0 + 400
    // (...123856), is written at once, while the serial frame of t0 + 300 (...123756) follows it,
    // being let go only at the end.
    const QList<qint64> times{1798640000123456LL, 1798640000123706LL, 1798640000123706LL,
                              1798640000123716LL, 1798640000123856LL, 1798640000123756LL,
                              1798640000123956LL, 1798640000124056LL, 1798640000124156LL};
    // Checked before the loop, which indexes both lists by the expected count; a failed QCOMPARE
    // returns from the function.
    QCOMPARE(file->packets.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(file->packets[i].data, expected[i]);
        QCOMPARE(file->packets[i].line_size, expected[i].size());
        QCOMPARE(file->packets[i].time_us, times[i]);
    }
}

void CaptureWriterTest::a_piece_cut_short_keeps_its_line_length()
{
    const QString path = dir.filePath(QStringLiteral("cut.pcap"));
    QString error;
    {
        LineCapture capture;
        QVERIFY2(capture.open(path, 0, &error), qPrintable(error));
        capture.record("L", LinkKind::Tcp, Direction::FromPlc, line_bytes("[0146"), false, -1, 1);
        // The capture is handed 3 bytes of a read that had 5000 on the line. The other calls here
        // pass -1, and their packets have a line size equal to the bytes stored.
        capture.record("L", LinkKind::Tcp, Direction::FromPlc, "abc", true, 5000, 2);
    }
    const std::optional<PcapFile> file = read_pcap(path, &error);
    QVERIFY2(file, qPrintable(error));
    QCOMPARE(file->packets.size(), 2);
    // The frame open before it ends where the cut piece begins.
    QCOMPARE(file->packets[0].data, header_of(1, 1, 4, 0, "L") + line_bytes("[0146"));
    // The cut piece is not joined to the open frame: it is a noise packet (content 1) with the
    // dropped flag (1).
    QCOMPARE(file->packets[1].data, header_of(1, 1, 1, 1, "L") + "abc");
    // The line size counts the header too: 6 fixed bytes, 1 for the name "L", and the 5000 of the
    // line make 5007, while the packet stores 10.
    QCOMPARE(file->packets[1].line_size, 7 + 5000);
}

// Packets of 7 header and 10 frame bytes take 16 + 17 = 33 bytes of a file, whose own header is
// 24: a limit of 123 bytes holds three of them.
void CaptureWriterTest::rotation_keeps_the_newest_two_files()
{
    const QString path = dir.filePath(QStringLiteral("rotated.pcap"));
    QString error;
    {
        LineCapture capture;
        // Frames 1 to 3 fill the first file to 24 + 3 * 33 = 123 bytes. The fourth would make it
        // 156, so the file moves to .1 and a new one takes 4 to 6. The seventh moves that one to
        // .1 in turn, over the file with 1 to 3.
        QVERIFY2(capture.open(path, 123, &error), qPrintable(error));
        // The number is padded with zeros to 8 digits, which with the two brackets gives each
        // frame the 10 bytes the sizes rest on.
        for (int i = 1; i <= 7; ++i)
            capture.record("L", LinkKind::Tcp, Direction::ToPlc,
                           line_bytes(QStringLiteral("[%1]").arg(i, 8, 10, QLatin1Char('0'))), false, -1, i);
    }
    // A file that cannot be read gives its error as the only entry, so the comparison that fails
    // prints the reason.
    const auto frames_in = [&](const QString &name) {
        QStringList frames;
        QString why;
        const std::optional<PcapFile> file = read_pcap(name, &why);
        if (!file)
            return QStringList{why};
        for (const auto &packet : file->packets)
            frames << shown(packet.data.mid(7));
        return frames;
    };
    QCOMPARE(frames_in(path + ".1"), QStringList({"[00000004]", "[00000005]", "[00000006]"}));
    QCOMPARE(frames_in(path), QStringList({"[00000007]"}));
    // Exactly the limit: a packet that fills the file to its last allowed byte does not yet cause
    // a rotation.
    QCOMPARE(QFileInfo(path + ".1").size(), 123);
    QVERIFY(!QFileInfo::exists(path + ".2"));
}

void CaptureWriterTest::a_packet_larger_than_the_limit_still_goes_in()
{
    const QString path = dir.filePath(QStringLiteral("large.pcap"));
    QString error;
    // 302 bytes, so that one packet alone, with 16 bytes of packet header and 7 of capture header,
    // goes over the limit of 100.
    const QByteArray large = '\x02' + QByteArray(300, '7') + '\x03';
    {
        LineCapture capture;
        QVERIFY2(capture.open(path, 100, &error), qPrintable(error));
        capture.record("L", LinkKind::Tcp, Direction::ToPlc, large, false, -1, 1);
        capture.record("L", LinkKind::Tcp, Direction::ToPlc, large, false, -1, 2);
    }
    // The second packet moves the first file to .1 and goes into a new one, so each file holds one
    // whole packet: the limit neither cuts a packet nor leaves it out.
    for (const QString &name : {path + ".1", path}) {
        const std::optional<PcapFile> file = read_pcap(name, &error);
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(file->packets.size(), 1);
        QCOMPARE(file->packets[0].data.mid(7), large);
    }
}

void CaptureWriterTest::unwritable_file_is_refused()
{
    LineCapture capture;
    QString error;
    // The folder does not exist and open() is not to create it. The error has to name the path, as
    // that is what tells a user which file was meant.
    const QString path = dir.filePath(QStringLiteral("no such folder/x.pcap"));
    QVERIFY(!capture.open(path, 0, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY(!capture.is_open());
    capture.record("L", LinkKind::Tcp, Direction::ToPlc, "x");  // a capture that is not open takes nothing
}

// Lines as the driver writes them on krelt.ascii.frames, "NAME wire WHAT BYTES" with BYTES written
// out here in hex ('[' and ']' the start and end characters); packets as "direction content flags
// link bytes". Only wire lines are read: the others say what the driver made of the bytes.
void CaptureWriterTest::tap_reads_the_driver_lines_data()
{
    const QString t = QStringLiteral("10:14:14.103 ");
    // Puts together a line in the driver's form. The bytes are written as upper-case hex with no
    // blanks between them, so "[01]" becomes 02303103.
    const auto wire = [&t](const QString &name, const QString &what, const QString &bytes) {
        return t + name + " wire " + what + " " + QString::fromLatin1(line_bytes(bytes).toHex().toUpper());
    };
    // clang-format off
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("packets");
    QTest::addColumn<int>("taken");
    QTest::newRow("request") << QStringList{wire("krelt", "tx", "[014604R0010074]")}
                             << QStringList{"0 0 0 127.0.0.1:5020 [014604R0010074]"} << 1;
    // "taken" counts lines, not packets: both lines are taken, and the two reads together make one
    // frame.
    QTest::newRow("reply in two reads") << QStringList{wire("krelt", "rx", "[0146000"), wire("krelt", "rx", "01002F]")}
                                        << QStringList{"1 0 0 127.0.0.1:5020 [014600001002F]"} << 2;
    // The literal is split after \x7F because a hex escape runs on over all hex digits that
    // follow; unsplit, the F9 would be read as part of it.
    QTest::newRow("read and dropped at once") << QStringList{wire("krelt", "rx-dropped", "[01460\x7F" "F9]")}
                                              << QStringList{"1 0 1 127.0.0.1:5020 [01460\x7F" "F9]"} << 1;
    // Two lines give three packets. The first holds a frame and two blanks, so its second packet
    // ends in the separator and those blanks. The second line is still extra, as the host has not
    // spoken since the reply.
    QTest::newRow("trailing blanks and noise") << QStringList{wire("krelt", "rx", "[0146000]  "), wire("krelt", "rx", "x (y)\r\n")}
                                               << QStringList{"1 0 0 127.0.0.1:5020 [0146000]", "1 3 0 127.0.0.1:5020   ",
                                                                 "1 3 0 127.0.0.1:5020 x (y)\r\n"} << 2;
    QTest::newRow("a driver name with blanks") << QStringList{wire("line two", "tx", "[01]")}
                                               << QStringList{"0 0 0 /dev/ttyUSB0 [01]"} << 1;
    // Neither name was added. The first line begins like one of "krelt", but the word after "wire"
    // is then "wire" and no direction; "line" is only the beginning of "line two".
    QTest::newRow("a name that holds another's") << QStringList{wire("krelt wire", "tx", "[01]"), wire("line", "tx", "[01]")}
                                                 << QStringList{} << 0;
    QTest::newRow("the driver's other lines") << QStringList{t + "krelt tx <STX>01<ETX>", t + "krelt rx <STX>01<ETX> (no start character)",
                                                             t + "krelt drop noise (noise)"}
                                              << QStringList{} << 0;
    // "kreltx" begins with a known name, so the match has to reach to the blank after the name.
    QTest::newRow("another driver's lines") << QStringList{wire("other", "tx", "[01]"), wire("kreltx", "tx", "[01]")}
                                            << QStringList{} << 0;
    // In order: a digit that is not hex, an odd number of digits, an unknown direction word, a
    // blank among the digits, no bytes at all, and a line that ends before its name could follow.
    // Such a line is refused whole, with no part of its bytes recorded.
    QTest::newRow("not a wire line") << QStringList{t + "krelt wire tx 0G", t + "krelt wire tx 023", t + "krelt wire up 02",
                                                    t + "krelt wire tx 02 03", t + "krelt wire tx ", "krelt"}
                                     << QStringList{} << 0;
    // clang-format on
}

void CaptureWriterTest::tap_reads_the_driver_lines()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, packets);
    QFETCH(int, taken);
    // The row's name becomes part of the file name, so a row must not have a slash in its name.
    const QString path = dir.filePath(QStringLiteral("tap-%1.pcap").arg(QTest::currentDataTag()));
    QString error;
    int lines_taken = 0;
    {
        LineCapture capture;
        QVERIFY2(capture.open(path, 0, &error), qPrintable(error));
        // Declared after the capture, the tap is destroyed before it, so the capture it was given
        // outlives it. Keep this order.
        DriverFramesTap tap(capture, false);
        tap.add_driver("krelt", LinkKind::Tcp, "127.0.0.1:5020");
        tap.add_driver("line two", LinkKind::Serial, "/dev/ttyUSB0");
        for (int i = 0; i < lines.size(); ++i)
            lines_taken += tap.take_line(lines[i], i + 1) ? 1 : 0;
    }
    QCOMPARE(lines_taken, taken);
    const std::optional<PcapFile> file = read_pcap(path, &error);
    QVERIFY2(file, qPrintable(error));
    QStringList got;
    for (const auto &packet : file->packets) {
        const QByteArray &d = packet.data;
        // char may be signed, and a length above 127 would then come out negative. The name starts
        // at byte 6, and the frame's bytes follow it directly.
        const int name_size = quint8(d[5]);
        got << QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(int(d[1]))
                   .arg(int(d[3]))
                   .arg(int(d[4]))
                   .arg(QString::fromUtf8(d.mid(6, name_size)), shown(d.mid(6 + name_size)));
    }
    QCOMPARE(got, packets);
}

void CaptureWriterTest::tap_takes_the_frames_category_data()
{
    // clang-format off
    QTest::addColumn<bool>("print_frames");
    QTest::newRow("captured only") << false;
    QTest::newRow("captured and printed") << true;
    // clang-format on
}

namespace {
// Qt takes a plain function as message handler, which has no object to keep state in, so the
// messages are gathered in this global.
QStringList passed_on;
void note_passed_on(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    passed_on << QString::fromLatin1(context.category) + QLatin1Char(' ') + text;
}
// QtWarningMsg is the lowest level switched on by default: debug messages of this category stay
// off until something turns them on, while the warnings of the other category pass from the start.
Q_LOGGING_CATEGORY(frames_like_the_driver, "krelt.ascii.frames", QtWarningMsg)
Q_LOGGING_CATEGORY(other_category, "krelt.other", QtWarningMsg)
}  // namespace

// Through Qt's logging, as the plug-in's lines come: the tap turns the category on (off by
// default, as the driver declares it), records its lines and passes every other message on.
void CaptureWriterTest::tap_takes_the_frames_category()
{
    QFETCH(bool, print_frames);
    const QString path = dir.filePath(QStringLiteral("category-%1.pcap").arg(int(print_frames)));
    QString error;
    // The list outlives a run of the test, and the test runs once per row; without this the second
    // row would also see the messages of the first.
    passed_on.clear();
    // Installed before the tap is made, so that the messages the tap passes on arrive here.
    const QtMessageHandler before = qInstallMessageHandler(note_passed_on);
    QVERIFY(!frames_like_the_driver().isDebugEnabled());
    {
        LineCapture capture;
        QVERIFY2(capture.open(path, 0, &error), qPrintable(error));
        DriverFramesTap tap(capture, print_frames);
        tap.add_driver("krelt", LinkKind::Tcp, "peer");
        QVERIFY(frames_like_the_driver().isDebugEnabled());
        // qCDebug puts out nothing while its category is off, so this line and the next reach a
        // handler only because the tap has turned the category on.
        qCDebug(frames_like_the_driver).noquote() << "10:14:14.103 krelt tx <STX>01<ETX>";
        qCDebug(frames_like_the_driver).noquote() << "10:14:14.103 krelt wire tx 02303103";
        qCWarning(other_category) << "something else";
    }
    QVERIFY(!frames_like_the_driver().isDebugEnabled());  // as it was once the tap is gone
    // Put back before the checks that follow, so that their own output goes the usual way and is
    // not gathered in passed_on.
    qInstallMessageHandler(before);
    // Printed, the trace shows what the driver made of the bytes; the wire line is the capture's alone.
    QStringList expected;
    if (print_frames)
        expected << "krelt.ascii.frames 10:14:14.103 krelt tx <STX>01<ETX>";
    expected << "krelt.other something else";
    QCOMPARE(passed_on, expected);
    const std::optional<PcapFile> file = read_pcap(path, &error);
    QVERIFY2(file, qPrintable(error));
    // One packet from two lines of the category, whether frames are printed or not: the "krelt tx"
    // line tells of the same frame but is not a wire line.
    QCOMPARE(file->packets.size(), 1);
    QCOMPARE(file->packets[0].data, header_of(0, 1, 0, 0, "peer") + line_bytes("[01]"));
}

// A main with a QCoreApplication and no GUI, so the tests run without a display. The .moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(CaptureWriterTest)
#include "capture_writer_test.moc"
