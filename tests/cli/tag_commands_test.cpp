// SPDX-License-Identifier: Apache-2.0
// krelt with tags, the real binary against krelt-sim: a value of every type written by tag name,
// read back by tag name, and its raw words as the simulator's trace shows them arriving (worked
// out by hand from IEEE 754, BCD and ASCII, not by our encoder); writes refused before anything
// is sent; typed values without a tag map; check and plan; the simulator serving a tag map.
#include "tests/cli/krelt_runs.h"
#include "tests/cli/tmux_terminal.h"
#include "tests/support_common/sim_process.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using krelt::test::describe;
using krelt::test::run_krelt;
using krelt::test::SimProcess;

namespace {

// One tag of every type and order, with room between them. PORT is the simulator's.
const char plant[] = R"(groups:
  fast: 250
links:
  - name: line1
    tcp: 127.0.0.1:PORT
    timeout_ms: 2000
    stations:
      - station: 1
        name: boiler
        tags:
          - {name: i16, address: R200, type: int16, access: read-write}
          - {name: u16, address: R201, type: uint16, access: read-write}
          - {name: i32_low, address: R202, type: int32, access: read-write}
          - {name: i32_high, address: R204, type: int32, word_order: high-first, access: read-write}
          - {name: u32_drc, address: DRC210, type: uint32, access: read-write}
          - {name: f_low, address: R206, type: float32, access: read-write}
          - {name: f_high, address: R208, type: float32, word_order: high-first, access: read-write}
          - {name: f_drc, address: DRC211, type: float32, access: read-write}
          - {name: bcd, address: D10, type: bcd16, access: read-write}
          - {name: bcd_wide, address: R212, type: bcd32, access: read-write}
          - {name: text, address: R300, type: string, length: 5, access: read-write}
          - {name: text_low, address: R310, type: string, length: 4, byte_order: low-first, access: read-write}
          - {name: level, address: R220, type: int16, scale: 0.1, offset: -5, unit: "%", access: read-write}
          - {name: burner, address: Y5, type: bool, access: read-write}
          - {name: alarm, address: R120.3, type: bool}
          - {name: i64, address: R230, type: int64, access: read-write}
          - {name: u64_high, address: R234, type: uint64, word_order: high-first, access: read-write}
          - {name: d_drc, address: DRC212, type: float64, access: read-write}
          - {name: d_dcba, address: R240, type: float64, byte_order: low-first, access: read-write}
          - {name: f_badc, address: R250, type: float32, word_order: high-first, byte_order: low-first, access: read-write}
          - {name: half, address: R260, type: int16, scale: 0.5, access: read-write}
          - {name: codes, address: R270, type: int16, count: 3, access: read-write}
)";

// Turns one line of krelt's JSON output into an object. Text that does not parse as an object
// gives an empty one, and a lookup in that gives an undefined value, so a broken line shows up as
// a failed comparison in the caller.
QJsonObject json_of(const QString &line)
{
    return QJsonDocument::fromJson(line.trimmed().toUtf8()).object();
}

}  // namespace

// These tests share one simulator and one tag map, both made in initTestCase(), and start krelt as
// a new process for each command. What one run writes stays in the simulator's registers for the
// next run and for later tests. Qt Test runs the slots in the order they are declared here, so a
// test that relies on a certain value writes it first. Tests that need other stations, faults or a
// fresh trace start a simulator of their own.
class TagCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls the slot with the _data suffix before the test of the same name, then runs
    // that test once for each row added there, in the order of the rows. The two names must stay
    // paired.
    void round_trip_data();
    void round_trip();
    void refused_before_sending_data();
    void refused_before_sending();
    void typed_without_a_map_data();
    void typed_without_a_map();
    void check_and_plan();
    void mistakes_in_the_file();
    void poll_forms();
    void watch_in_a_terminal();
    void simulator_serves_the_map();
    void two_links_at_once();
    void refused_frames_are_split();
    void poll_groups_share_a_read();
    void bad_command_lines_data();
    void bad_command_lines();
    void plain_write_of_a_wide_point();

private:
    QString tags_file() const { return file; }

    // Holds the YAML files that the tests write. It is declared before the simulator, so on
    // destruction the simulator goes first and the directory, with its files, after it.
    QTemporaryDir dir;
    SimProcess sim;
    // Path of plant.yaml with the simulator's real port in it; empty until initTestCase() has
    // written the file.
    QString file;
};

// Qt Test runs this before the other tests, and a failure here keeps them from running, so they
// can take the simulator and the tag map as given.
void TagCommandsTest::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY2(sim.start({"--stations", "1", "--trace"}), sim.error_text());
    // The port is known only once the simulator runs, so the map is written after the start, with
    // the port put in the place of the word PORT.
    file = krelt::test::write_test_file(dir, "plant.yaml",
                                        QByteArray(plant).replace("PORT", QByteArray::number(sim.port())));
    QVERIFY(!file.isEmpty());
}

// Rows for round_trip(): values at the edges of each type and in each word and byte order, with
// the exact characters that must go out. The rows share the simulator, and several write the same
// tag one after another.
void TagCommandsTest::round_trip_data()
{
    // clang-format off
    QTest::addColumn<QString>("tag");
    // The text after the '=' sign. It goes to krelt inside a single argument with no shell
    // between, so spaces, quotes and brackets arrive as they stand here.
    QTest::addColumn<QString>("value");     // as written
    // The write frame after its station field, up to its sum check: the command (47 registers,
    // 42 one bit), the count of points in hex, the first address, the value characters of each
    // point; or for 42 its action digit, 3 to set and 4 to clear, and the address.
    QTest::addColumn<QString>("frame");
    // This can differ from the text written: 0xFFFF comes back as 65535, true as 1, and a tag with
    // a unit shows the unit after the number.
    QTest::addColumn<QString>("read_back"); // the value read back, as the table shows it

    // 16-bit: two's complement; 32-bit on two registers: the low word first unless high-first.
    QTest::newRow("int16 -2") << "i16" << "-2" << "4701R00200FFFE" << "-2";
    // Hexadecimal input on an unsigned type: all 16 bits set must come back as 65535, not as -1.
    QTest::newRow("uint16 0xFFFF") << "u16" << "0xFFFF" << "4701R00201FFFF" << "65535";
    // -100000 = 0xFFFE7960
    QTest::newRow("int32 low-first") << "i32_low" << "-100000" << "4702R002027960FFFE" << "-100000";
    // The same number as the row above with its two words exchanged: FFFE goes to R204 and 7960 to
    // R205.
    QTest::newRow("int32 high-first") << "i32_high" << "-100000" << "4702R00204FFFE7960" << "-100000";
    // -2147483648 is 0x80000000. With the low word first, R202 gets 0000 and R203 gets 8000, so
    // the sign sits in the second register.
    QTest::newRow("int32 lowest") << "i32_low" << "-2147483648" << "4702R0020200008000" << "-2147483648";
    // 4000000000 = 0xEE6B2800, one DRC register
    QTest::newRow("uint32 on DRC") << "u32_drc" << "4000000000" << "4701DRC0210EE6B2800" << "4000000000";
    // The highest value the type takes, 0xFFFFFFFF; one more is refused in
    // refused_before_sending_data().
    QTest::newRow("uint32 highest") << "u32_drc" << "4294967295" << "4701DRC0210FFFFFFFF" << "4294967295";
    // IEEE 754 single: 21.5 = 0x41AC0000, -1.25 = 0xBFA00000, 0.001 = 0x3A83126F
    QTest::newRow("float32 low-first") << "f_low" << "21.5" << "4702R00206000041AC" << "21.5";
    QTest::newRow("float32 high-first") << "f_high" << "-1.25" << "4702R00208BFA00000" << "-1.25";
    // A DRC point carries 32 bits, so the count is 01 with eight value characters, and there is no
    // pair of registers whose words could be exchanged.
    QTest::newRow("float32 on DRC") << "f_drc" << "0.001" << "4701DRC02113A83126F" << "0.001";
    // a quiet NaN = 0x7FC00000, -inf = 0xFF800000, inf = 0x7F800000, the largest float 0x7F7FFFFF
    QTest::newRow("float32 nan") << "f_low" << "nan" << "4702R0020600007FC0" << "nan";
    QTest::newRow("float32 -inf") << "f_high" << "-inf" << "4702R00208FF800000" << "-inf";
    QTest::newRow("float32 inf") << "f_drc" << "inf" << "4701DRC02117F800000" << "inf";
    // 0x7F7FFFFF with the low word first is FFFF, then 7F7F. The value comes back with a sign in
    // its exponent, e+38, though it was written without one.
    QTest::newRow("float32 largest") << "f_low" << "3.4028235e38" << "4702R00206FFFF7F7F" << "3.4028235e+38";
    // BCD: a decimal digit a nibble
    QTest::newRow("bcd16") << "bcd" << "1234" << "4701D000101234" << "1234";
    QTest::newRow("bcd16 highest") << "bcd" << "9999" << "4701D000109999" << "9999";
    // The eight digits fill two registers of four digits each. The low word holds the last four,
    // so 5678 goes to R212 and 1234 to R213.
    QTest::newRow("bcd32 low-first") << "bcd_wide" << "12345678" << "4702R0021256781234" << "12345678";
    // ASCII: "Hi" = 0x4869, "-5" = 0x2D35, "!" and a NUL = 0x2100; low-first "AB" = 0x4241
    QTest::newRow("string") << "text" << "Hi-5!" << "4703R00300" "4869" "2D35" "2100" << "Hi-5!";
    // The quotes are not part of the text: A, space, b give 4120 and 6200. A length of 5 takes
    // three registers, and the third is still written, as 0000, so nothing of the longer text from
    // the row before is left behind.
    QTest::newRow("string quoted, shorter") << "text" << "\"A b\"" << "4703R00300" "4120" "6200" "0000" << "A b";
    // The byte order applies within a register: A (41) goes to the low byte and B (42) to the high
    // one. The second register of this four-character tag is filled with NULs.
    QTest::newRow("string low-first") << "text_low" << "AB" << "4702R00310" "4241" "0000" << "AB";
    // (45.2 - -5) / 0.1 = 502 = 0x01F6; the lowest raw -32768 is -3281.8
    QTest::newRow("scaled int16") << "level" << "45.2" << "4701R0022001F6" << "45.2 %";
    QTest::newRow("scaled int16 lowest") << "level" << "-3281.8" << "4701R002208000" << "-3281.8 %";
    // 64 bits, '<q' '>Q' '>d' of python3's struct: -2 = FFFFFFFFFFFFFFFE on R230 (low word)
    // to R233; 0xFEDCBA9876543210 high-first; 1.5 = 3FF8000000000000, DRC212 its low half.
    QTest::newRow("int64 low-first") << "i64" << "-2" << "4704R00230FFFEFFFFFFFFFFFF" << "-2";
    // -9223372036854775808 is 0x8000000000000000, so with the low word first the three lower words
    // are 0000 and R233, the last, gets 8000.
    QTest::newRow("int64 lowest") << "i64" << "-9223372036854775808" << "4704R00230000000000000" "8000" << "-9223372036854775808";
    // This number is above the highest int64, and it needs more bits than the 53 a double holds
    // exactly, so a detour through either type on the way in or out would change its digits.
    QTest::newRow("uint64 high-first") << "u64_high" << "18364758544493064720" << "4704R00234FEDCBA9876543210" << "18364758544493064720";
    // Each DRC point carries half of the double in eight characters. The low half, 00000000, goes
    // to DRC212 and the high half, 3FF80000, to DRC213, which makes the count 02.
    QTest::newRow("float64 on two DRC") << "d_drc" << "1.5" << "4702DRC0212000000003FF80000" << "1.5";
    // pi = 40 09 21 FB 54 44 2D 18 (ABCD...): DCBA puts 2D18 byte-swapped, 182D, in R240.
    QTest::newRow("float64 DCBA") << "d_dcba" << "3.141592653589793" << "4704R00240182D4454FB210940" << "3.141592653589793";
    // 123.456 = 42 F6 E9 79: BADC is R250 = F642, R251 = 79E9.
    QTest::newRow("float32 BADC") << "f_badc" << "123.456" << "4702R00250F64279E9" << "123.456";
    // Only the sign bit is set, 0x80000000. As numbers -0 and 0 compare equal, so the frame's
    // characters and the printed text are what can tell them apart here.
    QTest::newRow("float32 -0") << "f_drc" << "-0" << "4701DRC021180000000" << "-0";
    // An array: its values one after another, -2 = FFFE.
    QTest::newRow("int16 array") << "codes" << "[1, -2, 3]" << "4703R00270" "0001" "FFFE" "0003" << "[1, -2, 3]";
    // A bool goes out with the one-bit command 42 and its action digit 3. The read then shows 1,
    // whichever word it was written with.
    QTest::newRow("bool true") << "burner" << "true" << "423Y0005" << "1";
    // The row before left Y5 set, so a 0 read back here shows that action digit 4 has cleared it.
    QTest::newRow("bool 0") << "burner" << "0" << "424Y0005" << "0";
    // clang-format on
}

// Checks a value in two independent ways: the frame in the simulator's trace against characters
// worked out by hand, then the value as a second krelt process reads it back. A mistake made alike
// in encoding and decoding would pass the second check but not the first.
void TagCommandsTest::round_trip()
{
    QFETCH(QString, tag);
    QFETCH(QString, value);
    QFETCH(QString, frame);
    QFETCH(QString, read_back);
    const QString name = QStringLiteral("boiler/") + tag;

    // The trace keeps growing over the rows, so its length is noted before the write, and the
    // frame is later looked for only in what was added after that.
    const qsizetype trace_before = sim.stderr_text().size();
    const krelt::test::ProgramRun wrote = run_krelt({"--tags", file, "write", name + "=" + value});
    QVERIFY2(wrote.exit_code == 0, qPrintable(describe(wrote)));
    // krelt can end before the trace of its frame has reached this process, so the test waits for
    // the frame before it cuts the new part out of the trace.
    QVERIFY2(sim.wait_for_stderr(frame.toLatin1()), qPrintable(frame + " not in the trace"));
    // The frame with these value characters is the one this write sent.
    const QString trace = QString::fromLatin1(sim.stderr_text().mid(trace_before));
    // Station 01 stands before the frame, and two hex digits of sum check with ETX follow it. With
    // both ends fixed, an additional point or value character would fail the match. The frame goes
    // into the pattern unescaped, so the rows must hold only letters and digits.
    QVERIFY2(QRegularExpression(QStringLiteral(" rx <STX>01") + frame + "[0-9A-F]{2}<ETX>").match(trace).hasMatch(),
             qPrintable(trace));

    // A new process has no memory of what was written, so this value can only come from the
    // simulator.
    const krelt::test::ProgramRun read = run_krelt({"--tags", file, "read", name});
    QVERIFY2(read.exit_code == 0, qPrintable(describe(read)));
    QCOMPARE(read.out, QStringLiteral("%1  %2\n").arg(name, read_back));
}

// Rows for refused_before_sending(): values just outside a type's range, text of the wrong form,
// and tags that cannot be written.
void TagCommandsTest::refused_before_sending_data()
{
    // clang-format off
    QTest::addColumn<QString>("write");
    // A part of the message is enough, since the test looks for it inside standard error.
    QTest::addColumn<QString>("reason");

    QTest::newRow("int16 above") << "boiler/i16=32768" << "32768 is outside int16's range, -32768 to 32767";
    QTest::newRow("int16 below") << "boiler/i16=-32769" << "-32769 is outside int16's range";
    QTest::newRow("uint16 negative") << "boiler/u16=-1" << "-1 is outside uint16's range, 0 to 65535";
    // 4294967296 is 2^32, one above the highest uint32.
    QTest::newRow("uint32 above") << "boiler/u32_drc=4294967296" << "outside uint32's range";
    QTest::newRow("bcd16 above") << "boiler/bcd=10000" << "10000 is outside bcd16's range, 0 to 9999";
    QTest::newRow("bcd16 negative") << "boiler/bcd=-1" << "outside bcd16's range";
    QTest::newRow("float32 above") << "boiler/f_low=3.5e38" << "outside float32's range";
    // The largest float is 0x1.FFFFFEp127 = 3.40282346e38; from half a step above it, 2^103 more,
    // a value rounds to infinity.
    QTest::newRow("float32 just above") << "boiler/f_low=3.4028236e38" << "outside float32's range";
    // The tag i16 has no scale, so a fraction is an error. On a scaled tag such as half the value
    // is rounded to the nearest step instead, which poll_forms() checks.
    QTest::newRow("fraction on an integer") << "boiler/i16=1.5" << "int16 takes whole numbers";
    // (3271.8 - -5) / 0.1 = 32768, one above the highest int16. The message gives the range in the
    // tag's own unit, where raw 32767 is 3271.7.
    QTest::newRow("scaled above") << "boiler/level=3271.8" << "outside the tag's range, -3281.8 to 3271.7";
    // Six characters would fit into the three registers that a length of 5 takes, but the tag's
    // length is the limit, not the room in its registers.
    QTest::newRow("string too long") << "boiler/text=abcdef" << "more than the tag's length 5";
    QTest::newRow("bool 2") << "boiler/burner=2" << "is not a bool (0, 1, true or false)";
    QTest::newRow("not a number") << "boiler/i16=12a" << "is not a number for int16";
    // The map gives alarm no access key, and a tag without one is read-only.
    QTest::newRow("read-only") << "boiler/alarm=1" << "boiler/alarm is read-only";
    QTest::newRow("unknown tag") << "boiler/nothing=1" << "no tag \"boiler/nothing\"";
    // Without an '=' there is no value to take, so krelt asks for the form it wants instead of
    // writing a default.
    QTest::newRow("no value") << "boiler/i16" << "write wants TAG=VALUE";
    // One bad value stops them all: the good one before it is not sent either.
    QTest::newRow("second of two") << "boiler/i16=1 boiler/u16=70000" << "70000 is outside uint16's range";
    // clang-format on
}

// Runs one refused write and checks the three things a script would rely on: exit code 2, a reason
// on standard error, and nothing on standard output.
void TagCommandsTest::refused_before_sending()
{
    QFETCH(QString, write);
    QFETCH(QString, reason);
    // Noted before the run, because the trace still holds the frames of earlier tests.
    const qsizetype trace_before = sim.stderr_text().size();
    // Split at each space, so a row can name two writes; for the same reason no value in these
    // rows may hold a space.
    const krelt::test::ProgramRun run = run_krelt(QStringList{"--tags", file, "write"} + write.split(QLatin1Char(' ')));
    QVERIFY2(run.exit_code == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(reason), qPrintable(describe(run)));
    QVERIFY(run.out.isEmpty());
    // Not even a connection: the trace has nothing new (a frame sent would have been answered, and
    // traced, before krelt ended).
    QCOMPARE(QString::fromLatin1(sim.stderr_text().mid(trace_before)), QString());
}

// Rows for typed_without_a_map(): a typed write, a plain read of the same points, and a typed
// read. The plain read shows the words that were stored, so the encoding is checked apart from the
// typed decoding.
void TagCommandsTest::typed_without_a_map_data()
{
    // clang-format off
    QTest::addColumn<QString>("write");      // krelt's words after the link
    // These words are split at spaces before they go to krelt, as are those of the other two
    // commands.
    QTest::addColumn<QString>("raw_read");   // a plain read of the points
    // Regular expressions, each anchored to the start of a line; " +" stands for the spaces
    // between a point and its value.
    QTest::addColumn<QStringList>("raw");    // what it shows
    QTest::addColumn<QString>("typed_read");
    QTest::addColumn<QString>("typed");      // what the typed read shows

    // 21.5 is 0x41AC0000 and -1.25 is 0xBFA00000, each with the low word first. The typed read
    // counts points, not values: 4 registers make two floats, shown at R103 and R105.
    QTest::newRow("float32") << "write R103 --type float32 21.5 -1.25" << "read R103 4"
                             << QStringList{"^R00103 +0x0000", "^R00104 +0x41AC", "^R00105 +0x0000", "^R00106 +0xBFA0"}
                             << "read R103 4 --type float32" << "R00103  21.5\nR00105  -1.25\n";
    // No count follows the address in the typed read: it then takes the points of one value, here
    // two registers.
    QTest::newRow("float32 high-first") << "write R110 --type float32 --word-order high-first 21.5"
                                        << "read R110 2" << QStringList{"^R00110 +0x41AC", "^R00111 +0x0000"}
                                        << "read R110 --type float32 --word-order high-first" << "R00110  21.5\n";
    // The stored number is (value - offset) / scale: (20 - 10) / 0.5 = 20 = 0x0014, and (10.5 -
    // 10) / 0.5 = 1. The read applies the reverse, 1 * 0.5 + 10 = 10.5.
    QTest::newRow("scale and offset") << "write R120 --type uint16 --scale 0.5 --offset 10 20 10.5"
                                      << "read R120 2" << QStringList{"^R00120 +0x0014", "^R00121 +0x0001"}
                                      << "read R120 2 --type uint16 --scale 0.5 --offset 10" << "R00120  20\nR00121  10.5\n";
    // A (41) and b (62) make 0x6241 with the first character in the low byte. The third, c (63),
    // is alone in its register, with a NUL above it: 0x0063.
    QTest::newRow("string low-first") << "write R130 --type string --length 3 --byte-order low-first Abc"
                                      << "read R130 2" << QStringList{"^R00130 +0x6241", "^R00131 +0x0063"}
                                      << "read R130 --type string --length 3 --byte-order low-first" << "R00130  Abc\n";
    // Eight decimal digits fill the 32 bits of one DRC point, so one point is read and the hex
    // digits look the same as the decimal value.
    QTest::newRow("bcd32 on DRC") << "write DRC300 --type bcd32 87654321" << "read DRC300"
                                  << QStringList{"^DRC0300 +0x87654321"} << "read DRC300 --type bcd32" << "DRC0300  87654321\n";
    // 65536 - 300 = 65236 = 0xFED4: the plain read shows the two's complement word, the typed one
    // the signed number.
    QTest::newRow("int16 negative") << "write D20 --type int16 -300" << "read D20"
                                    << QStringList{"^D00020 +0xFED4"} << "read D20 --type int16" << "D00020  -300\n";
    // clang-format on
}

// Writes with a type, reads the same points without one, then reads them with the type again. The
// plain read comes between the two so that an encoder and a decoder that are wrong in the same way
// cannot cancel out.
void TagCommandsTest::typed_without_a_map()
{
    QFETCH(QString, write);
    QFETCH(QString, raw_read);
    QFETCH(QStringList, raw);
    QFETCH(QString, typed_read);
    QFETCH(QString, typed);
    const QStringList link{"--tcp", QStringLiteral("%1:%2").arg(sim.host()).arg(sim.port())};
    const krelt::test::ProgramRun wrote = run_krelt(link + krelt::test::split_args(write));
    QVERIFY2(wrote.exit_code == 0, qPrintable(describe(wrote)));
    const krelt::test::ProgramRun plain = run_krelt(link + krelt::test::split_args(raw_read));
    QVERIFY2(plain.exit_code == 0, qPrintable(describe(plain)));
    for (const QString &pattern : raw)
        QVERIFY2(QRegularExpression(pattern, QRegularExpression::MultilineOption).match(plain.out).hasMatch(),
                 qPrintable(pattern + "\n" + describe(plain)));
    const krelt::test::ProgramRun read = run_krelt(link + krelt::test::split_args(typed_read));
    QVERIFY2(read.exit_code == 0, qPrintable(describe(read)));
    QCOMPARE(read.out, typed);
}

// Holds the plan against itself rather than against fixed frames: how tags are packed into frames
// may change, but the frames must add up to the summary and carry every tag once. A tag added to
// the plant changes the 22 here and in poll_forms(), and the list of names below.
void TagCommandsTest::check_and_plan()
{
    const krelt::test::ProgramRun check = run_krelt({"--tags", file, "check"});
    QVERIFY2(check.exit_code == 0, qPrintable(describe(check)));
    QVERIFY2(
        QRegularExpression("^boiler \\(station 1 on line1\\): 22 tags, \\d+ frames? and \\d+ characters per cycle, "
                           "on TCP")
            .match(check.out)
            .hasMatch(),
        qPrintable(describe(check)));

    const krelt::test::ProgramRun plan = run_krelt({"--tags", file, "plan"});
    QVERIFY2(plan.exit_code == 0, qPrintable(describe(plan)));
    QStringList lines = plan.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QRegularExpression last(
        "^22 tags in (\\d+) frames? \\(one read per tag: 22 frames\\), (\\d+) characters per cycle$");
    // takeLast() also removes the summary from the list, so that only the frame lines are left for
    // the loop and for the count after it.
    const QRegularExpressionMatch summary = last.match(lines.takeLast());
    QVERIFY2(summary.hasMatch(), qPrintable(describe(plan)));
    // Each frame's line, its characters and its tags: together the cycle and every tag once.
    const QRegularExpression frame_line("^boiler fast: (read|mix) .* \\((\\d+) \\+ (\\d+) characters\\): (.*)$");
    int chars = 0;
    QStringList carried;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = frame_line.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        // Group 2 is the length of the request and group 3 that of the reply; a cycle costs both.
        chars += m.captured(2).toInt() + m.captured(3).toInt();
        carried += m.captured(4).split(QStringLiteral(", "));
    }
    QCOMPARE(lines.size(), summary.captured(1).toInt());
    QCOMPARE(chars, summary.captured(2).toInt());
    // The order in which the tags appear depends on how they were packed, so the names are sorted
    // before they are compared. A tag that was left out, or carried twice, still makes the lists
    // differ.
    carried.sort();
    QCOMPARE(carried, (QStringList{"alarm", "bcd",    "bcd_wide", "burner", "codes",   "d_dcba",   "d_drc",   "f_badc",
                                   "f_drc", "f_high", "f_low",    "half",   "i16",     "i32_high", "i32_low", "i64",
                                   "level", "text",   "text_low", "u16",    "u32_drc", "u64_high"}));

    // A serial link: the cycle's time on the line at its baud, 10 bits a character at 8N1.
    const QString serial =
        krelt::test::write_test_file(dir, "serial.yaml",
                                     "links:\n  - name: bus\n    serial: /dev/null\n    baud: 9600\n    stations:\n"
                                     "      - station: 3\n        name: press\n        tags:\n"
                                     "          - {name: force, address: R10, type: uint16}\n");
    // The file gives a baud rate but no character format, so the expected time also fixes 8N1 as
    // the format that is assumed.
    const krelt::test::ProgramRun timed = run_krelt({"--tags", serial, "check"});
    // R00010, one register: the request <STX>034601R00010SS<ETX> is 16 characters, the reply 9 and
    // 4 hex digits: 29 characters of 10 bits at 9600 baud, 30.2 ms.
    QCOMPARE(timed.out, QStringLiteral("press (station 3 on bus): 1 tag, 1 frame and 29 characters per cycle, "
                                       "30.2 ms on the line at 9600 baud\n"));
}

// One reading of the map must report every mistake with its place in the file, not stop at the
// first one.
void TagCommandsTest::mistakes_in_the_file()
{
    // The numbers at the right are the line numbers of the YAML text, which the expected messages
    // repeat. A line put in above the tags shifts them all.
    const QString bad =
        krelt::test::write_test_file(dir, "bad.yaml",
                                     "links:\n"                                                           // 1
                                     "  - name: line1\n"                                                  // 2
                                     "    tcp: 127.0.0.1:1\n"                                             // 3
                                     "    stations:\n"                                                    // 4
                                     "      - station: 1\n"                                               // 5
                                     "        name: boiler\n"                                             // 6
                                     "        tags:\n"                                                    // 7
                                     "          - {name: a, address: DR100, type: float32}\n"             // 8
                                     "          - {name: b, address: R100, type: float16}\n"              // 9
                                     "          - {name: c, address: X3, type: string, length: 4}\n"      // 10
                                     "          - {name: a, address: R70000, type: uint16}\n"             // 11
                                     "          - {name: e, address: R1, type: uint16, colour: red}\n");  // 12
    // Each of these commands has to stop at the map: they give the same messages and exit code 2,
    // and read does not go on to its link.
    for (const char *command : {"check", "read", "plan"}) {
        const krelt::test::ProgramRun run = run_krelt({"--tags", bad, command});
        QVERIFY2(run.exit_code == 2, qPrintable(describe(run)));
        QVERIFY(run.out.isEmpty());
        const QStringList errors = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Five bad lines give five messages, one each. The check also guards the indexing below,
        // which needs all five entries.
        QCOMPARE(errors.size(), 5);
        QVERIFY2(errors[0].startsWith(bad + ":8: ") && errors[0].contains("low 16 bits only"), qPrintable(run.err));
        QVERIFY2(errors[1].startsWith(bad + ":9: ") && errors[1].contains("unknown type \"float16\""),
                 qPrintable(run.err));
        QVERIFY2(errors[2].startsWith(bad + ":10: ") && errors[2].contains("single bits"), qPrintable(run.err));
        QVERIFY2(errors[3].startsWith(bad + ":11: ") && errors[3].contains("given before"), qPrintable(run.err));
        QVERIFY2(errors[4].startsWith(bad + ":12: ") && errors[4].contains("unknown key \"colour\""),
                 qPrintable(run.err));
    }
}

// Goes through the output forms of read, watch and write: CSV, JSON, the table and the line per
// cycle. The parts build on each other: i16 keeps the -7 written first until the watch further
// down, and level keeps its 45.2.
void TagCommandsTest::poll_forms()
{
    QVERIFY(run_krelt({"--tags", file, "write", "boiler/i16=-7", "boiler/text=Ok"}).exit_code == 0);
    const krelt::test::ProgramRun csv = run_krelt(
        {"--tags", file, "read", "boiler/i16", "boiler/text", "--interval", "50", "--repeat", "2", "--format", "csv"});
    QVERIFY2(csv.exit_code == 0, qPrintable(describe(csv)));
    const QStringList rows = csv.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One header and a row for each of the two polls.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QStringLiteral("time,poll,boiler/i16,boiler/text"));
    QVERIFY2(QRegularExpression("^\\S+,1,-7,Ok$").match(rows[1]).hasMatch(), qPrintable(rows[1]));
    QVERIFY2(QRegularExpression("^\\S+,2,-7,Ok$").match(rows[2]).hasMatch(), qPrintable(rows[2]));

    QVERIFY(run_krelt({"--tags", file, "write", "boiler/f_low=21.5", "boiler/level=45.2"}).exit_code == 0);
    // Without an interval this is a single read, which gives one JSON object a line for each tag,
    // in the order they were named.
    const krelt::test::ProgramRun json = run_krelt({"--tags", file, "read", "boiler/f_low", "boiler/level", "--json"});
    QVERIFY2(json.exit_code == 0, qPrintable(describe(json)));
    const QStringList objects = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(objects.size(), 2);
    const QJsonObject first = json_of(objects[0]);
    QCOMPARE(first.value("tag").toString(), QStringLiteral("boiler/f_low"));
    QCOMPARE(first.value("value").toDouble(), 21.5);
    // The default of -1 makes a missing status fail; with the usual default of 0 it would pass for
    // a good one.
    QCOMPARE(first.value("status").toInt(-1), 0);
    QCOMPARE(first.value("status_hex").toString(), QStringLiteral("0x0000"));  // as a register read gives it
    // An array: a JSON array, and a CSV column a value.
    QVERIFY(run_krelt({"--tags", file, "write", "boiler/codes=[7, 0, -7]"}).exit_code == 0);
    const krelt::test::ProgramRun array_json = run_krelt({"--tags", file, "read", "boiler/codes", "--json"});
    QCOMPARE(json_of(array_json.out).value("value").toArray(), (QJsonArray{7, 0, -7}));
    const krelt::test::ProgramRun array_csv =
        run_krelt({"--tags", file, "read", "boiler/codes", "boiler/i16", "--format", "csv"});
    const QStringList array_rows = array_csv.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // value() gives an empty string for a row that is not there, so short output fails the
    // comparison instead of the index.
    QCOMPARE(array_rows.value(0),
             QStringLiteral("time,poll,boiler/codes[0],boiler/codes[1],boiler/codes[2],boiler/i16"));
    // Poll 1, then the array's three values 7, 0, -7, then the -7 of i16.
    QVERIFY2(array_rows.value(1).endsWith(",1,7,0,-7,-7"), qPrintable(array_csv.out));
    // The time with its zone: a reader elsewhere cannot guess it.
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)$")
                 .match(first.value("time").toString())
                 .hasMatch(),
             qPrintable(first.value("time").toString()));
    const QJsonObject second = json_of(objects[1]);
    // The register holds 502, and 502 * 0.1 - 5 need not be 45.2 to the last bit in a double.
    // QCOMPARE allows doubles a small relative difference.
    QCOMPARE(second.value("value").toDouble(), 45.2);
    // JSON keeps the unit apart from the number, where the table and watch put it after the value.
    QCOMPARE(second.value("unit").toString(), QStringLiteral("%"));

    // watch on no terminal: a line per cycle with every value, then the summary.
    const krelt::test::ProgramRun watch =
        run_krelt({"--tags", file, "watch", "boiler/i16", "boiler/level", "--interval", "50", "--repeat", "2"});
    QVERIFY2(watch.exit_code == 0, qPrintable(describe(watch)));
    QVERIFY2(QRegularExpression("^\\S+  cycle 1: ok in [0-9.]+ ms  boiler/i16=-7  boiler/level=45.2 %\n"
                                "\\S+  cycle 2: ok in [0-9.]+ ms  boiler/i16=-7  boiler/level=45.2 %\n"
                                "answers: 2, ok: 2, failed: 0\n")
                 .match(watch.out)
                 .hasMatch(),
             qPrintable(describe(watch)));

    // Every tag of the file when none is named, in file order; --verify reads each write back.
    const krelt::test::ProgramRun all = run_krelt({"--tags", file, "read"});
    QVERIFY2(all.exit_code == 0, qPrintable(describe(all)));
    // One line a tag, so an array or a string must not spread over several lines.
    QCOMPARE(all.out.count(QLatin1Char('\n')), 22);
    QVERIFY(all.out.startsWith("boiler/i16 "));
    const krelt::test::ProgramRun verified = run_krelt({"--tags", file, "write", "boiler/bcd=42", "--verify"});
    QCOMPARE(verified.out, QStringLiteral("boiler/bcd  42  written, read back the same\n"));
    // A value the tag cannot hold is rounded to one it can: that one is said to be written.
    const krelt::test::ProgramRun rounded = run_krelt({"--tags", file, "write", "boiler/half=10.25", "--verify"});
    // 10.25 / 0.5 = 20.5 lies halfway between raw 20, which is 10, and raw 21, which is 10.5. The
    // test fixes that the upper one is taken and that the user is told.
    QCOMPARE(rounded.out,
             QStringLiteral("boiler/half  10.25  written as 10.5, the nearest the tag holds, read back the same\n"));
    const krelt::test::ProgramRun rounded_json =
        run_krelt({"--tags", file, "write", "boiler/half=10.25", "--verify", "--json"});
    const QJsonObject written = json_of(rounded_json.out);
    // In JSON the rounded value has a key of its own, and the value read back is compared with it
    // rather than with the 10.25 that was asked for.
    QCOMPARE(written.value("stored").toDouble(), 10.5);
    QCOMPARE(written.value("read_back").toDouble(), 10.5);

    // A double holds integers exactly up to 2^53: past it, JSON gets the digits as a text.
    QVERIFY(run_krelt({"--tags", file, "write", "boiler/u64_high=18364758544493064720", "boiler/i64=-9007199254740992"})
                .exit_code
            == 0);
    const krelt::test::ProgramRun wide = run_krelt({"--tags", file, "read", "boiler/u64_high", "boiler/i64", "--json"});
    const QStringList wide_lines = wide.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(wide_lines.size(), 2);
    // toString() of a JSON number is empty, so this comparison also proves that the value came as
    // a text.
    QCOMPARE(json_of(wide_lines[0]).value("value").toString(), QStringLiteral("18364758544493064720"));
    QCOMPARE(json_of(wide_lines[1]).value("value").toDouble(), -9007199254740992.0);
}

// Watches two tags in a real terminal while another krelt changes one of them, since the drawing
// in place happens only when the output is a terminal.
void TagCommandsTest::watch_in_a_terminal()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty())
        QSKIP("tmux is not installed (scripts/dev.sh test installs it)");
    QVERIFY(run_krelt({"--tags", file, "write", "boiler/u16=7", "boiler/level=-4"}).exit_code == 0);
    krelt::test::TmuxTerminal terminal(QStringLiteral("krelt-tag-test"));
    // The command goes through a shell, so both paths are quoted. The sleep after it keeps the
    // terminal open once watch has ended, which leaves the summary on the screen to be read.
    QVERIFY(terminal.start(
        QStringLiteral("LANG=C.UTF-8 %1 --tags %2 --interval 300 watch boiler/u16 boiler/level; sleep 30")
            .arg(krelt::test::shell_quoted(QStringLiteral(KRELT_CLI_PATH)), krelt::test::shell_quoted(file))));
    // The names are padded to the longest, boiler/level, and two spaces. Nothing but spaces may
    // follow the 7, so no change is marked before there was one.
    QVERIFY2(terminal.wait_for("^boiler/u16    7 *$"), qPrintable(terminal.last));
    QVERIFY2(terminal.last.contains(QRegularExpression("^boiler/level  -4 % *$", QRegularExpression::MultilineOption)),
             qPrintable(terminal.last));

    // A second process writes while the watch keeps polling, so the change reaches the watch only
    // through the simulator.
    QVERIFY(run_krelt({"--tags", file, "write", "boiler/u16=8"}).exit_code == 0);
    // Redrawn in place: one header, and the value that changed with the time it changed.
    QVERIFY2(terminal.wait_for("^boiler/u16    8 +changed \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"), qPrintable(terminal.last));
    // Had each cycle been printed below the last one, the header would be on the screen more than
    // once by now.
    QCOMPARE(terminal.last.count("krelt watch: 2 tags of"), 1);
    QVERIFY2(terminal.last.contains(QRegularExpression("^boiler/level  -4 % *$", QRegularExpression::MultilineOption)),
             qPrintable(terminal.last));

    // The terminal may echo the key as ^C in front of the summary, on the same line, so the
    // pattern below allows for it. How many cycles ran depends on timing, so only the failures
    // have a fixed number.
    terminal.keys(QStringLiteral("C-c"));
    QVERIFY2(terminal.wait_for("^(\\^C)?answers: \\d+, ok: \\d+, failed: 0$"), qPrintable(terminal.last));
}

// Serves one map from the simulator and reads it with krelt: fixed start values must come back
// exactly, and the counter and the random tag must behave as the map describes them.
void TagCommandsTest::simulator_serves_the_map()
{
    // The simulator takes the map's stations and start values; krelt reads them by name.
    const QByteArray living = R"(links:
  - name: line1
    tcp: 127.0.0.1:PORT
    stations:
      - station: 7
        name: mill
        tags:
          - {name: speed, address: DRC200, type: float32, unit: rpm, sim: 1450.5}
          - {name: recipe, address: R300, type: string, length: 8, sim: "Rye-2"}
          - {name: batch, address: D10, type: bcd16, sim: 815}
          - {name: running, address: Y3, type: bool, sim: true}
          - {name: shots, address: R50, type: uint32, sim: {counter: {step: 3, period_ms: 20}}}
          - {name: noise, address: R60, type: int16, sim: {random: {min: -5, max: 5, period_ms: 20}}}
          - {name: count, address: R70, type: int64, sim: -9000000000000}
          - {name: serial, address: R80, type: uint64, word_order: high-first, sim: 18364758544493064720}
          - {name: torque, address: DRC210, type: float64, sim: 3.141592653589793}
          - {name: flow, address: R90, type: float32, byte_order: low-first, sim: 123.456}
          - {name: upper, address: R101, type: uint16, sim: 0x1234}
          - {name: lower, address: DR100, type: uint16, sim: 7}
)";
    // The map is written twice because the port is not known before the simulator runs. Its own
    // copy names port 1, which the --tcp option below overrides; the port 0 given there lets the
    // system choose a free one.
    const QString for_sim =
        krelt::test::write_test_file(dir, "living-sim.yaml", QByteArray(living).replace("PORT", "1"));
    SimProcess served;
    QVERIFY2(served.start({"--tags", for_sim, "--tcp", "127.0.0.1:0"}), served.error_text());
    const QString map = krelt::test::write_test_file(
        dir, "living.yaml", QByteArray(living).replace("PORT", QByteArray::number(served.port())));
    // A station's name in place of a tag reads all of its tags, in the order of the file, which
    // the line numbers below depend on.
    const krelt::test::ProgramRun first = run_krelt({"--tags", map, "read", "mill"});
    QVERIFY2(first.exit_code == 0, qPrintable(describe(first)));
    const QStringList lines = first.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.mid(0, 4),
             (QStringList{"mill/speed    1450.5 rpm", "mill/recipe   Rye-2", "mill/batch    815", "mill/running  1"}));
    // The counter moves in steps of 3, so the exact value depends on the time but its remainder
    // does not. The last field of the line is the number, since this tag has no unit.
    const qint64 shots = lines.value(4).section(QLatin1Char(' '), -1).toLongLong();
    QVERIFY2(shots % 3 == 0, qPrintable(first.out));
    const int noise = lines.value(5).section(QLatin1Char(' '), -1).toInt();
    QVERIFY2(noise >= -5 && noise <= 5, qPrintable(first.out));
    // The six tags after the two moving ones are fixed again. The start value of upper, given in
    // hex, is read as decimal: 0x1234 = 4660.
    QCOMPARE(lines.mid(6), (QStringList{"mill/count    -9000000000000", "mill/serial   18364758544493064720",
                                        "mill/torque   3.141592653589793", "mill/flow     123.456",
                                        "mill/upper    4660", "mill/lower    7"}));
    // 0xFEDCBA9876543210 high-first: R80 holds FEDC; DR100's start value leaves R101 as it was.
    const QString link = QStringLiteral("127.0.0.1:%1").arg(served.port());
    // A plain read shows the words behind mill/serial: four registers, with the highest word in
    // the first. The dot has to match line ends too, as R80 and R83 are on different lines.
    const krelt::test::ProgramRun words = run_krelt({"--tcp", link, "--station", "7", "read", "R80", "4"});
    QVERIFY2(words.out.contains(QRegularExpression("R00080 +0xFEDC .*R00083 +0x3210 ",
                                                   QRegularExpression::DotMatchesEverythingOption)),
             qPrintable(describe(words)));
    // The counter lives: a later read finds it further on (read until one does).
    krelt::test::ProgramRun later;
    // Each call runs krelt again and leaves the whole run in `later`, so that the failure message
    // can show the last attempt.
    const auto later_shots = [&] {
        later = run_krelt({"--tags", map, "read", "mill/shots"});
        return later.out.section(QLatin1Char(' '), -1).trimmed().toLongLong();
    };
    // The macro evaluates the call again and again until it holds or 60 seconds have passed, so
    // the test takes no fixed sleep and does not depend on how fast a krelt starts.
    QTRY_VERIFY2_WITH_TIMEOUT(later_shots() > shots, qPrintable(describe(later)), 60000);
    QVERIFY(served.stop());
}

// Both stations have a tag v at the same address, R500, with different values. If the answers of
// the two links were mixed up, the numbers would change places.
void TagCommandsTest::two_links_at_once()
{
    // Two links, each with its own driver, read in one cycle; each tag from its own station.
    SimProcess other;
    // A second simulator with another station number, so the map has to carry the right station to
    // the right link as well.
    QVERIFY2(other.start({"--stations", "4"}), other.error_text());
    const QString other_peer = QStringLiteral("127.0.0.1:%1").arg(other.port());
    QVERIFY(run_krelt({"--tcp", other_peer, "--station", "4", "write", "R500", "--type", "int16", "-44"}).exit_code
            == 0);
    QVERIFY(
        run_krelt({"--tcp", QStringLiteral("127.0.0.1:%1").arg(sim.port()), "write", "R500", "--type", "int16", "11"})
            .exit_code
        == 0);
    const QString map =
        krelt::test::write_test_file(dir, "two-links.yaml",
                                     QStringLiteral("links:\n"
                                                    "  - {name: a, tcp: 127.0.0.1:%1, stations: [{station: 1, name: "
                                                    "near, tags: [{name: v, address: R500, type: int16}]}]}\n"
                                                    "  - {name: b, tcp: %2, stations: [{station: 4, name: far, tags: "
                                                    "[{name: v, address: R500, type: int16}]}]}\n")
                                         .arg(sim.port())
                                         .arg(other_peer)
                                         .toUtf8());
    // The tags are named in the opposite order to the file, and the columns must follow the
    // command line.
    const krelt::test::ProgramRun run =
        run_krelt({"--tags", map, "read", "far/v", "near/v", "--interval", "20", "--repeat", "2", "--format", "csv"});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    const QStringList rows = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QStringLiteral("time,poll,far/v,near/v"));
    // Checked in both polls: the first cycle has to open the links, the second one finds them in
    // use.
    QVERIFY2(rows[1].endsWith(",1,-44,11") && rows[2].endsWith(",2,-44,11"), qPrintable(run.out));
    QVERIFY(other.stop());
}

void TagCommandsTest::refused_frames_are_split()
{
    // A PLC that refuses every frame (error code 4): the cycle's one mixed frame is split in halves
    // and the halves again, down to single tags, within the read; every tag is then bad.
    SimProcess refusing;
    QVERIFY2(refusing.start({"--trace", "--fault", "error:4"}), refusing.error_text());
    const QString map = krelt::test::write_test_file(
        dir, "refusing.yaml",
        QStringLiteral("links:\n  - name: l\n    tcp: 127.0.0.1:%1\n    stations:\n      - station: 1\n"
                       "        name: s\n        tags:\n"
                       "          - {name: a, address: R10, type: uint16}\n"
                       "          - {name: b, address: D500, type: uint16}\n"
                       "          - {name: c, address: X9, type: bool}\n"
                       "          - {name: d, address: F900, type: uint16}\n")
            .arg(refusing.port())
            .toUtf8());
    // The map is good, but no tag could be read, so the exit code is 1; a command line or a map
    // that krelt refuses ends with 2.
    const krelt::test::ProgramRun run = run_krelt({"--tags", map, "read"});
    QCOMPARE(run.exit_code, 1);
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A tag that could not be read still gets its line, with the reason in place of the value.
    QCOMPARE(lines.size(), 4);
    for (const QString &line : lines)
        QVERIFY2(line.contains("bad: "), qPrintable(run.out));
    // Each tag was at last asked for on its own: a single-area read of its point alone.
    const QByteArray trace = refusing.stderr_text();
    // Command 46 reads words and 44 reads bits, here with a count of 01 and the tag's address. The
    // four tags lie in four different areas, so none of them can share such a frame with another.
    for (const char *alone : {"4601R00010", "4601D00500", "4401X0009", "4601F00900"})
        QVERIFY2(trace.contains(alone), trace.constData());
    QVERIFY(refusing.stop());
}

// A one-time read takes the tags of both groups together and does not wait for the 5000 ms of the
// slow one.
void TagCommandsTest::poll_groups_share_a_read()
{
    // R100 in one poll group, a bit of it and R101 in another: a read of every tag is one cycle,
    // and one frame, R00100 x 2 (16 + 17 characters), reads the word they share once.
    SimProcess plc;
    QVERIFY2(plc.start({"--trace"}), plc.error_text());
    const QString map = krelt::test::write_test_file(
        dir, "groups.yaml",
        QStringLiteral("groups: {fast: 250, slow: 5000}\n"
                       "links:\n  - name: l\n    tcp: 127.0.0.1:%1\n    stations:\n      - station: 1\n"
                       "        name: s\n        tags:\n"
                       "          - {name: level, address: R100, type: uint16, group: fast}\n"
                       "          - {name: alarm, address: R100.3, type: bool, group: slow}\n"
                       "          - {name: count, address: R101, type: uint16, group: slow}\n")
            .arg(plc.port())
            .toUtf8());
    const krelt::test::ProgramRun run = run_krelt({"--tags", map, "read"});
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    // 46 reads words, and the count is 02: R100 and R101. The alarm is bit 3 of R100 and is taken
    // out of that word, so it adds no point.
    QVERIFY2(plc.wait_for_stderr("4602R00100"), plc.stderr_text().constData());
    // Counted after the wait, when the frame is in the trace. A frame for each group, or one of
    // its own for the bit, would name R00100 again.
    QCOMPARE(plc.stderr_text().count("R00100"), 1);
    QVERIFY(plc.stop());
}

void TagCommandsTest::bad_command_lines_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");  // FILE stands for the tag map
    QTest::addColumn<QString>("reason");

    QTest::newRow("a link with a map") << "--tags FILE --tcp 127.0.0.1:1 read" << "the tag map names the links";
    QTest::newRow("a type with a map") << "--tags FILE --type float32 read" << "--type describes a value without a tag map";
    QTest::newRow("group off plan") << "--tags FILE read --group fast" << "--group belongs to plan";
    // The plant has one poll group, fast.
    QTest::newRow("unknown group") << "--tags FILE plan --group slow" << "no poll group \"slow\"";
    QTest::newRow("verify off write") << "--tags FILE check --verify" << "--verify belongs to write";
    QTest::newRow("a polled write") << "--tags FILE write boiler/i16=1 --interval 100" << "poll a read";
    QTest::newRow("unknown tag") << "--tags FILE read boiler/nothing" << "no tag or station \"boiler/nothing\"";
    QTest::newRow("unknown command") << "--tags FILE scan" << "unknown command \"scan\" with --tags";
    QTest::newRow("two commands") << "--tags FILE read then check" << "a tag command runs alone";
    QTest::newRow("watch as json") << "--tags FILE watch --json" << "watch draws a view";
    QTest::newRow("order without a type") << "--tcp 127.0.0.1:1 read R100 --word-order high-first" << "belong to --type";
    QTest::newRow("unknown type") << "--tcp 127.0.0.1:1 read R100 --type float16" << "unknown type \"float16\"";
    // A float32 takes two registers, so 3 registers would end in the middle of the second value.
    QTest::newRow("half a value") << "--tcp 127.0.0.1:1 read R100 3 --type float32" << "the count 3 is not whole values";
    QTest::newRow("a bit of a float") << "--tcp 127.0.0.1:1 read R100.3 --type float32" << "for bool tags only";
    // A host gets only the low half of a DR point, so a float32 in it could not be read whole. The
    // same rule applies to a tag on DR in mistakes_in_the_file().
    QTest::newRow("32 bits on DR") << "--tcp 127.0.0.1:1 read DR100 --type float32" << "low 16 bits only";
    QTest::newRow("typed write out of range") << "--tcp 127.0.0.1:1 write R100 --type int16 40000" << "outside int16's range";
    QTest::newRow("scale not a number") << "--tcp 127.0.0.1:1 read R100 --type int16 --scale x" << "wants a finite number";
    QTest::newRow("typed check") << "--tcp 127.0.0.1:1 check --type int16" << "--type takes read, watch or write";
    QTest::newRow("no link for a type") << "read R100 --type int16" << "choose a link";
    // What the user typed is shown escaped where it does not print: the message cannot act on the terminal.
    QTest::newRow("a value with an escape") << "--tcp 127.0.0.1:1 write R100 --type float32 1\x1b[2J" << "\"1\\x1b[2J\" is not a number";
    // The hex escape ends at the '[', so the argument holds a real ESC byte, and as printed it
    // would be the sequence that clears a terminal. The doubled backslash in the reason stands for
    // the printable text \x1b instead.
    QTest::newRow("an order with an escape") << "--tcp 127.0.0.1:1 read R100 --type float32 --word-order high\x1b[2J" << "not \"high\\x1b[2J\"";
    // clang-format on
}

// Runs one bad line and expects exit code 2, the reason on standard error and an empty standard
// output, so that a script reading the output gets no half result.
void TagCommandsTest::bad_command_lines()
{
    QFETCH(QString, line);
    QFETCH(QString, reason);
    // replace() changes the string it is called on, hence the copy of the row. The path goes in
    // before the line is split at spaces, so the path itself must not hold one.
    const krelt::test::ProgramRun run = run_krelt(krelt::test::split_args(QString(line).replace("FILE", file)));
    QVERIFY2(run.exit_code == 2, qPrintable(describe(run)));
    QVERIFY2(run.err.contains(reason), qPrintable(describe(run)));
    QVERIFY(run.out.isEmpty());
}

void TagCommandsTest::plain_write_of_a_wide_point()
{
    // A host gives the low 16 bits of a DR point; the PLC writes both registers.
    const QString link = QStringLiteral("127.0.0.1:%1").arg(sim.port());
    // R101 must not be 0 beforehand, or the 0 found after the DR100 write would prove nothing.
    QVERIFY(run_krelt({"--tcp", link, "write", "R101", "0x1234"}).exit_code == 0);
    const krelt::test::ProgramRun wide = run_krelt({"--tcp", link, "write", "DR100", "5"});
    QVERIFY2(wide.exit_code == 0, qPrintable(describe(wide)));
    // The note is compared as the whole of standard error, and the exit code above is still 0:
    // krelt warns about the second register but does the write.
    QCOMPARE(wide.err, QStringLiteral("krelt: note: a DR point is the registers R n and n+1, and a host gives its low "
                                      "16 bits: this write sets R n+1 of each point to 0\n"));
    const krelt::test::ProgramRun upper = run_krelt({"--tcp", link, "read", "R101"});
    QVERIFY2(upper.out.contains(QRegularExpression("R00101 +0x0000 +0\n")), qPrintable(describe(upper)));
    // The same rule on an area of bits: with n = 32 the write sets Y32 to Y47 from the 16 bits
    // given and clears Y48 to Y63.
    const krelt::test::ProgramRun outputs = run_krelt({"--tcp", link, "write", "DWY32", "1"});
    QVERIFY2(outputs.err.contains("a DWY point is 32 bits, and a host gives its low 16: this write clears the upper 16 "
                                  "of each point (Y n+16 to n+31)"),
             qPrintable(describe(outputs)));
    // A write of a 16-bit register says nothing more.
    QVERIFY(run_krelt({"--tcp", link, "write", "R101", "1"}).err.isEmpty());
    // The help has to state the same side effect, with R101 as its example, so its wording and the
    // note should change together.
    QVERIFY(run_krelt({"--help"}).out.contains("DR, DD, DF, DRT, DW..: the low 16 bits; R101 (bits 16-31) set to 0"));
}

// This main makes a QCoreApplication, so the test runs without a display. The .moc include after
// it must stay below the class, because the generated code needs the full definition.
QTEST_GUILESS_MAIN(TagCommandsTest)
#include "tag_commands_test.moc"
