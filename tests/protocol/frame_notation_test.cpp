// SPDX-License-Identifier: Apache-2.0
// The trace notation of frames read back into bytes: every byte value, hand-written trace texts,
// texts that only look like names, and frames cut at the notation's limit.
#include "protocol/frame_notation.h"

#include <QtTest>

using namespace krelt;

// Checks that bytes_of_notation undoes frame_notation, and that it reads texts which no
// frame_notation call produced. The round-trip tests feed each byte value through both functions,
// alone, between angle brackets and in long frames. The table tests call only the reader, with the
// text and the expected bytes written by hand, so an error shared by both functions would still
// show. The size in the result is compared as well as the bytes, because the two differ for a
// frame that was cut.
class TestFrameNotation : public QObject
{
    Q_OBJECT

private slots:
    void every_byte_reads_back_data();
    void every_byte_reads_back();
    void all_bytes_in_one_frame();
    void trace_texts_data();
    void trace_texts();
    void cut_frames_data();
    void cut_frames();
};

void TestFrameNotation::every_byte_reads_back_data()
{
    // clang-format off
    QTest::addColumn<int>("value");
    for (int value = 0; value < 256; ++value)
        QTest::addRow("0x%02X", value) << value;
    // clang-format on
}

// Alone, and between characters that could run into a name ('<' before, '>' after).
void TestFrameNotation::every_byte_reads_back()
{
    QFETCH(int, value);
    const QByteArray alone(1, char(value));
    const NotatedBytes read = bytes_of_notation(frame_notation(alone));
    QCOMPARE(read.bytes, alone);
    QCOMPARE(read.size, 1);
    // For 'A' the frame is "<A>x", which must come back as four plain characters. For 0x02 the
    // control character's own name stands between two literal brackets.
    const QByteArray among = QByteArray("<") + char(value) + QByteArray(">x");
    QCOMPARE(bytes_of_notation(frame_notation(among)).bytes, among);
}

void TestFrameNotation::all_bytes_in_one_frame()
{
    // Ascending and descending order put every value next to both of its neighbours, and joining
    // the two gives 2 x 256 = 512 bytes, none of which may be lost.
    QByteArray up, down;
    for (int value = 0; value < 256; ++value) {
        up.append(char(value));
        down.prepend(char(value));
    }
    QCOMPARE(bytes_of_notation(frame_notation(up)).bytes, up);
    QCOMPARE(bytes_of_notation(frame_notation(down)).bytes, down);
    QCOMPARE(bytes_of_notation(frame_notation(up + down)).size, 512);
}

void TestFrameNotation::trace_texts_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    // The literal is split after \x02 because a hex escape takes in all hex digits that follow it,
    // here "014604".
    QTest::newRow("request") << "<STX>014604R0010074<ETX>" << QByteArray("\x02" "014604R0010074\x03");
    QTest::newRow("mixed read with '<' and '|'")
        << "<STX>011503<0064010000 01|000084<ETX>" << QByteArray("\x02" "011503<0064010000 01|000084\x03");
    QTest::newRow("noise") << "noise<CR><LF>" << QByteArray("noise\r\n");
    // The explicit length 5 keeps the final NUL, at which QByteArray would otherwise stop
    // counting.
    QTest::newRow("high bytes and DEL") << "<x80><xA5><xFF><DEL><NUL>" << QByteArray("\x80\xA5\xFF\x7F\x00", 5);
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("'<' before a name") << "<<STX>" << QByteArray("<\x02");
    QTest::newRow("name never closed") << "<STX" << QByteArray("<STX");
    QTest::newRow("unknown name") << "<FOO><ETB>" << QByteArray("<FOO>\x17");
    // 0x41 is printable and stands for itself in the notation, so this form can only be text that
    // the frame really held.
    QTest::newRow("<xNN> below 0x80 is text") << "<x41>" << QByteArray("<x41>");
    QTest::newRow("<xNN> in lower case is text") << "<xff>" << QByteArray("<xff>");
    QTest::newRow("<xNN> with a letter past F") << "<xG0>" << QByteArray("<xG0>");
    QTest::newRow("'>' alone") << "a>b<>c" << QByteArray("a>b<>c");
    // clang-format on
}

void TestFrameNotation::trace_texts()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const NotatedBytes read = bytes_of_notation(text);
    QCOMPARE(read.bytes, bytes);
    QCOMPARE(read.size, bytes.size());
}

void TestFrameNotation::cut_frames_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("size");
    // The limit counts bytes, not characters of text: "ab<STX>c" is eight characters but four
    // bytes, so the suffix is taken as a cut and supplies the size 10.
    QTest::newRow("cut after 4 of 10") << "ab<STX>c...(10 bytes)" << 4 << QByteArray("ab\x02" "c") << 10;
    QTest::newRow("cut at the default limit")
        << QString(4096, QLatin1Char('7')) + "...(5000 bytes)" << 4096 << QByteArray(4096, '7') << 5000;
    // A frame whose own characters end like the suffix, with fewer bytes than the limit before it.
    QTest::newRow("suffix after fewer bytes") << "ab...(10 bytes)" << 4 << QByteArray("ab...(10 bytes)") << 15;
    // A frame of 4 bytes would not have been cut at a limit of 4, so the suffix is read as text: 4
    // + 12 = 16 characters.
    QTest::newRow("suffix not above the limit") << "abcd...(4 bytes)" << 4 << QByteArray("abcd...(4 bytes)") << 16;
    // clang-format on
}

void TestFrameNotation::cut_frames()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QByteArray, bytes);
    QFETCH(int, size);
    const NotatedBytes read = bytes_of_notation(text, limit);
    QCOMPARE(read.bytes, bytes);
    QCOMPARE(read.size, size);
}

QTEST_APPLESS_MAIN(TestFrameNotation)
#include "frame_notation_test.moc"
