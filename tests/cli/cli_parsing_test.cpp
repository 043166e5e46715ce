// SPDX-License-Identifier: Apache-2.0
// krelt's command line, the request values it computes from points, and how it
// words answers: everything short of loading the plug-in.
#include "tools/cli/answer_format.h"
#include "tools/cli/command_line.h"
#include "tools/cli/command_run.h"
#include "tools/cli/poll_run.h"
#include "tools/cli/poll_summary.h"
#include "tools/cli/qt_messages.h"
#include "tools/cli/station_scan.h"
#include "tools/cli/status_words.h"
#include "tools/cli/watch_view.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace krelt::cli;

namespace {

// Splits at spaces alone and drops empty parts, so a test line may be padded freely but cannot
// hold an empty argument or one with a space in it. A tab stays inside its argument; the row "a
// tab in an option" depends on that.
QStringList words(const QString &line)
{
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Parses a line that is expected to be good. A parse error is logged and default Options come
// back, which does not fail the test by itself: the caller's own comparisons must do that. Tests
// of bad lines call parse_command_line directly to get at the error text.
Options parsed(const QString &line)
{
    QString error;
    const std::optional<Options> options = parse_command_line(words(line), &error);
    if (!options)
        qWarning("unexpected parse error: %s", qPrintable(error));
    return options.value_or(Options{});
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data is not a test of its own: it
// fills the table for the slot of the same name, which then runs once per row. A new test needs
// its slot declared here, and a table slot must keep the exact name plus _data.
class CliParsingTest : public QObject
{
    Q_OBJECT

private slots:
    void request_values_from_points_data();
    void request_values_from_points();
    void write_values_data();
    void write_values();
    void link_and_settings();
    void mixed_groups_and_chains();
    void bad_command_lines_data();
    void bad_command_lines();
    void status_in_words_data();
    void status_in_words();
    void tables_and_json();
    void answers_short_of_data();
    void poll_summary();
    void modes_data();
    void modes();
    void help_and_version_data();
    void help_and_version();
    void restore_pauses();
    void qt_warnings_as_krelt_lines_data();
    void qt_warnings_as_krelt_lines();
    void next_poll_after_a_poll_data();
    void next_poll_after_a_poll();
    void scan_report();
    void watch_marks_changes();
    void verify_differences();
    void write_file_expansion();
};

// Each row streams its values in the order the columns are added, and Qt Test checks each value's
// type against its column. A new column therefore needs a value in every row, at the same
// position.
void CliParsingTest::request_values_from_points_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("addr");
    QTest::addColumn<int>("len");
    QTest::addColumn<int>("data_bits");
    QTest::addColumn<int>("type_count");
    QTest::addColumn<QString>("last_point");

    // A register takes two bytes, so 4 registers give a len of 8, and the last point is 100 + 3 =
    // R00103, padded to five digits.
    QTest::newRow("four registers") << "read R100 4" << "R" << 100 << 8 << 16 << 4 << "R00103";
    // A bit takes a whole byte in the data, so len equals the count of 20. The last point is 3 +
    // 19 = 22, written with four digits.
    QTest::newRow("twenty bits") << "read X3 20" << "X" << 3 << 20 << 1 << 20 << "X0022";
    QTest::newRow("lower case, padded") << "read r00100" << "R" << 100 << 2 << 16 << 1 << "R00100";
    // A WX word covers 16 bits and its address is that of its first bit, so three words from 16
    // stand at 16, 32 and 48. The len still counts two bytes per word.
    QTest::newRow("words step by 16") << "read WX16 3" << "WX" << 16 << 6 << 16 << 3 << "WX0048";
    QTest::newRow("DRC four bytes each") << "read DRC200 2" << "DRC" << 200 << 8 << 32 << 2 << "DRC0201";
    // The contrast with DRC above: a DR point has 16 data bits and two bytes, so 2 points make a
    // len of 4, where 2 DRC points make 8. The DR address is also written with five digits, not
    // four.
    QTest::newRow("DR low 16 bits") << "read DR10 2" << "DR" << 10 << 4 << 16 << 2 << "DR00011";
    QTest::newRow("RT four digits") << "read RT5" << "RT" << 5 << 2 << 16 << 1 << "RT0005";
    QTest::newRow("highest R") << "read R65535" << "R" << 65535 << 2 << 16 << 1 << "R65535";
    QTest::newRow("options after the command") << "read Y7 2 --json" << "Y" << 7 << 2 << 1 << 2 << "Y0008";
    // clang-format on
}

// The rows leave out the link, so --offline is put in front to satisfy the parser without opening
// anything. The size check comes before first(), since a failed parse leaves no commands and
// first() needs a list that is not empty.
void CliParsingTest::request_values_from_points()
{
    QFETCH(QString, line);
    const Options options = parsed("--offline " + line);
    QCOMPARE(options.commands.size(), 1);
    const Command &command = options.commands.first();
    QCOMPARE(command.kind, CommandKind::Read);
    const Area &area = command.areas.first();
    QTEST(area.prefix, "prefix");
    QTEST(area.addr, "addr");
    QTEST(area.len(), "len");
    QTEST(area.data_bits(), "data_bits");
    QTEST(area.type_count(), "type_count");
    // point_text takes an index counted from 0, so the last of count points is count - 1. This
    // checks the address step and the digit padding together.
    QTEST(area.point_text(area.count - 1), "last_point");
}

// The expected bytes are wrapped in QByteArray because a bare string literal would be stored as a
// QString and not match the column's type. They are lower case, as toHex() writes them.
void CliParsingTest::write_values_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("data");  // hex
    QTest::addColumn<int>("len");
    QTest::addColumn<int>("type_count");

    // Values go out low byte first: 0x1234 becomes 34 12, and decimal 42, which is 0x002A, becomes
    // 2a 00.
    QTest::newRow("hex and decimal") << "write R100 0x1234 42" << QByteArray("34122a00") << 4 << 2;
    // Negative values are stored in two's complement: -1 is 0xFFFF, and -32768 is 0x8000, which
    // reads 00 80 with the low byte first. It is the lowest value a register takes; -32769 is
    // refused in bad_command_lines_data.
    QTest::newRow("negative 16-bit") << "write D10 -1 -32768" << QByteArray("ffff0080") << 4 << 2;
    QTest::newRow("one bit") << "write Y5 1" << QByteArray("01") << 1 << 1;
    QTest::newRow("three bits") << "write M10 1 0 1" << QByteArray("010001") << 3 << 3;
    QTest::newRow("DRC 32-bit") << "write DRC200 0x0009ABCD" << QByteArray("cdab0900") << 4 << 1;
    QTest::newRow("DRC negative") << "write DRC200 -2" << QByteArray("feffffff") << 4 << 1;
    // 4294967295 is 2^32 - 1. Together with the row of -2 it shows that a 32-bit value may be
    // typed signed or unsigned; the bytes alone do not tell which was meant.
    QTest::newRow("DRC highest") << "write DRC200 4294967295" << QByteArray("ffffffff") << 4 << 1;
    QTest::newRow("word") << "write WY32 0xA5F0" << QByteArray("f0a5") << 2 << 1;
    // clang-format on
}

void CliParsingTest::write_values()
{
    QFETCH(QString, line);
    const Options options = parsed("--offline " + line);
    QCOMPARE(options.commands.size(), 1);
    const Command &command = options.commands.first();
    QCOMPARE(command.kind, CommandKind::Write);
    QTEST(command.data.toHex(), "data");
    QTEST(command.areas.first().len(), "len");
    QTEST(command.areas.first().type_count(), "type_count");
}

// Checks that each option lands in its own field, in its own type, and that options left out get
// their defaults. Nothing is connected or opened here: the hosts and devices are just text to the
// parser.
void CliParsingTest::link_and_settings()
{
    const Options tcp = parsed("--tcp 127.0.0.1:5020 --timeout 200 --retries 2 --delay 5 --station 31 "
                               "--unit {Boiler} --units {Boiler}2,{Pump} read R0");
    QCOMPARE(tcp.link, LinkKind::Tcp);
    QCOMPARE(tcp.tcp_host, QStringLiteral("127.0.0.1"));
    QCOMPARE(tcp.tcp_port, quint16(5020));
    QCOMPARE(tcp.link_name(), QStringLiteral("127.0.0.1:5020"));
    QCOMPARE(tcp.timeout_ms, 200);
    QCOMPARE(tcp.retries, 2);
    // Retries come on top of the first try, so 2 retries make 3 attempts. Status texts count
    // attempts, not retries.
    QCOMPARE(tcp.attempts(), 3);
    QCOMPARE(tcp.delay_ms, 5);
    QCOMPARE(tcp.station, 31);
    QCOMPARE(tcp.unit, QStringLiteral("{Boiler}"));
    // The list is cut at commas, and whatever follows a closing brace stays with its unit, as in
    // {Boiler}2. The parentheses around the braces keep the macro from taking the inner comma as
    // its own.
    QCOMPARE(tcp.units, QStringList({"{Boiler}2", "{Pump}"}));

    // An option's value may follow an equals sign as well as a space. The brackets set an IPv6
    // host's own colons apart from the one before the port, and they are not kept in tcp_host.
    const Options equals = parsed("--tcp=[::1]:7 --timeout=50 read R0");
    QCOMPARE(equals.tcp_host, QStringLiteral("::1"));
    QCOMPARE(equals.tcp_port, quint16(7));
    QCOMPARE(equals.timeout_ms, 50);

    // Parity is given in capitals here and in small letters below; both must be understood.
    const Options serial = parsed("--serial /dev/ttyS1 --baud 19200 --data-bits 7 --parity EVEN --stop-bits 2 read R0");
    QCOMPARE(serial.link, LinkKind::Serial);
    QCOMPARE(serial.link_name(), QStringLiteral("/dev/ttyS1"));
    QCOMPARE(serial.serial_settings.baud, 19200);
    QCOMPARE(serial.serial_settings.data_bits, QSerialPort::Data7);
    QCOMPARE(serial.serial_settings.parity, QSerialPort::EvenParity);
    QCOMPARE(serial.serial_settings.stop_bits, QSerialPort::TwoStop);
    // The simulator's settings: space and mark parity, one and a half stop bits.
    const Options unusual = parsed("--serial /dev/ttyS1 --parity mark --stop-bits 1.5 read R0");
    QCOMPARE(unusual.serial_settings.parity, QSerialPort::MarkParity);
    QCOMPARE(unusual.serial_settings.stop_bits, QSerialPort::OneAndHalfStop);
    QCOMPARE(parsed("--serial /dev/ttyS1 --parity space read R0").serial_settings.parity, QSerialPort::SpaceParity);

    const Options defaults = parsed("--offline read R0");
    QCOMPARE(defaults.station, 1);
    QCOMPARE(defaults.timeout_ms, 1000);
    QCOMPARE(defaults.retries, 0);
    // A repeat of 0 means no count was given. Whether that is a single run or an endless poll is
    // told by mode, not by this number.
    QCOMPARE(defaults.repeat, 0);
    QVERIFY(defaults.units.isEmpty());
    QCOMPARE(defaults.format, Format::Table);
    QCOMPARE(defaults.mode, Mode::Commands);

    // --repeat makes the line a poll without any word for it among the commands. --json is short
    // for --format json, so json() must hold as well.
    const Options polls = parsed("--offline --repeat 5 --interval 20 --json read R0");
    QCOMPARE(polls.mode, Mode::Poll);
    QCOMPARE(polls.repeat, 5);
    QCOMPARE(polls.interval_ms, 20);
    QVERIFY(polls.json());
    QCOMPARE(parsed("--offline --format csv read R0").format, Format::Csv);
    QCOMPARE(parsed("--offline --format JSON read R0").format, Format::Json);

    // Neither line names a link or a command, which would otherwise be an error: asking for help
    // or the version lifts both demands.
    QVERIFY(parsed("--help").help);
    QVERIFY(parsed("--version").version);
}

// The mode column holds an int, so the enum needs no metatype declaration to travel through the
// table; modes() casts its side the same way.
void CliParsingTest::modes_data()
{
    // clang-format off
    // What runs: the command line's mode, how often a poll runs, and the scan's stations and timeout.
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<int>("interval_ms");
    QTest::addColumn<QString>("stations");
    QTest::addColumn<int>("timeout_ms");

    QTest::newRow("once") << "--offline read R0" << int(Mode::Commands) << 0 << 1000 << "" << 1000;
    // Repeat stays 0 as in the row before, but the mode is now Poll: an interval without a count
    // has no end of its own.
    QTest::newRow("interval alone polls until interrupted")
        << "--offline --interval 250 read R0" << int(Mode::Poll) << 0 << 250 << "" << 1000;
    QTest::newRow("repeat alone, every second") << "--offline --repeat 3 read R0" << int(Mode::Poll) << 3 << 1000 << ""
                                               << 1000;
    QTest::newRow("watch a read") << "--offline watch R100 4" << int(Mode::Watch) << 0 << 1000 << "" << 1000;
    QTest::newRow("watch a mixed read, a few times")
        << "--offline --repeat 2 --interval 10 watch mix R100:2 X3:1" << int(Mode::Watch) << 2 << 10 << "" << 1000;
    // Two defaults are special to a scan: the station list becomes 0-255, and the timeout drops
    // from 1000 to 20 ms, because a silent station costs the whole timeout. At 20 ms, 256 silent
    // stations take about 5 seconds; at 1000 ms they would take over 4 minutes.
    QTest::newRow("scan every station, short timeout") << "--tcp h:1 scan" << int(Mode::Scan) << 0 << 1000 << "0-255" << 20;
    // A timeout typed by the user wins over the scan's short one, and nothing is added to it.
    QTest::newRow("scan some, own timeout")
        << "--tcp h:1 --timeout 300 scan --stations 1,3,200-202" << int(Mode::Scan) << 0 << 1000 << "1,3,200-202" << 300;
    // 13 characters each way at 10 bits: 27.1 ms at 9600 baud, 2.3 ms at 115200.
    QTest::newRow("scan a 9600 line") << "--serial /dev/x scan" << int(Mode::Scan) << 0 << 1000 << "0-255" << 48;
    // The time on the line is added to the 20 ms and rounded up: 260 bits at 115200 baud take 2.26
    // ms, so 22.26 becomes 23. At 9600 baud it is 20 + 27.08, hence 48 in the row before.
    QTest::newRow("scan a 115200 line") << "--serial /dev/x --baud 115200 scan" << int(Mode::Scan) << 0 << 1000
                                        << "0-255" << 23;
    // Parity and a second stop bit lengthen each character to 12 bits: start, 8 data, parity, 2
    // stop. 26 characters are 312 bits, 32.5 ms at 9600 baud, and 52.5 rounds up to 53.
    QTest::newRow("scan a 9600 line at 8E2") << "--serial /dev/x --parity even --stop-bits 2 scan" << int(Mode::Scan)
                                             << 0 << 1000 << "0-255" << 53;
    // clang-format on
}

// The stations are compared as text, so station_list_text must write the parsed list back as it
// was typed, ranges included. For rows without a scan the list is empty and so is the text.
void CliParsingTest::modes()
{
    QFETCH(QString, line);
    QFETCH(int, mode);
    QFETCH(int, repeat);
    QFETCH(int, interval_ms);
    QFETCH(QString, stations);
    QFETCH(int, timeout_ms);

    const Options options = parsed(line);
    QCOMPARE(int(options.mode), mode);
    QCOMPARE(options.repeat, repeat);
    QCOMPARE(options.interval_ms, interval_ms);
    QCOMPARE(station_list_text(options.scan_stations), stations);
    QCOMPARE(options.timeout_ms, timeout_ms);
    // A scan and a watch also leave one command: the read they send. That holds for a scan even
    // when no address was typed.
    QCOMPARE(options.commands.size(), 1);
}

// These rows pin down when reading stops. The parser works from left to right and ends at the
// first help or version option, so what was typed before it still counts and what follows does
// not.
void CliParsingTest::help_and_version_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");

    QTest::newRow("--help") << "--help" << true << false;
    QTest::newRow("-h") << "-h" << true << false;
    QTest::newRow("--version") << "--version" << false << true;
    QTest::newRow("-V") << "-V" << false << true;
    QTest::newRow("-V after a command") << "--offline read R1 -V" << false << true;
    // Nothing after them is read: not the link, nor a problem typed later.
    QTest::newRow("--help before a problem") << "--help --frob --timeout 0" << true << false;
    // The link before -V is read and found good; "frob", which would be an unknown command, is not
    // reached.
    QTest::newRow("-V before a bad command") << "--tcp h:1 -V frob" << false << true;
    QTest::newRow("the first of the two") << "-V -h" << false << true;
    // An option's value is taken whole: a unit may be named --help.
    QTest::newRow("a value that looks like --help") << "--offline --unit --help read R1" << false << false;
    // clang-format on
}

// Calls the parser directly rather than through parsed(), so that an unexpected error fails the
// row with its reason instead of passing on default options.
void CliParsingTest::help_and_version()
{
    QFETCH(QString, line);
    QString error;
    const std::optional<Options> options = parse_command_line(words(line), &error);
    QVERIFY2(options, qPrintable(error));
    QTEST(options->help, "help");
    QTEST(options->version, "version");
    // Just the row with the value that looks like --help gets here. The unit proves that --help
    // was taken as the value of --unit, and the one command proves that parsing went on after it.
    if (!options->help && !options->version) {
        QCOMPARE(options->unit, QStringLiteral("--help"));
        QCOMPARE(options->commands.size(), 1);
    }
}

// A mixed read takes its areas as ADDRESS:COUNT, and a chain puts "then" between commands. The
// areas and the commands must keep the order typed, since the answer's bytes are matched to the
// areas by position.
void CliParsingTest::mixed_groups_and_chains()
{
    const Options mix = parsed("--offline mix R100:2 x3:5 DRC200 WX32:2");
    const Command &command = mix.commands.first();
    QCOMPARE(command.kind, CommandKind::Mix);
    QCOMPARE(command.areas.size(), 4);
    const DataElementGroup bits = command.areas.at(1).group();
    // Typed as x3:5: the prefix comes out in capitals whatever was typed.
    QCOMPARE(bits.type, QStringLiteral("X"));
    QCOMPARE(bits.addr, 3);
    QCOMPARE(bits.count, 5);
    // DRC200 was typed without a count, which means one point.
    QCOMPARE(command.areas.at(2).group().count, 1);
    // 2 registers, 5 bits, 1 DRC, 2 words
    QCOMPARE(expected_answer_bytes(command), 4 + 5 + 4 + 4);

    // The word "then" separates the commands and belongs to none of them, so the second command's
    // text is exactly "read R1".
    const Options chain = parsed("--offline write R1 5 then read R1 then mix R1:1");
    QCOMPARE(chain.commands.size(), 3);
    QCOMPARE(chain.commands.at(0).kind, CommandKind::Write);
    QCOMPARE(chain.commands.at(1).kind, CommandKind::Read);
    QCOMPARE(chain.commands.at(2).kind, CommandKind::Mix);
    QCOMPARE(chain.commands.at(1).text, QStringLiteral("read R1"));
}

// The error column holds a fragment of the message, enough to show that the right problem was
// found, so the rest of a message may be reworded without touching the rows.
void CliParsingTest::bad_command_lines_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error");

    QTest::newRow("no link") << "read R1" << "choose a link";
    QTest::newRow("two links") << "--tcp h:1 --offline read R1" << "choose one link";
    QTest::newRow("no command") << "--offline" << "no command";
    QTest::newRow("unknown command") << "--offline frob R1" << "unknown command \"frob\"";
    QTest::newRow("unknown option") << "--offline --frob read R1" << "unknown option --frob";
    QTest::newRow("option without value") << "--offline read R1 --timeout" << "--timeout wants";
    QTest::newRow("timeout zero") << "--offline --timeout 0 read R1" << "--timeout \"0\"";
    QTest::newRow("timeout not a number") << "--offline --timeout soon read R1" << "--timeout \"soon\"";
    QTest::newRow("station 256") << "--offline --station 256 read R1" << "--station \"256\"";
    // The -1 is taken as the value of --retries although it begins with a dash, so the complaint
    // is about the number and not about an unknown option -1.
    QTest::newRow("negative retries") << "--offline --retries -1 read R1" << "--retries \"-1\"";
    QTest::newRow("tcp without port") << "--tcp localhost read R1" << "--tcp \"localhost\": wants HOST:PORT";
    QTest::newRow("tcp port too big") << "--tcp h:70000 read R1" << "--tcp \"h:70000\"";
    QTest::newRow("serial setting on tcp") << "--tcp h:1 --baud 9600 read R1" << "belong to --serial";
    QTest::newRow("bad parity") << "--serial /dev/x --parity maybe read R1" << "--parity \"maybe\"";
    QTest::newRow("read without address") << "--offline read" << "read wants an address";
    QTest::newRow("read too many words") << "--offline read R1 2 3" << "read wants an address";
    QTest::newRow("count zero") << "--offline read R100 0" << "\"0\" is not a count";
    QTest::newRow("count too big") << "--offline read R100 256" << "\"256\" is not a count";
    QTest::newRow("not an address") << "--offline read 100" << "\"100\" is not an address";
    QTest::newRow("unknown prefix") << "--offline read Q100" << "unknown register prefix Q";
    // The limits are tested one step past the good side: R65535 is read in
    // request_values_from_points_data, and R65536 is refused here.
    QTest::newRow("past the highest") << "--offline read R65536" << "the highest R address is R65535";
    // The start is good, but the last point would be 9998 + 2 = 10000. The check has to cover the
    // end of the span as well as its first address.
    QTest::newRow("span past the highest") << "--offline read X9998 3" << "passes X9999";
    QTest::newRow("word not on 16") << "--offline read WX8" << "multiple of 16";
    QTest::newRow("write without values") << "--offline write R100" << "write wants an address";
    QTest::newRow("value too big") << "--offline write R100 65536" << "not a 16-bit value";
    QTest::newRow("value too small") << "--offline write R100 -32769" << "not a 16-bit value";
    QTest::newRow("bit value 2") << "--offline write Y5 2" << "not a bit value";
    QTest::newRow("empty hex") << "--offline write R100 0x" << "\"0x\" is not";
    QTest::newRow("hex then garbage") << "--offline write R100 0x12g" << "\"0x12g\" is not";
    QTest::newRow("DRC too big") << "--offline write DRC200 0x100000000" << "not a 32-bit value";
    QTest::newRow("mix of DR") << "--offline mix DR10:2" << "cannot be read in a mixed read";
    // DRC may stand in a mixed read from 200 upward, as in mixed_groups_and_chains. The message
    // gives that lowest address in its padded form.
    QTest::newRow("mix DRC below 200") << "--offline mix DRC100:1" << "DRC0200";
    QTest::newRow("mix bad count") << "--offline mix R100:x" << "\"R100:x\"";
    QTest::newRow("mix without areas") << "--offline mix" << "mix wants";
    QTest::newRow("then at the end") << "--offline read R1 then" << "\"then\" stands between";
    QTest::newRow("then at the start") << "--offline then read R1" << "\"then\" stands between";
    QTest::newRow("repeat of a chain") << "--offline --repeat 3 read R1 then read R2" << "a poll takes one command";
    QTest::newRow("csv of a chain") << "--offline --format csv read R1 then read R2" << "--format csv wants one read";
    QTest::newRow("csv of a write") << "--offline --format csv write R1 5" << "--format csv wants one read";
    QTest::newRow("bad format") << "--offline --format xml read R1" << "--format \"xml\": wants table, json or csv";
    QTest::newRow("stations without scan") << "--offline --stations 1 read R1" << "--stations belongs to scan";
    QTest::newRow("bad station list") << "--tcp h:1 scan --stations 3-1" << "--stations \"3-1\"";
    QTest::newRow("station list past 255") << "--tcp h:1 scan --stations 250-256" << "--stations \"250-256\"";
    QTest::newRow("scan with two addresses") << "--tcp h:1 scan R0 R1" << "scan wants at most";
    QTest::newRow("scan polled") << "--tcp h:1 --interval 100 scan" << "scan runs once";
    QTest::newRow("scan in a chain") << "--tcp h:1 read R0 then scan" << "scan runs alone";
    QTest::newRow("watch without an address") << "--offline watch" << "watch wants what to read";
    // What follows watch is taken as the arguments of a read unless it is a mix. "write R1 1" is
    // then three words where a read takes an address and a count, which is why the message speaks
    // of read.
    QTest::newRow("watch a write") << "--offline watch write R1 1" << "read wants an address";
    QTest::newRow("watch as json") << "--offline --json watch R1" << "watch draws a view";
    QTest::newRow("from without a write") << "--offline --from f.txt read R1" << "--from belongs to a write";
    QTest::newRow("verify without a write") << "--offline --verify read R1" << "--verify belongs to write";
    QTest::newRow("verify of a poll") << "--offline --verify --repeat 2 write R1 1" << "--verify belongs to write";
    QTest::newRow("missing register file") << "--offline --from /nonexistent/f.txt write" << "/nonexistent/f.txt: ";
    QTest::newRow("stop bits 3") << "--serial /dev/x --stop-bits 3 read R1" << "wants 1, 1.5 or 2";
    QTest::newRow("data bits 9") << "--serial /dev/x --data-bits 9 read R1" << "wants 5, 6, 7 or 8";
    // The argument echoed is R and 5000 digits, 5001 characters. It is cut, and its full length is
    // given in its place, so a pasted page does not flood the terminal.
    QTest::newRow("a pasted page") << "--offline read R" + QString(5000, '1') << "... (5001 characters)\" is not";
    QTest::newRow("a pasted option") << "--offline --" + QString(5000, 'x') << "... (5002 characters)";
    // The control character is written out as \x1b in the message. Echoed raw, this sequence would
    // clear the user's screen instead of showing what was typed.
    QTest::newRow("an escape sequence") << "--offline read R1\x1b[2J" << "\"R1\\x1b[2J\" is not";
    // The tab appears as \x09, followed by the 0 that was typed after it, hence \x090. The
    // argument stays whole because words() does not split at tabs.
    QTest::newRow("a tab in an option") << "--offline --timeout 1\t0 read R1" << "--timeout \"1\\x090\": wants";
    // Options as QCommandLineParser reads them, each problem named for what it is.
    QTest::newRow("unknown option last") << "--offline read R1 --frob" << "unknown option --frob";
    // The name is reported without =1, so the message points at the option and not at its value.
    QTest::newRow("unknown option with a value") << "--offline --frob=1 read R1" << "unknown option --frob";
    QTest::newRow("unknown short option") << "--offline read R1 -x" << "unknown option -x";
    QTest::newRow("two short options in one") << "--offline -hV" << "unknown option -hV";
    QTest::newRow("a long name with one dash") << "--offline -help" << "unknown option -help";
    QTest::newRow("a short name with two dashes") << "--offline --V" << "unknown option --V";
    QTest::newRow("a bare double dash") << "--offline -- read R1" << "unknown option --";
    QTest::newRow("a value to a flag") << "--offline --json=1 read R1" << "--json takes no value";
    QTest::newRow("a value to --help") << "--help=1" << "--help takes no value";
    // The first problem typed is the one told; --help after it does not hide it.
    QTest::newRow("bad value before unknown option") << "--offline --timeout 0 --frob read R1" << "--timeout \"0\"";
    // The row before with its two problems swapped. The answer changes with the order typed, so
    // values must be checked as they are met and not in a later pass.
    QTest::newRow("unknown option before bad value") << "--offline --frob --timeout 0 read R1" << "unknown option --frob";
    QTest::newRow("unknown option before --help") << "--frob --help" << "unknown option --frob";
    QTest::newRow("bad value before --help") << "--timeout 0 -h" << "--timeout \"0\"";
    QTest::newRow("then before --help") << "--offline then --help" << "\"then\" stands between";
    QTest::newRow("missing value after a word") << "--offline read R1 --station" << "--station wants a station number";
    // clang-format on
}

// Besides the wording, each message has to be fit for one line of a terminal: no line break, and
// under 300 characters even when the argument had 5000.
void CliParsingTest::bad_command_lines()
{
    QFETCH(QString, line);
    QFETCH(QString, error);
    QString reason;
    const std::optional<Options> options = parse_command_line(words(line), &reason);
    QVERIFY(!options);
    QVERIFY2(reason.contains(error), qPrintable(reason));
    QVERIFY2(!reason.contains(QLatin1Char('\n')), "the reason is one line");
    QVERIFY2(reason.size() < 300, "an argument echoed is cut");
}

// Rows give the raw status with the timeout and attempts that the text may quote. Where the
// timeout plays no part it is 0.
void CliParsingTest::status_in_words_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("timeout_ms");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("hex");

    QTest::newRow("timeout") << 0x400A0002 << 200 << 1 << "no complete reply within 200 ms" << "0x400A0002";
    QTest::newRow("timeout, retried") << 0x400A0002 << 100 << 3
                                      << "no complete reply within 100 ms in each of 3 attempts" << "0x400A0002";
    QTest::newRow("refused single area") << 0x20010004 << 0 << 1 << "the PLC refused the request" << "0x20010004";
    // In a mixed read's refusal the low digits carry the PLC's own error code: 0x200A0004 gives 4
    // and 0x200A000E gives E, in hex. 0xFF in the last row of the three is not a known code and
    // must still get words.
    QTest::newRow("mixed error code 4") << 0x200A0004 << 0 << 1 << "the PLC refused the request with error code 4"
                                        << "0x200A0004";
    QTest::newRow("mixed error code E") << 0x200A000E << 0 << 1 << "with error code E" << "0x200A000E";
    QTest::newRow("mixed unknown code") << 0x200A00FF << 0 << 1 << "unknown error code" << "0x200A00FF";
    QTest::newRow("unit not listed") << 0x2002 << 0 << 1 << "unit list" << "0x2002";
    QTest::newRow("offline refused") << 0x20010006 << 0 << 1 << "offline register memory" << "0x20010006";
    QTest::newRow("mixed sum check") << 0x20010005 << 0 << 1 << "sum check" << "0x20010005";
    QTest::newRow("link busy") << int(0x400CFFFF) << 0 << 1 << "busy" << "0x400CFFFF";
    // clang-format on
}

// The words column is a fragment that may stand anywhere in the text. The local named words hides
// the helper function of that name inside this test.
void CliParsingTest::status_in_words()
{
    QFETCH(int, status);
    QFETCH(int, timeout_ms);
    QFETCH(int, attempts);
    QFETCH(QString, words);
    const QString text = status_words(status, timeout_ms, attempts);
    QVERIFY2(text.startsWith(words) || text.contains(words), qPrintable(text));
    // The hex form has at least four digits and no padding beyond them: 0x2002 stays as it is, and
    // 0 is written 0x0000 in the CSV rows below.
    QTEST(status_hex(status), "hex");
}

// One mixed answer goes through each of the output forms, table, JSON, poll line and CSV, so they
// can be compared on the same values. The three areas cover a register, a bit and a 32-bit point.
void CliParsingTest::tables_and_json()
{
    const Options options = parsed("--offline mix R100:2 X3:3 DRC200:1");
    const Command &mix = options.commands.first();
    Answer answer;
    // The bytes follow the areas in order without gaps: R100 and R101 take 4, the three bits 3,
    // DRC200 4. That is the 11 bytes the command expects, so answer_problem finds nothing wrong.
    answer.data = QByteArray::fromHex("34122a00"
                                      "010001"
                                      "cdab0900");
    QVERIFY(answer_problem(mix, answer, options).isEmpty());

    const QString table = answer_table(mix, answer);
    // Registers show hex and decimal side by side, bits a single figure. The patterns allow any
    // number of spaces, so column widths may change without breaking the test.
    QVERIFY2(table.contains(QRegularExpression("R00100 +0x1234 +4660\n")), qPrintable(table));
    QVERIFY2(table.contains(QRegularExpression("R00101 +0x002A +42\n")), qPrintable(table));
    QVERIFY2(table.contains(QRegularExpression("X0004 +0\n")), qPrintable(table));
    QVERIFY2(table.contains(QRegularExpression("X0005 +1\n")), qPrintable(table));
    QVERIFY2(table.contains(QRegularExpression("DRC0200 +0x0009ABCD +633805\n")), qPrintable(table));

    const QJsonObject json = answer_json(mix, answer, options);
    QCOMPARE(json.value("status").toInt(), 0);
    QCOMPARE(json.value("ok").toBool(), true);
    // A mixed read nests its points under one group per area, in the order of the areas. Addresses
    // are full point names, so X3:3 ends with X0005 at index 2.
    const QJsonArray groups = json.value("groups").toArray();
    QCOMPARE(groups.size(), 3);
    const QJsonArray bits = groups.at(1).toObject().value("points").toArray();
    QCOMPARE(bits.size(), 3);
    QCOMPARE(bits.at(2).toObject().value("address").toString(), QStringLiteral("X0005"));
    QCOMPARE(bits.at(2).toObject().value("value").toInt(), 1);
    QCOMPARE(groups.at(2).toObject().value("points").toArray().at(0).toObject().value("value").toInt(), 0x0009ABCD);

    const QDateTime time(QDate(2026, 12, 30), QTime(14, 5, 9, 123));
    const QString poll = poll_line(time, 7, mix, answer, options);
    QVERIFY2(poll.startsWith("2026-12-30T14:05:09.123     7  ok "), qPrintable(poll));
    QVERIFY2(poll.endsWith("R00100=0x1234 R00101=0x002A X0003=1 X0004=0 X0005=1 DRC0200=0x0009ABCD"), qPrintable(poll));

    // CSV: a column per point, values in decimal; a failed answer leaves them empty.
    QCOMPARE(csv_header(mix), QStringLiteral("time,poll,result,status,latency_ms,R00100,R00101,X0003,X0004,X0005,"
                                             "DRC0200,message\n"));
    // Set here because the CSV row prints the latency with three decimals, so 1.25 must come out
    // as 1.250.
    answer.latency_ms = 1.25;
    QCOMPARE(csv_row(time, 7, mix, answer, options),
             QStringLiteral("2026-12-30T14:05:09.123,7,ok,0x0000,1.250,4660,42,1,0,1,633805,\n"));
    Answer refused;
    // The six point columns stay in a failed row as six empty fields, so the message keeps its
    // column. That makes seven commas after the latency. The message has commas of its own and is
    // therefore quoted.
    refused.status = 0x20010004;
    QCOMPARE(
        csv_row(time, 8, mix, refused, options),
        QStringLiteral("2026-12-30T14:05:09.123,8,failed,0x20010004,0.000,,,,,,,\"the PLC refused the request, or its "
                       "reply failed the checks (station, command, error code, sum check)\"\n"));
    // A quote inside a field is doubled and the whole field is quoted, the usual CSV rule.
    QCOMPARE(csv_field(QStringLiteral("say \"hi\"")), QStringLiteral("\"say \"\"hi\"\"\""));
    Answer unsent;
    // Nothing was sent, so the status is still 0, the value that otherwise means success.
    // link_problem has to be looked at first: the row says failed, and the latency is empty in the
    // CSV and a dash in the poll line rather than a false 0.
    unsent.link_problem = QStringLiteral("the link is down: not connected");
    QVERIFY(csv_row(time, 9, mix, unsent, options).contains(",failed,0x0000,,,"));
    QVERIFY(poll_line(time, 9, mix, unsent, options).contains(" failed        - ms  the link is down: not connected"));

    const Options write_options = parsed("--offline write Y5 1");
    // A write has no values to show, so a good answer becomes one sentence. A default Answer
    // counts as good: status 0 and no link problem.
    QCOMPARE(answer_table(write_options.commands.first(), Answer{}), QStringLiteral("wrote 1 bit to Y0005\n"));
}

// A status of 0 is not enough for a good read: answer_problem also compares the number of data
// bytes with what the command expects. These cases show the words chosen for each kind of failure.
void CliParsingTest::answers_short_of_data()
{
    // clang-format off
    const Options offline = parsed("--offline mix R100:2");
    Answer empty;
    // Empty data on the offline link gets an explanation of its own, since a count of missing
    // bytes would not tell the user that the offline memory is the cause.
    QVERIFY(answer_problem(offline.commands.first(), empty, offline).contains("serves no mixed reads"));

    const Options tcp = parsed("--tcp h:1 --timeout 250 read R100 2");
    Answer short_answer;
    short_answer.data = QByteArray(3, '\0');
    // Two registers need 4 bytes. With 3, the whole answer is refused; the one complete register
    // in it is not shown.
    QVERIFY(answer_problem(tcp.commands.first(), short_answer, tcp).contains("3 data bytes, 4 expected"));

    Answer timeout;
    timeout.status = 0x400A0002;
    const QString problem = answer_problem(tcp.commands.first(), timeout, tcp);
    // The 250 ms come from the options, not from the answer. With no retries there was one
    // attempt, so the text leaves attempts out.
    QCOMPARE(problem_with_status(problem, timeout.status),
             QStringLiteral("no complete reply within 250 ms (status 0x400A0002)"));
    const QJsonObject json = answer_json(tcp.commands.first(), timeout, tcp);
    QCOMPARE(json.value("ok").toBool(), false);
    QCOMPARE(json.value("status_hex").toString(), QStringLiteral("0x400A0002"));
    // The key is missing altogether rather than an empty list, so a reader of the JSON cannot take
    // a failure for a read of no points.
    QVERIFY(!json.contains("points"));
    // clang-format on
}

// Feeds a fixed series of polls and checks the counts, the grouping of failures and the latency
// figures. Failed polls that were sent count in the latencies too: the maximum of 202 ms comes
// from a timeout.
void CliParsingTest::poll_summary()
{
    PollSummary summary;
    summary.add(0, QString(), 3.0);
    summary.add(0x400A0002, "no complete reply within 200 ms", 201.0);
    summary.add(0, QString(), 1.0);
    summary.add(0x400A0002, "no complete reply within 200 ms", 202.0);
    summary.add(0x20010004, "the PLC refused the request", 2.0);
    QCOMPARE(summary.answers(), 5);
    QCOMPARE(summary.failures(), 3);
    QCOMPARE(summary.minimum_ms(), 1.0);
    // The latencies were added out of order; sorted they are 1 2 3 201 202, so the middle one is
    // 3. With an even count the mean of the middle two is taken, as below.
    QCOMPARE(summary.median_ms(), 3.0);
    QCOMPARE(summary.maximum_ms(), 202.0);
    summary.add(0, QString(), 4.0);
    QCOMPARE(summary.median_ms(), 3.5);  // the two middle ones of 1 2 3 4 201 202

    const QString text = summary.text();
    QVERIFY2(text.contains("answers: 6, ok: 3, failed: 3"), qPrintable(text));
    // Equal failures are gathered under one line with their count. The status is added in brackets
    // from the number passed in; the text given to add() does not hold it.
    QVERIFY2(text.contains("2 x no complete reply within 200 ms (status 0x400A0002)"), qPrintable(text));
    QVERIFY2(text.contains("1 x the PLC refused the request (status 0x20010004)"), qPrintable(text));
    QVERIFY2(text.contains("latency: min 1.0 ms, median 3.5 ms, p99 202.0 ms, max 202.0 ms"), qPrintable(text));

    const QJsonObject json = summary.json();
    QCOMPARE(json.value("failures").toArray().size(), 2);
    QCOMPARE(json.value("latency_ms").toObject().value("median").toDouble(), 3.5);

    // A poll that sent nothing is a failure with no latency.
    summary.add_unsent("the link is down: not connected");
    // The poll raises both counts but leaves the latencies alone. Had it been stored with 0 ms,
    // the minimum would now be 0 instead of 1.
    QCOMPARE(summary.answers(), 7);
    QCOMPARE(summary.failures(), 4);
    QCOMPARE(summary.minimum_ms(), 1.0);
    QVERIFY(summary.text().contains("1 x the link is down: not connected\n"));
}

// The pause before another try at the link: none at first, then 250 ms, doubled with each failure
// up to 8000. The sixth is 250 * 2^5 = 8000, and the seventh would be 16000 and is held. The 1000
// shows that a long outage does not overflow the doubling.
void CliParsingTest::restore_pauses()
{
    const QList<int> pauses{restore_pause_ms(0), restore_pause_ms(1), restore_pause_ms(2),   restore_pause_ms(3),
                            restore_pause_ms(6), restore_pause_ms(7), restore_pause_ms(1000)};
    // The extra parentheses are needed: without them the preprocessor would split the macro's
    // arguments at the commas inside the braces.
    QCOMPARE(pauses, (QList<int>{0, 250, 500, 1000, 8000, 8000, 8000}));
}

// An empty line means the warning is dropped. Other warnings keep their full text behind a prefix
// and end with a line break, so the result can be written out as it is.
void CliParsingTest::qt_warnings_as_krelt_lines_data()
{
    // clang-format off
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("line");
    // A link used after it closed: krelt says so in its own words, these go.
    QTest::newRow("wait on a closed socket") << "QAbstractSocket::waitForBytesWritten() is not allowed in UnconnectedState"
                                             << "";
    QTest::newRow("write to a closed socket") << "QIODevice::write (QTcpSocket): device not open" << "";
    QTest::newRow("anything else") << "QSocketNotifier: Invalid socket 7 and type 'Read', disabling..."
                                   << "krelt: Qt: QSocketNotifier: Invalid socket 7 and type 'Read', disabling...\n";
    // clang-format on
}

void CliParsingTest::qt_warnings_as_krelt_lines()
{
    QFETCH(QString, warning);
    QFETCH(QString, line);
    QCOMPARE(krelt::cli::qt_warning_line(warning), line);
}

// Slot n is due at n * interval_ms from the start, so delays do not add up from poll to poll.
// slot_done is the slot just polled. The 64-bit values need their casts because a plain int would
// not match the column's type.
void CliParsingTest::next_poll_after_a_poll_data()
{
    // clang-format off
    QTest::addColumn<int>("interval_ms");
    QTest::addColumn<qint64>("slot_done");
    QTest::addColumn<qint64>("elapsed_ms");
    QTest::addColumn<qint64>("slot");
    QTest::addColumn<qint64>("missed");
    QTest::addColumn<qint64>("wait_ms");

    QTest::newRow("in time") << 100 << qint64(0) << qint64(20) << qint64(1) << qint64(0) << qint64(80);
    QTest::newRow("due now") << 100 << qint64(0) << qint64(100) << qint64(1) << qint64(0) << qint64(0);
    // At 149 ms slot 1 is the nearest one, so it is still polled, late and at once, and nothing
    // counts as missed.
    QTest::newRow("late by under half") << 100 << qint64(0) << qint64(149) << qint64(1) << qint64(0) << qint64(0);
    // At 151 ms slot 2 is nearer. Slot 1 is given up and counted, and the wait runs to 200 ms,
    // which is 49 more. This keeps two polls from following each other almost without a gap.
    QTest::newRow("late by over half") << 100 << qint64(0) << qint64(151) << qint64(2) << qint64(1) << qint64(49);
    // After slot 3, 1234 ms is nearest to slot 12. Slots 4 to 11 are skipped, 12 - 3 - 1 = 8, and
    // since 1200 ms has passed there is no wait. The lost polls are not made up in a burst.
    QTest::newRow("a stall") << 100 << qint64(3) << qint64(1234) << qint64(12) << qint64(8) << qint64(0);
    QTest::newRow("a long stall") << 50 << qint64(9) << qint64(10000) << qint64(200) << qint64(190) << qint64(0);
    // An interval of 0 means back to back: the next slot is one further and nothing can be missed.
    // It needs a path of its own, as the nearest slot cannot be found by dividing by 0.
    QTest::newRow("no interval") << 0 << qint64(5) << qint64(999) << qint64(6) << qint64(0) << qint64(0);
    // The nearest slot at 0 ms is slot 0, which is already done. The next one must lie past
    // slot_done, or the same slot would be polled twice.
    QTest::newRow("the first poll done") << 1000 << qint64(0) << qint64(0) << qint64(1) << qint64(0) << qint64(1000);
    // clang-format on
}

void CliParsingTest::next_poll_after_a_poll()
{
    QFETCH(int, interval_ms);
    QFETCH(qint64, slot_done);
    QFETCH(qint64, elapsed_ms);
    QFETCH(qint64, slot);
    QFETCH(qint64, missed);
    QFETCH(qint64, wait_ms);
    const krelt::cli::NextPoll next = krelt::cli::next_poll_after(elapsed_ms, interval_ms, slot_done);
    QCOMPARE(next.slot, slot);
    QCOMPARE(next.missed, missed);
    QCOMPARE(next.wait_ms, wait_ms);
}

// Covers the pieces of a scan in turn: the short form of a station list, the sorting of replies
// into kinds, and the report as table, CSV and JSON.
void CliParsingTest::scan_report()
{
    // Neighbours are joined into a range, even when there are just two of them, as 9-10 shows. A
    // station on its own stays a single number.
    QCOMPARE(station_list_text({0, 1, 2, 3, 7, 9, 10}), QStringLiteral("0-3,7,9-10"));
    QCOMPARE(station_list_text({}), QString());
    QCOMPARE(classify_station_reply(0, QString()), StationReply::Data);
    // A refusal still proves that a station is there, so it must not be mixed up with silence. The
    // report below counts station 3 as answering for this reason.
    QCOMPARE(classify_station_reply(0x20010004, "refused"), StationReply::Refused);
    QCOMPARE(classify_station_reply(0x400A0002, "no reply"), StationReply::None);
    // The status is 0, but the problem text is not empty, so the reply is not Data. Both arguments
    // have to be looked at.
    QCOMPARE(classify_station_reply(0, "the answer holds 0 data bytes, 2 expected"), StationReply::Failed);
    // A busy link says nothing about the station. It is therefore Failed and not None, which is
    // kept for a timeout.
    QCOMPARE(classify_station_reply(0x400CFFFF, "busy"), StationReply::Failed);

    ScanReport report;
    report.read_text = "R00000";
    report.timeout_ms = 20;
    report.seconds = 10.44;
    report.scanned = {0, 1, 2, 3};
    // The fields are station, kind of reply, status, latency in ms and message. Stations 0 and 2
    // were scanned but gave no reply, so they are in scanned and not in this list.
    report.answering << StationResult{1, StationReply::Data, 0, 0.2, QString()}
                     << StationResult{3, StationReply::Refused, 0x20010004, 1.5, "refused"};
    // The whole text is compared, so widths and rounding count: 10.44 seconds appear as 10.4. The
    // last line takes its 2 and 4 from the sizes of the two lists.
    QCOMPARE(scan_table(report),
             QStringLiteral("station  reply       time\n"
                            "      1  ok           0.2 ms\n"
                            "      3  refused      1.5 ms  refused (status 0x20010004)\n"
                            "2 of 4 stations answered a read of R00000 (stations 0-3, timeout 20 ms) "
                            "in 10.4 s\n"));
    QCOMPARE(scan_csv(report), QStringLiteral("station,reply,status,latency_ms,message\n"
                                              "1,ok,0x0000,0.200,\n"
                                              "3,refused,0x20010004,1.500,refused\n"));
    // The JSON gives the number of stations scanned beside the results, so the silent ones can be
    // counted without being listed.
    const QJsonObject json = scan_json(report);
    QCOMPARE(json.value("answering").toArray().size(), 2);
    QCOMPARE(json.value("scanned_count").toInt(), 4);
}

// Plays five polls into one WatchState and checks the view after each. The order matters: each
// step's marks depend on the last good values that the steps before it left in the state.
void CliParsingTest::watch_marks_changes()
{
    const Options options = parsed("--tcp 10.0.0.9:5020 --interval 500 watch mix R100:2 X3:1");
    const Command &command = options.commands.first();
    WatchState state;
    // Before any poll the state holds no values, so the view says so instead of showing zeros.
    // QStringList::contains wants a whole line to match, not a part of one.
    QVERIFY(watch_lines(options, command, state, false).contains("waiting for the first answer"));

    // Does what a watch does for each poll: judge the answer, take it into the state, then draw
    // the view from the state. The number also serves as the seconds of the start time, so a
    // change in poll 2 must show 09:00:02.
    auto poll = [&](int number, const QByteArray &hex, int status = 0) {
        PollRecord record;
        record.number = number;
        record.started = QDateTime(QDate(2026, 12, 30), QTime(9, 0, number));
        record.answer.status = status;
        record.answer.data = QByteArray::fromHex(hex);
        record.answer.latency_ms = 0.5;
        record.problem = answer_problem(command, record.answer, options);
        take_watch_poll(command, record, &state);
        return watch_lines(options, command, state, false);
    };
    QStringList lines = poll(1, "0100"
                                "0200"
                                "00");
    // The head line is made from the options: the command as typed, the link, the default station
    // 1 and the interval.
    QCOMPARE(lines.first(), QStringLiteral("krelt watch mix R100:2 X3:1    10.0.0.9:5020 station 1, every 500 ms"));
    QVERIFY(lines.contains("R00101    0x0002               2"));
    // There is nothing to compare the first values with, so none may be marked, not even those
    // that differ from 0.
    QVERIFY2(!lines.join('\n').contains('*'), "nothing changed at the first answer");

    lines = poll(2, "0100"
                    "2a00"
                    "01");
    // R100 kept its value and has neither mark nor time. R101 went from 2 to 42 and X3 from 0 to
    // 1, so both get the star and the time of this poll.
    QVERIFY2(lines.contains("R00100    0x0001               1"), qPrintable(lines.join('\n')));
    QVERIFY2(lines.contains("R00101    0x002A              42 * 09:00:02.000"), qPrintable(lines.join('\n')));
    QVERIFY2(lines.contains("X0003               1            * 09:00:02.000"), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("answers 2, ok 2, failed 0"));

    // A failed poll keeps the last values, says whose they are, and marks nothing new.
    lines = poll(3, "", 0x400A0002);
    // The second line tells how the latest poll went. The 1000 ms is the default timeout, since a
    // watch does not shorten it as a scan does.
    QVERIFY2(lines.at(1).endsWith("poll 3: failed: no complete reply within 1000 ms (status 0x400A0002)"),
             qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("values of poll 2:"));
    QVERIFY(lines.contains("answers 3, ok 2, failed 1"));

    // The next good answer with the same values: no mark, the time of the change stays.
    lines = poll(4, "0100"
                    "2a00"
                    "01");
    // The star is gone but the time is still that of poll 2. The values are compared with the last
    // good poll, so the failure in between does not count as a change.
    QVERIFY2(lines.contains("R00101    0x002A              42   09:00:02.000"), qPrintable(lines.join('\n')));
    // With the last argument true the view may use escape sequences, and \x1b[7m is reverse video.
    // It must be absent here, as no value changed in this poll.
    QVERIFY(watch_lines(options, command, state, true).join('\n').contains("\x1b[7m") == false);
    lines = poll(5, "0100"
                    "2b00"
                    "01");
    // 0x2A became 0x2B, so the line of R00101 starts in reverse video. Finding the name right
    // after the sequence shows that this row is the one highlighted.
    QVERIFY(watch_lines(options, command, state, true).join('\n').contains("\x1b[7mR00101"));
}

// write_differences compares the bytes written with the bytes read back, point by point, and names
// each point that differs. An empty list means that the write took.
void CliParsingTest::verify_differences()
{
    const Options options = parsed("--offline write R100 7 -1 0x1234");
    const Command &write = options.commands.first();
    QVERIFY(write_differences(write, QByteArray::fromHex("0700ffff3412"), 1).isEmpty());
    // R101 was read back as written and is left out, so an entry's place in the list is not its
    // place in the write. The station is used for the wording alone: the same data with another
    // number gives the same differences.
    QCOMPARE(write_differences(write, QByteArray::fromHex("0500ffff3512"), 4),
             (QStringList{"R00100 on station 4: wrote 0x0007, read back 0x0005",
                          "R00102 on station 4: wrote 0x1234, read back 0x1235"}));
    const Options bits = parsed("--offline write Y5 1 0");
    // A bit is shown as 0 or 1 without the hex form used for registers.
    QCOMPARE(write_differences(bits.commands.first(), QByteArray::fromHex("0101"), 1),
             (QStringList{"Y0006 on station 1: wrote 0, read back 1"}));
}

// A file given with --from is turned into one write per line, put in the chain where the write
// stood. Two lines and the read after "then" make three commands. The path passes through words(),
// so it must not contain a space.
void CliParsingTest::write_file_expansion()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("values.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A line holds the station, the address and the values; what follows # is a comment.
    file.write("2 R100 1 2   # two registers\n1 X3 1\n");
    // Must come before the parser reads the file by its name, since written data may still sit in
    // the buffer until then.
    file.close();
    const Options options = parsed("--tcp h:1 --station 9 --verify write --from " + file.fileName() + " then read R0");
    QCOMPARE(options.commands.size(), 3);
    QCOMPARE(options.commands.at(0).kind, CommandKind::Write);
    // The station of a file line goes before the --station 9 of the command line. station_of makes
    // that choice, so a command's station should be asked of it and not read from options.station.
    QCOMPARE(options.station_of(options.commands.at(0)), 2);
    QCOMPARE(options.commands.at(0).data, QByteArray::fromHex("01000200"));
    // The text ends with the station, the file and its line, so a message about one of many writes
    // can be traced to where it was typed.
    QCOMPARE(options.commands.at(0).text, "write R100 1 2 (station 2, " + file.fileName() + ":1)");
    QCOMPARE(options.station_of(options.commands.at(1)), 1);
    QCOMPARE(options.commands.at(1).areas.first().kind, PointKind::Bit);
    QCOMPARE(options.station_of(options.commands.at(2)), 9);  // the command line's own station
    // --verify is accepted here although the chain also has a read: one write in it is enough.
    QVERIFY(options.verify);
}

// Starts a QCoreApplication without a GUI, so the tests run on a machine with no display. The moc
// output is included after it because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(CliParsingTest)
#include "cli_parsing_test.moc"
