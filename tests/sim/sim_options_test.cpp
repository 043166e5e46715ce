// SPDX-License-Identifier: Apache-2.0
// krelt-sim's command line, read in the process: what each accepted line sets, the reason given
// for each refused one, and the layout of --help.
#include "tools/sim/options.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>

using namespace krelt::sim;

namespace {

// The settings a line sets, in one text to compare: link, line settings, pacing, PLC, faults.
QString settings_of(const Options &o)
{
    // Sorted in a copy, so the text doesn't depend on the order in which the options hold their
    // stations: "0-2,7" reads back as "0,1,2,7".
    QList<int> stations(o.stations.begin(), o.stations.end());
    std::sort(stations.begin(), stations.end());
    QStringList station_texts;
    for (const int s : stations)
        station_texts << QString::number(s);
    const krelt::SerialSettings &line = o.serial_settings;
    // Each arg() call fills the lowest-numbered place marker still left, so the calls below must
    // stay in the order of the markers. A value that itself holds a percent sign and a digit would
    // be taken for a marker by the calls after it; the rows keep such values out. The two pace
    // figures come from functions, not fields, so they show the rate in effect after --pace,
    // --no-pace and --baud are weighed. An unset seed prints as "-", which keeps it apart from
    // seed 0.
    return QStringLiteral("tcp %1 %2:%3, serial %4 '%5' %6 %7 %8 %9, pace %10/%11, stations %12, faults [%13] "
                          "rate %14 seed %15, trace %16, load [%17]")
        .arg(o.tcp)
        .arg(o.tcp_host.toString())
        .arg(o.tcp_port)
        .arg(o.serial)
        .arg(line.device)
        .arg(line.baud)
        .arg(int(line.data_bits))
        .arg(int(line.parity))
        .arg(int(line.stop_bits))
        .arg(serial_pace_baud(o))
        .arg(tcp_pace_baud(o))
        .arg(station_texts.join(','))
        .arg(o.faults.join('|'))
        .arg(o.fault_rate)
        .arg(o.seed ? QString::number(*o.seed) : QStringLiteral("-"))
        .arg(o.trace)
        .arg(o.load_files.join('|'));
}

}  // namespace

// Qt Test runs the private slots in the order declared. A slot named like another with _data added
// supplies that test's rows, and the test then runs once for each row, so a renamed test needs its
// _data slot renamed with it.
class SimOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void help_and_version_data();
    void help_and_version();
    void help_rows_before_the_prose();
};

// Each row gives the complete settings text and not just the part its options touch, so an option
// that also disturbs some other setting fails its row.
void SimOptionsTest::accepted_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    // A plain string literal streamed into a row is stored as a QString, which is what this column
    // needs; a literal for a QByteArray column would have to be wrapped.
    QTest::addColumn<QString>("settings");

    using L = QStringList;
    // QSerialPort::EvenParity is 2, OddParity 3; OneAndHalfStop 3, TwoStop 2.
    QTest::newRow("nothing: TCP on a free port")
        << L{} << "tcp 1 127.0.0.1:0, serial 0 '' 9600 8 0 1, pace 9600/0, stations 1, faults [] rate 1 seed -, "
                  "trace 0, load []";
    // A number without a colon is the port, and the host keeps its default of 127.0.0.1.
    QTest::newRow("TCP port alone") << L{"--tcp", "5020"}
                                    << "tcp 1 127.0.0.1:5020, serial 0 '' 9600 8 0 1, pace 9600/0, stations 1, "
                                       "faults [] rate 1 seed -, trace 0, load []";
    // Name and value may come as one argument joined by "=". The name localhost ends up as the
    // address 127.0.0.1.
    QTest::newRow("localhost and =") << L{"--tcp=localhost:7"}
                                     << "tcp 1 127.0.0.1:7, serial 0 '' 9600 8 0 1, pace 9600/0, stations 1, "
                                        "faults [] rate 1 seed -, trace 0, load []";
    // The brackets keep the colons of the address apart from the one before the port. They aren't
    // part of the address, so "::1:0" in the text is host ::1, port 0.
    QTest::newRow("IPv6") << L{"--tcp", "[::1]:0"}
                          << "tcp 1 ::1:0, serial 0 '' 9600 8 0 1, pace 9600/0, stations 1, faults [] rate 1 seed -, "
                             "trace 0, load []";
    // --serial alone turns TCP off, though the TCP host and port keep their defaults in the text.
    // EVEN shows that parity names are taken in upper case too.
    QTest::newRow("serial 7E2, paced at its baud")
        << L{"--serial", "/dev/ttyS1", "--baud", "19200", "--data-bits", "7", "--parity", "EVEN", "--stop-bits", "2"}
        << "tcp 0 127.0.0.1:0, serial 1 '/dev/ttyS1' 19200 7 2 2, pace 19200/0, stations 1, faults [] rate 1 seed -, "
           "trace 0, load []";
    // Naming both links serves both, and ":0" with no host means the default host. --no-pace
    // brings the serial pace to 0, where it would otherwise follow the 9600 baud.
    QTest::newRow("serial and TCP, not paced")
        << L{"--serial", "/dev/x", "--tcp", ":0", "--no-pace"}
        << "tcp 1 127.0.0.1:0, serial 1 '/dev/x' 9600 8 0 1, pace 0/0, stations 1, faults [] rate 1 seed -, "
           "trace 0, load []";
    // Framing is accepted without --serial here because --pace is given; the same kind of option
    // alone is refused, as a row of refused_data() shows. One --pace sets the rate of both links.
    QTest::newRow("TCP paced, odd 1.5")
        << L{"--pace", "1200", "--parity", "odd", "--stop-bits", "1.5"}
        << "tcp 1 127.0.0.1:0, serial 0 '' 9600 8 3 3, pace 1200/1200, stations 1, faults [] rate 1 seed -, "
           "trace 0, load []";
    // --fault and --load add up in the order typed, and --stations replaces the default station 1.
    // The "-h" after --load stands where a value belongs, so it is a file name and no request for
    // help.
    QTest::newRow("stations, faults, files")
        << L{"--stations", "0-2,7", "--fault", "silence", "--fault", "delay:5", "--fault-rate", "0.25", "--seed",
             "42", "--load", "a.txt", "--load", "-h", "--trace"}
        << "tcp 1 127.0.0.1:0, serial 0 '' 9600 8 0 1, pace 9600/0, stations 0,1,2,7, faults [silence|delay:5] "
           "rate 0.25 seed 42, trace 1, load [a.txt|-h]";
    // For single-valued options the later one wins outright: the stations are 4, not 3 and 4
    // together.
    QTest::newRow("the last of an option twice")
        << L{"--tcp", ":1", "--tcp", ":2", "--stations", "3", "--stations", "4"}
        << "tcp 1 127.0.0.1:2, serial 0 '' 9600 8 0 1, pace 9600/0, stations 4, faults [] rate 1 seed -, "
           "trace 0, load []";
    // clang-format on
}

void SimOptionsTest::accepted()
{
    // The names fetched here and in QTEST must match the column names in the _data slot; a
    // mismatch shows up at run time, not when compiling.
    QFETCH(QStringList, args);
    QString error;
    const std::optional<Options> options = parse_options(args, &error);
    QVERIFY2(options, qPrintable(error));
    // Compares with the current row's "settings" column, so a failure prints both texts in full.
    QTEST(settings_of(*options), "settings");
    QVERIFY(!options->help && !options->version);
}

// The messages are compared whole, so a change of wording in the parser has to be made here as
// well.
void SimOptionsTest::refused_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");

    using L = QStringList;
    // The message names the option and not the "x" after it, since parsing stops at the first
    // thing it can't place.
    QTest::newRow("unknown option") << L{"--frob", "x"} << "unknown option --frob (see --help)";
    QTest::newRow("unknown option last") << L{"--trace", "--frob"} << "unknown option --frob (see --help)";
    QTest::newRow("unknown short option") << L{"-x"} << "unknown option -x (see --help)";
    QTest::newRow("a word") << L{"--trace", "silence"} << "unknown option silence (see --help)";
    // A double dash is no end-of-options marker here; it is refused like any other unknown word.
    QTest::newRow("a bare double dash") << L{"--"} << "unknown option -- (see --help)";
    QTest::newRow("two short options in one") << L{"-hV"} << "unknown option -hV (see --help)";
    QTest::newRow("a short name with two dashes") << L{"--h"} << "unknown option --h (see --help)";
    // What does not print is shown escaped, so the message stays one line that cannot act on the terminal.
    QTest::newRow("unknown option with a line break") << L{"--fr\nob"} << "unknown option --fr\\x0aob (see --help)";
    // The C++ escape \x1b ends at "[", which is no hex digit, so the value is "9", the escape
    // character and "[2J". The expected text holds a real backslash followed by "x1b".
    QTest::newRow("a bad value with an escape") << L{"--pace", "9\x1b[2J"} << "invalid value for --pace: 9\\x1b[2J";
    QTest::newRow("value missing") << L{"--pace"} << "--pace needs a value";
    QTest::newRow("a value to a flag") << L{"--trace=1"} << "--trace takes no value (see --help)";
    // 70000 is above 65535, the highest TCP port.
    QTest::newRow("bad port") << L{"--tcp", "h:70000"} << "invalid value for --tcp: h:70000";
    QTest::newRow("bad host") << L{"--tcp=no host:1"} << "invalid value for --tcp: no host:1";
    // --serial is given so that the baud value is the one thing wrong; without it the line could
    // be refused for the missing link instead. The next row gives --pace for the same reason.
    QTest::newRow("baud zero") << L{"--serial", "/dev/x", "--baud", "0"} << "invalid value for --baud: 0";
    QTest::newRow("data bits 9") << L{"--pace", "9600", "--data-bits", "9"} << "invalid value for --data-bits: 9";
    QTest::newRow("bad station list") << L{"--stations", "3-1"} << "invalid value for --stations: 3-1";
    QTest::newRow("rate above 1") << L{"--fault-rate", "1.5"} << "invalid value for --fault-rate: 1.5";
    // "-1" is taken as the value of --seed although it begins with a dash, and then refused as a
    // value.
    QTest::newRow("negative seed") << L{"--seed", "-1"} << "invalid value for --seed: -1";
    QTest::newRow("baud without serial") << L{"--baud", "9600"} << "--baud given without --serial (--pace paces TCP)";
    QTest::newRow("framing without serial") << L{"--stop-bits", "2"} << "serial settings given without --serial or --pace";
    QTest::newRow("pace and no pace") << L{"--pace", "9600", "--no-pace"} << "--pace and --no-pace exclude each other";
    // The first problem typed is the one told; --help after it does not hide it.
    QTest::newRow("unknown before --help") << L{"--frob", "--help"} << "unknown option --frob (see --help)";
    QTest::newRow("bad value before -V") << L{"--pace", "0", "-V"} << "invalid value for --pace: 0";
    // Problems are told in the order typed, so the bad value hides the unknown option behind it.
    QTest::newRow("bad value before unknown") << L{"--pace", "0", "--frob"} << "invalid value for --pace: 0";
    // clang-format on
}

void SimOptionsTest::refused()
{
    QFETCH(QStringList, args);
    QString error;
    // No options come back for a refused line; the reason is left in error.
    QVERIFY(!parse_options(args, &error));
    QTEST(error, "error");
}

void SimOptionsTest::help_and_version_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");

    using L = QStringList;
    QTest::newRow("--help") << L{"--help"} << true << false;
    QTest::newRow("-h") << L{"-h"} << true << false;
    QTest::newRow("--version") << L{"--version"} << false << true;
    QTest::newRow("-V") << L{"-V"} << false << true;
    QTest::newRow("after options") << L{"--tcp", ":0", "--trace", "-V"} << false << true;
    // Parsing ends at --help, so neither the unknown option nor the bad pace behind it is judged.
    // Put before it, either one would be reported, as the last rows of refused_data() have it.
    QTest::newRow("before a problem") << L{"--help", "--frob", "--pace", "0"} << true << false;
    // clang-format on
}

void SimOptionsTest::help_and_version()
{
    QFETCH(QStringList, args);
    QString error;
    const std::optional<Options> options = parse_options(args, &error);
    QVERIFY2(options, qPrintable(error));
    QTEST(options->help, "help");
    QTEST(options->version, "version");
}

// Every option's row stands in a group of rows under its heading, all of them before the text
// that follows the options: no row strays among the paragraphs.
void SimOptionsTest::help_rows_before_the_prose()
{
    const QStringList lines = help_text().split('\n');
    // Two spaces and a dash begin an option's row. Lines that continue a description are indented
    // further and don't match.
    const QRegularExpression option_row(QStringLiteral("^  -"));
    int first_row = -1, last_row = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (option_row.match(lines.at(i)).hasMatch()) {
            last_row = i;
            if (first_row < 0)
                first_row = i;
        }
    }
    // Above 0, not just found: -1 means there is no row at all, and 0 would mean a row on the very
    // first line with no heading over it.
    QVERIFY(first_row > 0);
    for (int i = first_row; i <= last_row; ++i) {
        const QString &line = lines.at(i);
        // Between the first and last row a line may be blank, indented (a row or its continuation)
        // or end in a colon (a heading). Anything else starting at the left margin counts as a
        // paragraph.
        const bool prose = !line.isEmpty() && !line.startsWith(' ') && !line.endsWith(':');
        QVERIFY2(!prose, qPrintable(QStringLiteral("line %1 among the option rows: %2").arg(i + 1).arg(line)));
    }
    // The space after each name makes the match end there, so a longer option that begins the same
    // way can't stand in for it.
    for (const char *row : {"  -h, --help ", "  -V, --version ", "  --trace "}) {
        const bool listed = std::any_of(lines.begin(), lines.end(),
                                        [row](const QString &line) { return line.startsWith(QLatin1String(row)); });
        QVERIFY2(listed, row);
    }
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SimOptionsTest)
#include "sim_options_test.moc"
