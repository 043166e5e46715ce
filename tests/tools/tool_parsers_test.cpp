// SPDX-License-Identifier: Apache-2.0
// The texts krelt-sim and krelt take from their users, read by the parsers both share.
#include "serial/serial_settings.h"
#include "tests/support_common/pty_pair.h"
#include "tools/common/option_help.h"
#include "tools/common/option_reader.h"
#include "tools/common/register_file.h"
#include "tools/common/serial_line.h"
#include "tools/common/station_list.h"

#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

#include <termios.h>

using namespace krelt;
using namespace krelt::tools;

using Values = QList<quint32>;
using Stations = QList<int>;
// Test columns travel as QVariant, so addColumn and QFETCH need a metatype for their column type.
// The optional is declared as well because station_list keeps accepted lists and refusals in one
// column.
Q_DECLARE_METATYPE(Values)
Q_DECLARE_METATYPE(std::optional<Stations>)

class ToolParsersTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests, but a slot ending in _data only fills the table for
    // the slot of the same name without that suffix. That test then runs once per row, so the two
    // must be renamed together.
    void register_line_data();
    void register_line();
    void bad_register_line_data();
    void bad_register_line();
    void register_file_numbers_lines();
    void register_file_errors();
    void station_list_data();
    void station_list();
    void line_settings_data();
    void line_settings();
    void setting_names_round_trip();
    void choices_all_parse();
    void arguments_in_order_data();
    void arguments_in_order();
    void help_rows_in_one_column();
    void serial_settings_on_a_pty_data();
    void serial_settings_on_a_pty();
};

// Lines the parser must accept. Where has_entry is false the parse still succeeds but yields no
// entry; the remaining columns hold fillers there, because a QTest row must give a value for each
// column.
void ToolParsersTest::register_line_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("has_entry");
    QTest::addColumn<int>("station");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("addr");
    QTest::addColumn<Values>("values");
    QTest::addColumn<QStringList>("texts");

    // The values after one address stay together in one entry, once as numbers and once as the
    // text that was typed.
    QTest::newRow("two hex words") << "1 R100 0x1234 0xABCD" << true << 1 << "R" << 100 << Values{0x1234, 0xABCD}
                                   << QStringList{"0x1234", "0xABCD"};
    // A negative value is stored as its 32-bit two's complement, so -1 is expected as 0xFFFFFFFF,
    // while the text column still tells it from a typed 4294967295.
    QTest::newRow("negative decimal, comment") << "  2\tD10 -1   # minus one" << true << 2 << "D" << 10
                                               << Values{0xFFFFFFFF} << QStringList{"-1"};
    // Both ends of the accepted range: 4294967295 is 2^32 - 1, and -2147483648 is -2^31, stored as
    // 0x80000000. Leading zeros vanish from the address (00200 is 200) but stay in the value's
    // text.
    QTest::newRow("zero padding, 32-bit limits") << "255 DRC00200 0x0009abcd 4294967295 -2147483648" << true << 255
                                                 << "DRC" << 200 << Values{0x0009ABCD, 0xFFFFFFFF, 0x80000000}
                                                 << QStringList{"0x0009abcd", "4294967295", "-2147483648"};
    // Station 0 is a real station, so this row must produce an entry although its number equals
    // the filler of the blank rows.
    QTest::newRow("bits, station 0") << "0 X3 1 0 1" << true << 0 << "X" << 3 << Values{1, 0, 1}
                                     << QStringList{"1", "0", "1"};
    QTest::newRow("0X upper case") << "1 WX0016 0XFF" << true << 1 << "WX" << 16 << Values{0xFF} << QStringList{"0XFF"};
    // The # starts a comment without a blank before it: 7#8 is the value 7, not a bad value.
    QTest::newRow("comment right after a value") << "3 DR20 7#8" << true << 3 << "DR" << 20 << Values{7}
                                                 << QStringList{"7"};
    // Whether a memory holds the point is for the program applying the entry.
    QTest::newRow("address beyond any area") << "1 R999999 0" << true << 1 << "R" << 999999 << Values{0}
                                             << QStringList{"0"};
    QTest::newRow("empty") << "" << false << 0 << QString() << 0 << Values{} << QStringList{};
    QTest::newRow("blanks") << " \t  " << false << 0 << QString() << 0 << Values{} << QStringList{};
    QTest::newRow("comment only") << "# STATION ADDRESS VALUE" << false << 0 << QString() << 0 << Values{}
                                  << QStringList{};
    // Blanks may precede the #, and what follows it is dropped even when it would be a valid
    // entry.
    QTest::newRow("entry commented out") << "  # 1 R100 5" << false << 0 << QString() << 0 << Values{}
                                         << QStringList{};
    // clang-format on
}

void ToolParsersTest::register_line()
{
    QFETCH(QString, line);
    QFETCH(bool, has_entry);

    std::optional<RegisterEntry> entry = RegisterEntry{};  // a stale entry must not survive a blank line
    QString error;
    QVERIFY2(parse_register_line(line, &entry, &error), qPrintable(error));
    // This has to come before the entry is dereferenced. If a row expects an entry and none was
    // parsed, QCOMPARE leaves the function here.
    QCOMPARE(entry.has_value(), has_entry);
    if (!has_entry)
        return;
    QFETCH(int, station);
    QFETCH(QString, prefix);
    QFETCH(int, addr);
    QFETCH(Values, values);
    QFETCH(QStringList, texts);
    // A line parsed on its own has line number 0; read_register_file fills in the real number,
    // counted from 1.
    QCOMPARE(entry->line, 0);
    QCOMPARE(entry->station, station);
    QCOMPARE(entry->prefix, prefix);
    // QVERIFY returns on a null type, which keeps the next line from dereferencing it.
    QVERIFY(entry->type);
    QCOMPARE(QString::fromLatin1(entry->type->prefix), prefix);
    QCOMPARE(entry->addr, addr);
    QCOMPARE(entry->values, values);
    QCOMPARE(entry->value_texts, texts);
}

// Lines the parser must refuse, each with the complete message. The message quotes just the field
// at fault, as typed, so a change of wording in the parser has to be made here too.
void ToolParsersTest::bad_register_line_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reason");

    const QString expected = QStringLiteral("expected STATION ADDRESS VALUE...");
    QTest::newRow("station only") << "1" << expected;
    QTest::newRow("no value") << "1 R100" << expected;
    // The comment is cut off before the fields are counted, which leaves the same two fields as in
    // the row above.
    QTest::newRow("value behind the comment") << "1 R100 # 5" << expected;
    // Stations end at 255, the highest number that register_line_data accepts.
    QTest::newRow("station too high") << "300 R1 5" << "bad station 300";
    QTest::newRow("station negative") << "-1 R1 5" << "bad station -1";
    QTest::newRow("station not decimal") << "x1 R1 5" << "bad station x1";
    QTest::newRow("address with letters after") << "1 R1x 5" << "bad address R1x";
    // Prefixes are case-sensitive, unlike the 0x of a value, which may also be written 0X.
    QTest::newRow("lower-case prefix") << "1 r100 5" << "bad address r100";
    QTest::newRow("unknown prefix") << "1 Q100 5" << "bad address Q100";
    // Six digits are the most an address may have: R999999 parses in register_line_data even
    // though no memory reaches that far, while a seventh digit makes the text malformed.
    QTest::newRow("seven digits") << "1 R1234567 5" << "bad address R1234567";
    QTest::newRow("no digits") << "1 DRC 5" << "bad address DRC";
    QTest::newRow("hex not hex") << "1 R100 0xZZ" << "bad value 0xZZ";
    // This is 2^32, one above the largest value that fits; the next row is the same number in
    // decimal.
    QTest::newRow("hex above 32 bits") << "1 R100 0x100000000" << "bad value 0x100000000";
    QTest::newRow("decimal above 32 bits") << "1 R100 4294967296" << "bad value 4294967296";
    QTest::newRow("decimal below -2^31") << "1 R100 -2147483649" << "bad value -2147483649";
    // One bad value refuses the whole line, although the 1 before it and the 3 after it are good.
    // The message names the bad one alone.
    QTest::newRow("a later value") << "1 R100 1 2x 3" << "bad value 2x";
    QTest::newRow("bare 0x") << "1 R100 0x" << "bad value 0x";
    // clang-format on
}

void ToolParsersTest::bad_register_line()
{
    QFETCH(QString, line);
    QFETCH(QString, reason);

    // What the entry holds after a failure is left open here: the test checks the result and the
    // message, nothing more.
    std::optional<RegisterEntry> entry;
    QString error;
    QVERIFY(!parse_register_line(line, &entry, &error));
    QCOMPARE(error, reason);
}

// Writes the text to a temporary file for parsers that take a file name. The caller must keep the
// returned pointer while the file is in use, since QTemporaryFile removes the file when it is
// destroyed. The pointer is not null even if the open failed.
static std::unique_ptr<QTemporaryFile> file_holding(const QByteArray &text)
{
    auto file = std::make_unique<QTemporaryFile>();
    if (file->open()) {
        file->write(text);
        // The reader opens the file by name through a handle of its own, so the text must leave
        // this object's buffer first.
        file->flush();
    }
    return file;
}

// Entries keep the number of the line they came from, counting blank and comment lines.
void ToolParsersTest::register_file_numbers_lines()
{
    const auto file = file_holding("# registers\n1 R100 0x1234 0xABCD\n\n2 X3 1\n   # end\n1 DRC200 -2");
    QList<RegisterEntry> entries;
    QString error;
    QVERIFY2(read_register_file(file->fileName(), &entries, &error), qPrintable(error));
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0].line, 2);
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    QCOMPARE(entries[0].values, (Values{0x1234, 0xABCD}));
    QCOMPARE(entries[1].line, 4);
    QCOMPARE(entries[1].station, 2);
    QCOMPARE(entries[1].prefix, QStringLiteral("X"));
    QCOMPARE(entries[2].line, 6);
    // -2 in 32 bits is 2^32 - 2, or 0xFFFFFFFE.
    QCOMPARE(entries[2].values, (Values{0xFFFFFFFE}));
}

void ToolParsersTest::register_file_errors()
{
    const auto file = file_holding("1 R100 1\n\n1 R101 0xZZ\n1 Q1 1\n");
    QList<RegisterEntry> entries;
    QString error;
    QVERIFY(!read_register_file(file->fileName(), &entries, &error));
    QCOMPARE(error, file->fileName() + QStringLiteral(":3: bad value 0xZZ"));

    // Adding a suffix to the name of an existing temporary file gives a path in the same directory
    // that should not exist.
    const QString missing = file->fileName() + QStringLiteral(".missing");
    error.clear();
    QVERIFY(!read_register_file(missing, &entries, &error));
    // The reason comes from outside the test and may differ between systems, so the pattern asks
    // only for the name, a colon, a space and some text. The name is escaped because its dots
    // would otherwise match any character.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^%1: \\S").arg(QRegularExpression::escape(missing))).match(error).hasMatch(),
        qPrintable(error));

    // A name as a script may pass it, with a line break: the error stays one line.
    error.clear();
    QVERIFY(!read_register_file(missing + QStringLiteral("\n"), &entries, &error));
    // A line feed is character 10, shown as the four characters \x0a. The doubled backslash in the
    // literal stands for a single one in the message.
    QVERIFY2(error.startsWith(missing + QStringLiteral("\\x0a: ")) && !error.contains(QLatin1Char('\n')),
             qPrintable(error));
}

// An accepted text gives its stations in ascending order without duplicates. A refused text gives
// an empty optional, which is not the same as a list with no stations.
void ToolParsersTest::station_list_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<Stations>>("stations");

    // The expected result of 0-255: 256 numbers, both ends included.
    Stations all;
    for (int s = 0; s < 256; ++s)
        all.append(s);
    const std::optional<Stations> bad;
    QTest::newRow("one") << "1" << std::optional(Stations{1});
    QTest::newRow("two") << "1,3" << std::optional(Stations{1, 3});
    QTest::newRow("range and one, out of order") << "7,0-3" << std::optional(Stations{0, 1, 2, 3, 7});
    // Station 3 is named three times, twice alone and once inside 2-4, and must come out once.
    QTest::newRow("overlaps once each") << "3,1,3,2-4" << std::optional(Stations{1, 2, 3, 4});
    QTest::newRow("range of one") << "5-5" << std::optional(Stations{5});
    QTest::newRow("every station") << "0-255" << std::optional<Stations>(all);
    QTest::newRow("top") << "255" << std::optional(Stations{255});
    QTest::newRow("empty") << "" << bad;
    // An empty part refuses the whole text instead of being skipped, as the rows with a comma at
    // either end also show.
    QTest::newRow("empty part") << "1,,3" << bad;
    QTest::newRow("trailing comma") << "1," << bad;
    QTest::newRow("leading comma") << ",1" << bad;
    QTest::newRow("above 255") << "256" << bad;
    // A range that runs past the limit is refused, not cut down to 250-255.
    QTest::newRow("range above 255") << "250-256" << bad;
    QTest::newRow("negative") << "-1" << bad;
    // A reversed range is neither swapped nor read as an empty one.
    QTest::newRow("low above high") << "3-1" << bad;
    QTest::newRow("open range") << "1-" << bad;
    QTest::newRow("two dashes") << "1-2-3" << bad;
    QTest::newRow("letters") << "a" << bad;
    QTest::newRow("hex") << "0x3" << bad;
    QTest::newRow("fraction") << "1.5" << bad;
    // clang-format on
}

void ToolParsersTest::station_list()
{
    QFETCH(QString, text);
    QFETCH(std::optional<Stations>, stations);
    // Comparing the optionals covers both outcomes, since two empty ones are equal and an empty
    // one differs from any list.
    QCOMPARE(parse_station_list(text), stations);
}

// Each text's expected parse as an int, -1 when refused: data bits as their number, parity and
// stop bits as their QSerialPort value.
void ToolParsersTest::line_settings_data()
{
    // clang-format off
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    for (int bits = 5; bits <= 8; ++bits)
        QTest::addRow("data bits %d", bits) << "data" << QString::number(bits) << bits;
    // 8.0 and 0x8 have the value 8 but are refused: the text must be the plain digit.
    for (const char *text : {"4", "9", "", "eight", "8.0", "0x8"})
        QTest::addRow("data bits '%s'", text) << "data" << text << -1;

    QTest::newRow("parity none") << "parity" << "none" << int(QSerialPort::NoParity);
    QTest::newRow("parity even") << "parity" << "even" << int(QSerialPort::EvenParity);
    QTest::newRow("parity odd") << "parity" << "odd" << int(QSerialPort::OddParity);
    QTest::newRow("parity space") << "parity" << "space" << int(QSerialPort::SpaceParity);
    QTest::newRow("parity mark") << "parity" << "mark" << int(QSerialPort::MarkParity);
    // Parity words are accepted in any mix of cases, but not shortened or lengthened, as the
    // refused n and evens show.
    QTest::newRow("parity EVEN") << "parity" << "EVEN" << int(QSerialPort::EvenParity);
    QTest::newRow("parity Mark") << "parity" << "Mark" << int(QSerialPort::MarkParity);
    for (const char *text : {"", "n", "e", "evens", "no", "parity"})
        QTest::addRow("parity '%s'", text) << "parity" << text << -1;

    QTest::newRow("stop 1") << "stop" << "1" << int(QSerialPort::OneStop);
    QTest::newRow("stop 1.5") << "stop" << "1.5" << int(QSerialPort::OneAndHalfStop);
    QTest::newRow("stop 2") << "stop" << "2" << int(QSerialPort::TwoStop);
    // The text 3 matters because it is the number QSerialPort gives OneAndHalfStop: a parser that
    // merely cast the number would accept it. 1.50 shows that the text is matched, not its numeric
    // value.
    for (const char *text : {"", "0", "3", "1,5", "1.50", "15"})
        QTest::addRow("stop '%s'", text) << "stop" << text << -1;
    // clang-format on
}

void ToolParsersTest::line_settings()
{
    QFETCH(QString, setting);
    QFETCH(QString, text);
    QFETCH(int, value);

    // Stays empty when the parser refuses the text. The three parsers return different types, so
    // each result is converted to int to share one column.
    std::optional<int> got;
    if (setting == "data") {
        if (const auto bits = parse_data_bits(text))
            got = int(*bits);
    } else if (setting == "parity") {
        if (const auto parity = parse_parity(text))
            got = int(*parity);
    } else {
        if (const auto stop_bits = parse_stop_bits(text))
            got = int(*stop_bits);
    }
    // A refusal becomes -1 for the comparison. 0 would not do, because NoParity is 0.
    QCOMPARE(got.value_or(-1), value);
}

// A setting written out by its name reads back as itself.
void ToolParsersTest::setting_names_round_trip()
{
    // Names and enum values are paired by index, so an addition must go to the same place in both
    // lists.
    const QStringList parity_names{"none", "even", "odd", "space", "mark"};
    const QList<QSerialPort::Parity> parities{QSerialPort::NoParity, QSerialPort::EvenParity, QSerialPort::OddParity,
                                              QSerialPort::SpaceParity, QSerialPort::MarkParity};
    for (int i = 0; i < parities.size(); ++i) {
        // The name is compared with a literal first, because the round trip alone would also pass
        // if both functions agreed on a wrong word.
        QCOMPARE(parity_name(parities[i]), parity_names[i]);
        QCOMPARE(parse_parity(parity_name(parities[i])), std::optional(parities[i]));
    }
    const QStringList stop_names{"1", "1.5", "2"};
    const QList<QSerialPort::StopBits> stops{QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
    for (int i = 0; i < stops.size(); ++i) {
        QCOMPARE(stop_bits_name(stops[i]), stop_names[i]);
        QCOMPARE(parse_stop_bits(stop_bits_name(stops[i])), std::optional(stops[i]));
    }
}

// What a message lists as the choices is exactly what the parser takes.
void ToolParsersTest::choices_all_parse()
{
    // Splits a text such as "5, 6, 7 or 8" at the commas and at the "or". A comma directly before
    // the "or" would leave "or 8" as a choice, which the checks below would reject.
    auto choices = [](const char *text) {
        return QString::fromLatin1(text).split(QRegularExpression(QStringLiteral(", | or ")));
    };
    QCOMPARE(choices(data_bits_choices), (QStringList{"5", "6", "7", "8"}));
    for (const QString &c : choices(data_bits_choices))
        QVERIFY2(parse_data_bits(c), qPrintable(c));
    // The loop tests just the choices that are listed, so the count is what catches one missing
    // from the message text.
    QCOMPARE(choices(parity_choices).size(), 5);
    for (const QString &c : choices(parity_choices))
        QVERIFY2(parse_parity(c), qPrintable(c));
    QCOMPARE(choices(stop_bits_choices).size(), 3);
    for (const QString &c : choices(stop_bits_choices))
        QVERIFY2(parse_stop_bits(c), qPrintable(c));
}

// Each argument as the reader gives it back: "timeout=5" for an option and its value, "word R1",
// or the problem and the argument ("unknown -x").
void ToolParsersTest::arguments_in_order_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("read");

    using L = QStringList;
    QTest::newRow("words and options mixed") << L{"read", "R1", "--timeout", "5", "--trace"}
                                             << L{"word read", "word R1", "timeout=5", "trace"};
    QTest::newRow("value after =") << L{"--timeout=5"} << L{"timeout=5"};
    // Nothing after the = is an empty value, which differs from the missing value reported when
    // --timeout is the last argument.
    QTest::newRow("empty value after =") << L{"--timeout="} << L{"timeout="};
    // An option that needs a value takes the next argument as it stands, so --help is the unit's
    // name here and not a request for help.
    QTest::newRow("a value that looks like an option") << L{"--unit", "--help"} << L{"unit=--help"};
    QTest::newRow("a negative value") << L{"--timeout", "-1"} << L{"timeout=-1"};
    // -1 and -0x5 come back as words while -x is unknown, so negative register values can be typed
    // without a separator before them.
    QTest::newRow("negative numbers are words") << L{"write", "R1", "-1", "-0x5"}
                                                << L{"word write", "word R1", "word -1", "word -0x5"};
    QTest::newRow("a dash alone is a word") << L{"-"} << L{"word -"};
    QTest::newRow("short names") << L{"-V", "-h"} << L{"version", "help"};
    // Repeats are handed back in order; which one counts is for the caller to decide.
    QTest::newRow("an option twice") << L{"--timeout", "1", "--timeout=2"} << L{"timeout=1", "timeout=2"};
    // Reading ends at the problem, so the word behind it does not appear in the result.
    QTest::newRow("unknown") << L{"--frob", "read"} << L{"unknown --frob"};
    QTest::newRow("unknown after words") << L{"read", "--frob=1", "R1"} << L{"word read", "unknown --frob=1"};
    QTest::newRow("unknown last") << L{"--trace", "--frob"} << L{"trace", "unknown --frob"};
    QTest::newRow("unknown short") << L{"-x"} << L{"unknown -x"};
    // Short names cannot be joined: -hV is one unknown argument, not -h and -V.
    QTest::newRow("two short names in one") << L{"-hV"} << L{"unknown -hV"};
    QTest::newRow("a short name with two dashes") << L{"--V"} << L{"unknown --V"};
    QTest::newRow("a long name with one dash") << L{"-help"} << L{"unknown -help"};
    // A bare double dash does not mark the end of the options; it is refused like an unknown one.
    QTest::newRow("a bare double dash") << L{"--", "read"} << L{"unknown --"};
    QTest::newRow("a value missing") << L{"--trace", "--timeout"} << L{"trace", "missing --timeout"};
    QTest::newRow("a value to a flag") << L{"--trace=1", "read"} << L{"unexpected --trace=1"};
    QTest::newRow("stops at the first problem") << L{"--frob", "--help"} << L{"unknown --frob"};
    // Help does not end the reading, so a mistake after it is still reported.
    QTest::newRow("goes on past --help") << L{"--help", "--frob"} << L{"help", "unknown --frob"};
    // clang-format on
}

void ToolParsersTest::arguments_in_order()
{
    QFETCH(QStringList, arguments);
    // read_in_order gives an option back as an index into this list, so the lookup below must use
    // the same list in the same order.
    const QList<QCommandLineOption> options = {
        QCommandLineOption(QStringList{"timeout"}, "reply timeout", "MS"),
        QCommandLineOption(QStringList{"unit"}, "unit name", "NAME"),
        QCommandLineOption(QStringList{"trace"}, "trace"),
        QCommandLineOption(QStringList{"V", "version"}, "version"),
        QCommandLineOption(QStringList{"h", "help"}, "help"),
    };
    QStringList read;
    for (const TypedArgument &typed : read_in_order(options, arguments)) {
        switch (typed.kind) {
        case TypedArgument::Kind::Option: {
            const QCommandLineOption &option = options.at(typed.option);
            // The last name is the long one because the short one is listed first above. The = is
            // written only for options that take a value, which keeps an empty value ("timeout=")
            // apart from a flag ("trace").
            read << option.names().last() + (option.valueName().isEmpty() ? QString() : "=" + typed.value);
            break;
        }
        case TypedArgument::Kind::Word: read << "word " + typed.argument; break;
        case TypedArgument::Kind::Unknown: read << "unknown " + typed.argument; break;
        case TypedArgument::Kind::MissingValue: read << "missing " + typed.argument; break;
        case TypedArgument::Kind::UnexpectedValue: read << "unexpected " + typed.argument; break;
        }
    }
    // QTEST fetches the expected column itself, which is why there is no QFETCH for it.
    QTEST(read, "read");
}

void ToolParsersTest::help_rows_in_one_column()
{
    QCOMPARE(option_usage(QCommandLineOption(QStringList{"V", "version"}, "version")), QStringLiteral("-V, --version"));
    QCOMPARE(option_usage(QCommandLineOption(QStringList{"tcp"}, "tcp", "HOST:PORT")),
             QStringLiteral("--tcp HOST:PORT"));
    const QString help = help_sections({{"links:", {{"--tcp HOST:PORT", "a PLC on TCP\nor a simulator"}}},
                                        {"other:", {{"-V, --version", "the version"}}}},
                                       "\n");
    // The descriptions of both sections start in one column, set by the widest usage text. "--tcp
    // HOST:PORT" has 15 characters, so with an indent of 2 and a gap of 2 they start after 19;
    // "-V, --version" has 13 and gets 4 blanks. The second line of a description is indented to
    // the same column. The separator goes between sections, not after the last.
    QCOMPARE(help, QStringLiteral("links:\n"
                                  "  --tcp HOST:PORT  a PLC on TCP\n"
                                  "                   or a simulator\n"
                                  "\n"
                                  "other:\n"
                                  "  -V, --version    the version\n"));
}

void ToolParsersTest::serial_settings_on_a_pty_data()
{
    // clang-format off
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("stop_bits");
    // termios speeds are B constants, which need not equal the baud number, so the expected
    // constant has its own column.
    QTest::addColumn<speed_t>("speed");
    QTest::addColumn<bool>("two_stop_bits");

    QTest::newRow("19200, 2 stop bits") << 19200 << int(QSerialPort::TwoStop) << speed_t(B19200) << true;
    QTest::newRow("9600, 1 stop bit") << 9600 << int(QSerialPort::OneStop) << speed_t(B9600) << false;
    QTest::newRow("115200, 1 stop bit") << 115200 << int(QSerialPort::OneStop) << speed_t(B115200) << false;
    // clang-format on
}

// A pty keeps the baud and the stop bits it is set to (it forces 8 data bits and no parity), as
// the terminal settings of its other end show.
void ToolParsersTest::serial_settings_on_a_pty()
{
    QFETCH(int, baud);
    QFETCH(int, stop_bits);
    // Declared before the port so that it is destroyed after it, and the pty outlives the port
    // opened on it.
    krelt::test::PtyPair pty;
    QVERIFY2(pty.start(), pty.error_text());
    QSerialPort port(pty.first());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    SerialSettings settings;
    settings.device = pty.first();
    settings.baud = baud;
    settings.stop_bits = QSerialPort::StopBits(stop_bits);
    // An empty text means that the settings were applied; otherwise it carries the error.
    QVERIFY(apply_serial_settings(port, settings).isEmpty());

    termios line{};
    // Asks the terminal driver through the port's descriptor, since QSerialPort's getters would
    // show only what the object itself remembers.
    QCOMPARE(tcgetattr(int(port.handle()), &line), 0);
    QTEST(cfgetospeed(&line), "speed");
    // CSTOPB set means two stop bits, clear means one.
    QTEST(bool(line.c_cflag & CSTOPB), "two_stop_bits");
    QCOMPARE(line.c_cflag & CRTSCTS, tcflag_t(0));  // no flow control
    // Data bits and parity were not set above, so this also pins the defaults of SerialSettings: 8
    // and none.
    QCOMPARE(
        settings_text(settings),
        QStringLiteral("%1 baud, 8 data bits, parity none, %2 stop bits").arg(baud).arg(stop_bits == 2 ? "2" : "1"));
}

// Runs the tests on a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ToolParsersTest)
#include "tool_parsers_test.moc"
