// SPDX-License-Identifier: Apache-2.0
// Captures of krelt and krelt-sim (--capture FILE) read by the real tshark with the project's
// dissector: every field of every command against the values sent and loaded, on TCP and on a
// socat pty; the simulator's faults found by display filters; captures cut by SIGKILL; rotation
// by size; and a live capture of loopback TCP with a reply split over two segments.
#include "tests/capture/tshark_reading.h"
#include "tests/cli/krelt_runs.h"
#include "tests/support_common/frames.h"
#include "tests/support_common/pty_pair.h"
#include "tests/support_common/sim_process.h"

#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace krelt::test;

namespace {

const QByteArray registers = "1 R100 0x1234 0xABCD 7 0xFFFF\n1 DRC200 0x0009ABCD\n1 WX0 0x00A8\n";

const QStringList packet_fields{
    "frame.number",      "frame.time_epoch", "krelt.direction",       "krelt.link_kind",     "krelt.link",
    "krelt.content",     "krelt.dropped",    "krelt.station",         "krelt.command",       "krelt.prefix",
    "krelt.address",     "krelt.count",      "krelt.value",           "krelt.action",        "krelt.error",
    "krelt.sum_ok",      "krelt.groups",     "krelt.group.type_code", "krelt.group.address", "krelt.group.count",
    "krelt.group.value", "krelt.request_in", "krelt.reply_in",        "krelt.response_time", "krelt.bytes",
    "krelt.noise",       "_ws.col.Info"};

using Expect = QList<QPair<QString, QString>>;

// What differs between `row` and `expect`; empty when every expected field holds.
QString differences(const FieldRow &row, const Expect &expect)
{
    QString text;
    for (const auto &field : expect) {
        if (row.value(field.first) != field.second)
            text += QStringLiteral("  %1: %2, expected %3\n").arg(field.first, row.value(field.first), field.second);
    }
    return text;
}

QString describe_rows(const QList<FieldRow> &rows)
{
    QString text;
    for (const FieldRow &row : rows)
        text += row.value("frame.number") + "  " + row.value("_ws.col.Info") + "\n";
    return text;
}

QByteArray bytes_of(const FieldRow &row)
{
    return QByteArray::fromHex(row.value("krelt.bytes").toLatin1() + row.value("krelt.noise").toLatin1());
}

// Microseconds between two epoch times as tshark prints them ("1798644195.524353000").
qint64 microseconds_between(const QString &from, const QString &to)
{
    const auto us = [](const QString &t) {
        const QStringList parts = t.split('.');
        return parts.value(0).toLongLong() * 1000000 + parts.value(1).left(6).toLongLong();
    };
    return us(to) - us(from);
}

qint64 response_us(const FieldRow &row)
{
    return std::llround(row.value("krelt.response_time").toDouble() * 1e6);
}

// One run on one line: krelt-sim on one end capturing, krelt on the other capturing too.
class LineRun
{
public:
    explicit LineRun(const QString &link) : link_(link) {}

    bool start(const QStringList &sim_args, QString *why)
    {
        load_file_ = write_test_file(dir_, "registers.txt", registers);
        QStringList args = sim_args;
        args << "--trace"
             << "--load" << load_file_ << "--capture" << sim_capture();
        if (link_ == "serial") {
            if (!pty_.start()) {
                *why = pty_.error_text();
                return false;
            }
            args << "--serial" << pty_.first() << "--no-pace";
        }
        if (!sim_.start(args)) {
            *why = sim_.error_text();
            return false;
        }
        return true;
    }

    QStringList link_args() const
    {
        if (link_ == "serial")
            return {"--serial", pty_.second()};
        return {"--tcp", QStringLiteral("%1:%2").arg(sim_.host()).arg(sim_.port())};
    }

    ProgramRun krelt(const QStringList &args) { return run_krelt(link_args() + args); }

    bool stop_sim() { return sim_.stop(); }

    QString krelt_capture() const { return dir_.filePath("krelt.pcap"); }
    QString sim_capture() const { return dir_.filePath("sim.pcap"); }
    // The names the two tools give the link in their captures.
    QString krelt_link() const
    {
        return link_ == "serial" ? pty_.second() : QStringLiteral("%1:%2").arg(sim_.host()).arg(sim_.port());
    }
    QString sim_link() const { return link_ == "serial" ? "serial" : "tcp#1"; }
    QString link_kind() const { return link_ == "serial" ? "0" : "1"; }
    SimProcess &sim() { return sim_; }
    QString path(const QString &name) const { return dir_.filePath(name); }

    // How many requests the simulator's faults struck, by its trace.
    int faults_struck() const { return QString::fromLocal8Bit(sim_.stderr_text()).count(QStringLiteral(" fault ")); }

private:
    QString link_;
    QTemporaryDir dir_;
    PtyPair pty_;
    SimProcess sim_;
    QString load_file_;
};

// The frame numbers of `rows`.
QStringList numbers_of(const QList<FieldRow> &rows)
{
    QStringList numbers;
    for (const FieldRow &row : rows)
        numbers << row.value("frame.number");
    return numbers;
}

}  // namespace

class CaptureTsharkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void every_field_has_the_value_sent_data();
    void every_field_has_the_value_sent();
    void faults_on_tcp_found_by_filters_data();
    void faults_on_tcp_found_by_filters();
    void faults_on_a_pty_found_by_filters_data();
    void faults_on_a_pty_found_by_filters();
    void capture_cut_by_sigkill_opens_data();
    void capture_cut_by_sigkill_opens();
    void rotation_by_size_data();
    void rotation_by_size();
    void live_tcp_capture_with_a_split_reply();
    void bad_capture_options_data();
    void bad_capture_options();
    void capture_files_that_are_not_plain_data();
    void capture_files_that_are_not_plain();
    void fifo_reader_gone_stops_the_capture();
    void failed_write_stops_the_capture_data();
    void failed_write_stops_the_capture();

private:
    void faults_found_by_filters(const QString &link);
};

void CaptureTsharkTest::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(TSHARK_PATH)).isExecutable(),
             "tshark is missing: install it (scripts/dev.sh installs it)");
}

void CaptureTsharkTest::every_field_has_the_value_sent_data()
{
    // clang-format off
    QTest::addColumn<QString>("link");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("serial") << "serial";
    // clang-format on
}

// One command of each kind; the values expected are those written by the commands and loaded from
// `registers`, worked out by hand (X3 is bit 3 of WX0 = 0x00A8, M10..M12 are bits 10..12 of WM0).
void CaptureTsharkTest::every_field_has_the_value_sent()
{
    QFETCH(QString, link);
    LineRun line(link);
    QString why;
    QVERIFY2(line.start({}, &why), qPrintable(why));
    const ProgramRun run = line.krelt(
        split_args("--capture " + line.krelt_capture()
                   + " read R100 4 then write R102 5 6 then read R100 4 then mix R100:2 X3:5 DRC200:1"
                     " then read X3 2 then write Y5 1 then write M10 1 0 1 then read M10 3 then read DRC200 1"));
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    QVERIFY(line.stop_sim());

    const auto request = [](const char *command, const char *prefix, const char *address, const char *count) {
        return Expect{{"krelt.direction", "0"}, {"krelt.station", "1"},     {"krelt.command", command},
                      {"krelt.prefix", prefix}, {"krelt.address", address}, {"krelt.count", count},
                      {"krelt.sum_ok", "1"},    {"krelt.error", ""}};
    };
    const auto reply = [](const char *command, const char *values) {
        return Expect{{"krelt.direction", "1"}, {"krelt.station", "1"}, {"krelt.command", command},
                      {"krelt.error", "0"},     {"krelt.sum_ok", "1"},  {"krelt.value", values}};
    };
    QList<Expect> expected;
    if (link == "serial")  // the probe a serial driver sends as it is created: X0 of station 1
        expected << request("44", "X", "0", "1") << reply("44", "0x00000000");
    expected << (request("46", "R", "100", "4") << qMakePair(QString("_ws.col.Info"), QString("→ 01 46 R00100 ×4")))
             << (reply("46", "0x00001234,0x0000abcd,0x00000007,0x0000ffff")
                 << qMakePair(QString("_ws.col.Info"), QString("← 01 46 ok 1234 ABCD 0007 FFFF")))
             << (request("47", "R", "102", "2")
                 << qMakePair(QString("krelt.value"), QString("0x00000005,0x00000006"))
                 << qMakePair(QString("_ws.col.Info"), QString("→ 01 47 R00102 ×2 0005 0006")))
             << (reply("47", "") << qMakePair(QString("_ws.col.Info"), QString("← 01 47 ok")))
             << request("46", "R", "100", "4") << reply("46", "0x00001234,0x0000abcd,0x00000005,0x00000006")
             << Expect{{"krelt.direction", "0"},
                       {"krelt.command", "15"},
                       {"krelt.groups", "3"},
                       {"krelt.group.type_code", ">,0,|"},
                       {"krelt.group.address", "100,0,0"},
                       {"krelt.group.count", "2,1,1"},
                       {"krelt.sum_ok", "1"},
                       {"_ws.col.Info", "→ 01 15 R00100 ×2, WX0000 ×1, DRC0200 ×1"}}
             << Expect{{"krelt.direction", "1"},
                       {"krelt.command", "15"},
                       {"krelt.error", "0"},
                       {"krelt.sum_ok", "1"},
                       {"krelt.group.value", "0x00001234,0x0000abcd,0x000000a8,0x0009abcd"}}
             << request("44", "X", "3", "2") << reply("44", "0x00000001,0x00000000")
             << Expect{{"krelt.direction", "0"}, {"krelt.command", "42"}, {"krelt.action", "set"},
                       {"krelt.prefix", "Y"},    {"krelt.address", "5"},  {"_ws.col.Info", "→ 01 42 Y0005 set"}}
             << reply("42", "")
             << (request("45", "M", "10", "3")
                 << qMakePair(QString("krelt.value"), QString("0x00000001,0x00000000,0x00000001")))
             << reply("45", "") << request("46", "WM", "0", "1") << reply("46", "0x00001400")
             << request("46", "DRC", "200", "1") << reply("46", "0x0009abcd");

    const struct
    {
        QString file, name;
    } captures[] = {{line.krelt_capture(), line.krelt_link()}, {line.sim_capture(), line.sim_link()}};
    for (const auto &capture : captures) {
        const TsharkRows read = tshark_fields(capture.file, packet_fields);
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        const QString listing = capture.file + ":\n" + describe_rows(read.rows);
        QCOMPARE(read.rows.size(), expected.size());
        QString request_number, request_time;
        for (int i = 0; i < expected.size(); ++i) {
            const FieldRow &row = read.rows[i];
            Expect header{{"krelt.link_kind", line.link_kind()}, {"krelt.link", capture.name}, {"krelt.content", "0"}};
            const QString wrong = differences(row, expected[i] + header);
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("packet %1:\n%2%3").arg(i + 1).arg(wrong, listing)));
            if (row.value("krelt.direction") == "0") {
                request_number = row.value("frame.number");
                request_time = row.value("frame.time_epoch");
                QCOMPARE(row.value("krelt.reply_in"), QString::number(request_number.toInt() + 1));
                continue;
            }
            // The reply names its request, and its response time is the difference of the two
            // packets' time stamps.
            QCOMPARE(row.value("krelt.request_in"), request_number);
            const qint64 stamps_us = microseconds_between(request_time, row.value("frame.time_epoch"));
            QVERIFY2(std::abs(response_us(row) - stamps_us) <= 1,
                     qPrintable(QStringLiteral("packet %1: response time %2, time stamps %3 us apart\n%4")
                                    .arg(i + 1)
                                    .arg(row.value("krelt.response_time"))
                                    .arg(stamps_us)
                                    .arg(listing)));
            QVERIFY(stamps_us >= 0);
        }
    }
}

// The faults, the check that finds what they marred, and the driver's reply timeout: short where
// the driver waits for replies that never come.
static void add_fault_rows()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("check");
    QTest::addColumn<int>("timeout_ms");
    QTest::newRow("bad-sum") << "bad-sum"
                             << "sum" << 1000;
    QTest::newRow("error:4") << "error:4"
                             << "refusal" << 1000;
    QTest::newRow("silence") << "silence"
                             << "no reply" << 100;
    QTest::newRow("garbage:5") << "garbage:5"
                               << "garbage" << 1000;
    QTest::newRow("split:2:150") << "split:2:150"
                                 << "split" << 1000;
    QTest::newRow("truncate") << "truncate"
                              << "incomplete" << 100;
}

void CaptureTsharkTest::faults_on_tcp_found_by_filters_data()
{
    add_fault_rows();
}
void CaptureTsharkTest::faults_on_tcp_found_by_filters()
{
    faults_found_by_filters("tcp");
}
void CaptureTsharkTest::faults_on_a_pty_found_by_filters_data()
{
    add_fault_rows();
}
void CaptureTsharkTest::faults_on_a_pty_found_by_filters()
{
    faults_found_by_filters("serial");
}

// About half of 16 reads struck by the fault (a fixed seed); a filter finds exactly the frames that the
// fault marred, in krelt's capture and in the simulator's, judged from the frames' bytes and the
// simulator's trace.
void CaptureTsharkTest::faults_found_by_filters(const QString &link)
{
    QFETCH(QString, fault);
    QFETCH(QString, check);
    QFETCH(int, timeout_ms);
    constexpr int polls = 16;
    LineRun line(link);
    QString why;
    QVERIFY2(line.start({"--fault", fault, "--fault-rate", "0.5", "--seed", "7"}, &why), qPrintable(why));
    const ProgramRun run =
        line.krelt(split_args(QStringLiteral("--capture %1 --timeout %2 --repeat %3 --interval 0 read R100 2")
                                  .arg(line.krelt_capture())
                                  .arg(timeout_ms)
                                  .arg(polls)));
    QVERIFY2(run.exit_code == 0 || run.exit_code == 1, qPrintable(describe(run)));
    QVERIFY(line.stop_sim());
    const int struck = line.faults_struck();
    QVERIFY2(struck > 0 && struck < polls, qPrintable(QStringLiteral("%1 of %2 struck").arg(struck).arg(polls)));

    for (const QString &file : {line.krelt_capture(), line.sim_capture()}) {
        const TsharkRows all = tshark_fields(file, packet_fields);
        QVERIFY2(all.error.isEmpty(), qPrintable(all.error));
        const QString listing = file + ":\n" + describe_rows(all.rows);
        // On a serial line the probe (44) comes first; the faults may strike it too.
        QList<FieldRow> requests, replies, from_plc;
        int polls_seen = 0;
        for (const FieldRow &row : all.rows) {
            if (row.value("krelt.direction") == "0") {
                requests << row;
                polls_seen += row.value("krelt.command") == "46" ? 1 : 0;
            }
            if (row.value("krelt.direction") == "1") {
                from_plc << row;
                if (row.value("krelt.content") == "0" && !row.value("krelt.request_in").isEmpty())
                    replies << row;
            }
        }
        QVERIFY2(polls_seen == polls, qPrintable(listing));

        QString filter;
        QStringList expected;
        if (check == "sum") {
            filter = "krelt.sum_ok == 0";
            for (const FieldRow &row : replies) {
                const QByteArray bytes = bytes_of(row);
                if (sum_text(bytes.left(bytes.size() - 3)) != bytes.mid(bytes.size() - 3, 2))
                    expected << row.value("frame.number");
            }
        } else if (check == "refusal") {
            filter = "krelt.error != 0";
            for (const FieldRow &row : replies) {
                if (bytes_of(row).at(5) != '0') {
                    expected << row.value("frame.number");
                    QCOMPARE(row.value("krelt.error"), QString("4"));
                }
            }
        } else if (check == "no reply") {
            filter = "krelt.no_reply";
            for (const FieldRow &row : requests) {
                if (row.value("krelt.reply_in").isEmpty())
                    expected << row.value("frame.number");
            }
        } else if (check == "incomplete") {
            filter = "krelt.content == 4";
            for (const FieldRow &row : from_plc) {
                const QByteArray bytes = bytes_of(row);
                if (bytes.startsWith('\x02') && !bytes.endsWith('\x03'))
                    expected << row.value("frame.number");
            }
        }
        if (!filter.isEmpty()) {
            QCOMPARE(expected.size(), struck);
            const TsharkRows found = tshark_fields(file, {"frame.number"}, filter);
            QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
            QVERIFY2(numbers_of(found.rows) == expected,
                     qPrintable(filter + ": " + numbers_of(found.rows).join(' ') + ", expected " + expected.join(' ')
                                + "\n" + listing));
        }
        if (check == "garbage") {
            // Every byte after the replies is in the capture, marked as outside a frame (or as a
            // frame with no request, when the random bytes hold a start character).
            int outside = 0;
            for (const FieldRow &row : from_plc)
                outside += bytes_of(row).size();
            for (const FieldRow &row : replies)
                outside -= bytes_of(row).size();
            QVERIFY2(outside == 5 * struck, qPrintable(QStringLiteral("%1 bytes outside the replies, %2 struck\n%3")
                                                           .arg(outside)
                                                           .arg(struck)
                                                           .arg(listing)));
            const TsharkRows marked = tshark_fields(file, {"frame.number"}, "krelt.noise");
            QVERIFY2(marked.error.isEmpty(), qPrintable(marked.error));
            QVERIFY2(!marked.rows.isEmpty(), qPrintable(listing));
            QCOMPARE(replies.size(), requests.size());
        }
        if (check == "split") {
            // Each reply, split or not, is one packet, whole, and a split one came 150 ms or more
            // after its request.
            QCOMPARE(from_plc.size(), requests.size());
            QCOMPARE(replies.size(), requests.size());
            int late = 0;
            for (const FieldRow &row : replies) {
                QCOMPARE(row.value("krelt.sum_ok"), QString("1"));
                if (row.value("krelt.command") == "46")
                    QCOMPARE(row.value("krelt.value"), QString("0x00001234,0x0000abcd"));
                late += response_us(row) >= 150000 ? 1 : 0;
            }
            QVERIFY2(late == struck,
                     qPrintable(QStringLiteral("%1 late, %2 struck\n%3").arg(late).arg(struck).arg(listing)));
        }
    }
}

void CaptureTsharkTest::capture_cut_by_sigkill_opens_data()
{
    // clang-format off
    QTest::addColumn<bool>("kill_sim");
    QTest::newRow("krelt killed") << false;
    QTest::newRow("krelt-sim killed") << true;
    // clang-format on
}

// An endless poll; once the simulator's trace shows 20 replies, one of the two is killed. Each
// packet was flushed as it was written: the capture opens, and holds every request and reply that
// had gone over the line by then (krelt had sent 20 requests, and taken in the 19 replies before
// the last one).
void CaptureTsharkTest::capture_cut_by_sigkill_opens()
{
    QFETCH(bool, kill_sim);
    constexpr int seen = 20;
    LineRun line("tcp");
    QString why;
    QVERIFY2(line.start({}, &why), qPrintable(why));
    KreltProcess krelt;
    QVERIFY(
        krelt.start(line.link_args() + split_args("--capture " + line.krelt_capture() + " --interval 5 read R100 2")));
    QDeadlineTimer deadline(60000);
    while (QString::fromLocal8Bit(line.sim().stderr_text()).count(QStringLiteral(" tx <STX>")) < seen) {
        QVERIFY2(!deadline.hasExpired(), line.sim().stderr_text().constData());
        QTest::qWait(20);
    }
    if (kill_sim) {
        line.sim().signal_and_wait(SIGKILL);
        krelt.stop_with(SIGTERM);
    } else {
        krelt.stop_with(SIGKILL);
        QVERIFY(line.stop_sim());
    }
    const QString file = kill_sim ? line.sim_capture() : line.krelt_capture();
    const TsharkRows read = tshark_fields(file, packet_fields);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    int requests = 0, replies = 0;
    for (const FieldRow &row : read.rows) {
        QCOMPARE(row.value("krelt.content"), QString("0"));
        (row.value("krelt.direction") == "0" ? requests : replies) += 1;
    }
    QVERIFY2(requests >= seen && replies >= (kill_sim ? seen : seen - 1),
             qPrintable(QStringLiteral("%1 requests and %2 replies\n").arg(requests).arg(replies)
                        + describe_rows(read.rows)));
}

void CaptureTsharkTest::rotation_by_size_data()
{
    // clang-format off
    QTest::addColumn<bool>("sim_capture");
    QTest::newRow("krelt") << false;
    QTest::newRow("krelt-sim") << true;
    // clang-format on
}

// --capture-size 0.002: files of at most 2000 bytes; FILE.1 the full one before FILE, the two
// together the last requests and replies of the run in order.
void CaptureTsharkTest::rotation_by_size()
{
    QFETCH(bool, sim_capture);
    constexpr int polls = 100;  // some 9000 bytes of packets
    constexpr qint64 limit = 2000;
    LineRun line("tcp");
    QString why;
    QVERIFY2(line.start(sim_capture ? QStringList{"--capture-size", "0.002"} : QStringList{}, &why), qPrintable(why));
    QStringList args = split_args(
        QStringLiteral("--capture %1 --repeat %2 --interval 0 read R100 2").arg(line.krelt_capture()).arg(polls));
    if (!sim_capture)
        args << "--capture-size"
             << "0.002";
    const ProgramRun run = line.krelt(args);
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    QVERIFY(line.stop_sim());

    const QString file = sim_capture ? line.sim_capture() : line.krelt_capture();
    const qint64 older_size = QFileInfo(file + ".1").size(), newer_size = QFileInfo(file).size();
    QVERIFY2(older_size > limit - 100 && older_size <= limit, qPrintable(QString::number(older_size)));
    QVERIFY2(newer_size > 24 && newer_size <= limit, qPrintable(QString::number(newer_size)));
    QVERIFY(!QFileInfo::exists(file + ".2"));
    const TsharkRows older = tshark_fields(file + ".1", packet_fields);
    const TsharkRows newer = tshark_fields(file, packet_fields);
    QVERIFY2(older.error.isEmpty() && newer.error.isEmpty(), qPrintable(older.error + newer.error));
    const QList<FieldRow> rows = older.rows + newer.rows;
    QVERIFY(!older.rows.isEmpty() && !newer.rows.isEmpty());
    // Requests and replies take turns across the two files, in time order, and the last is the
    // reply to the last poll.
    for (int i = 1; i < rows.size(); ++i) {
        QVERIFY(rows[i].value("krelt.direction") != rows[i - 1].value("krelt.direction"));
        QVERIFY(microseconds_between(rows[i - 1].value("frame.time_epoch"), rows[i].value("frame.time_epoch")) >= 0);
    }
    QCOMPARE(rows.last().value("krelt.direction"), QString("1"));
    QCOMPARE(rows.last().value("krelt.value"), QString("0x00001234,0x0000abcd"));
    QVERIFY(rows.size() < 2 * polls);  // the oldest files are gone
}

// tshark itself on the loopback interface (root here and in CI), its capture filter on the
// simulator's port, every reply split in two pieces 40 ms apart: the dissector finds the frames
// in the TCP segments and puts each reply together from its two.
void CaptureTsharkTest::live_tcp_capture_with_a_split_reply()
{
    if (::geteuid() != 0)
        QSKIP("capturing on the loopback interface needs root (as in CI)");
    LineRun line("tcp");
    QString why;
    QVERIFY2(line.start({"--fault", "split:2:40"}, &why), qPrintable(why));
    // A port of the test's own is in the capture filter too: a connection to it that shows in the
    // file proves that the capture sees the line, and, made after krelt's run, that the file holds
    // everything before it (packets are captured in order).
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString pcap = line.path("live.pcapng"), log = line.path("tshark-live.txt");
    const auto probes_captured = [&] {
        const ProgramRun read = run_program(QStringLiteral(TSHARK_PATH),
                                            {"-r", pcap, "-Y", QStringLiteral("tcp.port == %1").arg(probe.serverPort()),
                                             "-T", "fields", "-e", "frame.number"},
                                            tshark_environment(), 120000);
        return int(read.out.count(QLatin1Char('\n')));
    };
    const auto probe_until_captured = [&] {
        const int before = probes_captured();
        for (QDeadlineTimer deadline(60000); !deadline.hasExpired();) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, probe.serverPort());
            if (!socket.waitForConnected(10000))
                return false;
            socket.abort();
            if (probe.waitForNewConnection(10000))
                delete probe.nextPendingConnection();
            if (probes_captured() > before)
                return true;
        }
        return false;
    };
    QProcess live;
    live.setProcessEnvironment(tshark_environment());
    live.setStandardErrorFile(log);
    live.start(QStringLiteral(TSHARK_PATH),
               {"-i", "lo", "-f",
                QStringLiteral("tcp port %1 or tcp port %2").arg(line.sim().port()).arg(probe.serverPort()), "-w",
                pcap});
    QVERIFY(live.waitForStarted(30000));
    const auto log_text = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    };
    QVERIFY2(probe_until_captured(), qPrintable(log_text()));
    const ProgramRun run = line.krelt(split_args("read R100 4 then mix R100:2 X3:5 DRC200:1 then write R102 5 6"));
    QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
    QVERIFY2(probe_until_captured(), qPrintable(log_text()));
    ::kill(pid_t(live.processId()), SIGINT);
    QVERIFY(live.waitForFinished(30000));
    QVERIFY(line.stop_sim());

    const QStringList fields{"frame.number",     "frame.time_epoch",    "krelt.direction",   "krelt.command",
                             "krelt.value",      "krelt.group.value",   "krelt.error",       "krelt.sum_ok",
                             "krelt.request_in", "krelt.response_time", "tcp.segment.count", "_ws.col.Info"};
    const TsharkRows read =
        tshark_fields(pcap, fields, "krelt", {"-o", QStringLiteral("krelt.tcp_port:%1").arg(line.sim().port())});
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    const QString listing = describe_rows(read.rows);
    const QList<Expect> expected{
        {{"krelt.direction", "0"}, {"krelt.command", "46"}, {"_ws.col.Info", "→ 01 46 R00100 ×4"}},
        {{"krelt.direction", "1"},
         {"krelt.value", "0x00001234,0x0000abcd,0x00000007,0x0000ffff"},
         {"tcp.segment.count", "2"},
         {"krelt.sum_ok", "1"},
         {"_ws.col.Info", "← 01 46 ok 1234 ABCD 0007 FFFF"}},
        {{"krelt.direction", "0"}, {"krelt.command", "15"}},
        {{"krelt.direction", "1"},
         {"krelt.group.value", "0x00001234,0x0000abcd,0x000000a8,0x0009abcd"},
         {"tcp.segment.count", "2"},
         {"krelt.sum_ok", "1"}},
        {{"krelt.direction", "0"}, {"krelt.command", "47"}, {"krelt.value", "0x00000005,0x00000006"}},
        {{"krelt.direction", "1"}, {"krelt.error", "0"}, {"tcp.segment.count", "2"}, {"krelt.sum_ok", "1"}},
    };
    QVERIFY2(read.rows.size() == expected.size(), qPrintable(listing));
    for (int i = 0; i < expected.size(); ++i) {
        const QString wrong = differences(read.rows[i], expected[i]);
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("packet %1:\n%2%3").arg(i + 1).arg(wrong, listing)));
        if (i % 2 == 1) {
            QCOMPARE(read.rows[i].value("krelt.request_in"), read.rows[i - 1].value("frame.number"));
            const qint64 stamps_us = microseconds_between(read.rows[i - 1].value("frame.time_epoch"),
                                                          read.rows[i].value("frame.time_epoch"));
            QVERIFY(std::abs(response_us(read.rows[i]) - stamps_us) <= 1);
            QVERIFY2(stamps_us >= 40000, qPrintable(listing));
        }
    }
}

void CaptureTsharkTest::bad_capture_options_data()
{
    // clang-format off
    QTest::addColumn<bool>("sim");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("message");
    const QString unwritable = QStringLiteral("/nonexistent-folder/k.pcap");
    QTest::newRow("krelt: a file that cannot be written")
        << false << QStringList{"--offline", "--capture", unwritable, "read", "R100"} << 3 << unwritable;
    QTest::newRow("krelt: a size without a capture")
        << false << QStringList{"--offline", "--capture-size", "1", "read", "R100"} << 2 << "--capture-size belongs to --capture";
    QTest::newRow("krelt: a size of 0")
        << false << QStringList{"--offline", "--capture", "k.pcap", "--capture-size", "0", "read", "R100"} << 2
        << "--capture-size \"0\": wants megabytes";
    QTest::newRow("krelt: a size that is no number")
        << false << QStringList{"--offline", "--capture", "k.pcap", "--capture-size", "big", "read", "R100"} << 2
        << "--capture-size \"big\"";
    // Sizes a byte count cannot hold: refused, not turned into a limit of nonsense.
    QTest::newRow("krelt: an endless size")
        << false << QStringList{"--offline", "--capture", "k.pcap", "--capture-size", "inf", "read", "R100"} << 2
        << "--capture-size \"inf\"";
    QTest::newRow("krelt: a size that is not a number")
        << false << QStringList{"--offline", "--capture", "k.pcap", "--capture-size", "nan", "read", "R100"} << 2
        << "--capture-size \"nan\"";
    QTest::newRow("krelt: a size past a million megabytes")
        << false << QStringList{"--offline", "--capture", "k.pcap", "--capture-size", "1e300", "read", "R100"} << 2
        << "--capture-size \"1e300\"";
    // Below one byte: no limit it could mean.
    QTest::newRow("krelt: a size below one byte")
        << false << QStringList{"--offline", "--capture", "k.pcap", "--capture-size", "1e-9", "read", "R100"} << 2
        << "--capture-size \"1e-9\"";
    QTest::newRow("krelt-sim: a size below one byte")
        << true << QStringList{"--capture", "k.pcap", "--capture-size", "1e-9"} << 2 << "invalid value for --capture-size";
    QTest::newRow("krelt-sim: an endless size")
        << true << QStringList{"--capture", "k.pcap", "--capture-size", "inf"} << 2 << "invalid value for --capture-size";
    QTest::newRow("krelt-sim: a file that cannot be written") << true << QStringList{"--capture", unwritable} << 2 << unwritable;
    QTest::newRow("krelt-sim: a size without a capture")
        << true << QStringList{"--capture-size", "1"} << 2 << "--capture-size belongs to --capture";
    QTest::newRow("krelt-sim: a negative size")
        << true << QStringList{"--capture", "k.pcap", "--capture-size", "-1"} << 2 << "invalid value for --capture-size";
    // clang-format on
}

// Refused before anything is served or sent, with a reason.
void CaptureTsharkTest::bad_capture_options()
{
    QFETCH(bool, sim);
    QFETCH(QStringList, args);
    QFETCH(int, exit_code);
    QFETCH(QString, message);
    const ProgramRun run =
        sim ? run_program(QStringLiteral(KRELT_SIM_PATH), args, QProcessEnvironment::systemEnvironment(), 60000)
            : run_krelt(args);
    QVERIFY2(run.exit_code == exit_code && run.err.contains(message), qPrintable(describe(run)));
    QVERIFY(!QFileInfo::exists("k.pcap"));
}

void CaptureTsharkTest::capture_files_that_are_not_plain_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("sim");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("message");
    QTest::newRow("krelt: a FIFO nobody reads") << "fifo" << false << 3 << "a FIFO with no reader";
    QTest::newRow("krelt-sim: a FIFO nobody reads") << "fifo" << true << 2 << "a FIFO with no reader";
    QTest::newRow("krelt: a FIFO with a size limit") << "fifo read, limit" << false << 3 << "--capture-size cannot move";
    QTest::newRow("krelt: a FIFO that is read") << "fifo read" << false << 0 << "";
    QTest::newRow("krelt: a file krelt-sim is writing") << "locked" << false << 3 << "another program is writing it";
    QTest::newRow("krelt-sim: a file krelt-sim is writing") << "locked" << true << 2 << "another program is writing it";
    // clang-format on
}

// At once, never waiting: a FIFO is refused when nobody reads it, and written when somebody does (a
// read krelt makes is in what the reader gets); a file another tool writes is refused and left as
// it was.
void CaptureTsharkTest::capture_files_that_are_not_plain()
{
    QFETCH(QString, kind);
    QFETCH(bool, sim);
    QFETCH(int, exit_code);
    QFETCH(QString, message);
    LineRun line("tcp");
    QString why;
    QVERIFY2(line.start({}, &why), qPrintable(why));
    const QString file = kind == "locked" ? line.sim_capture() : line.path("capture.fifo");
    int reader = -1;
    if (kind.startsWith("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
        if (kind.startsWith("fifo read"))
            reader = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    const qint64 sim_bytes = QFileInfo(line.sim_capture()).size();
    QStringList args{"--capture", file};
    if (kind.endsWith("limit"))
        args << "--capture-size"
             << "1";
    const ProgramRun run = sim ? run_program(QStringLiteral(KRELT_SIM_PATH), args + QStringList{"--tcp", "127.0.0.1:0"},
                                             QProcessEnvironment::systemEnvironment(), 60000)
                               : line.krelt(args + QStringList{"read", "R100", "2"});
    QByteArray read;
    if (reader >= 0) {
        char buffer[65536];
        for (qint64 got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
            read.append(buffer, int(got));
        ::close(reader);
    }
    QVERIFY2(run.exit_code == exit_code && run.err.contains(message), qPrintable(describe(run)));
    QVERIFY(line.stop_sim());
    if (kind == "fifo read") {
        // The reply as the PLC sent it, after the file header and the packet headers.
        QVERIFY2(read.startsWith(QByteArray::fromHex("d4c3b2a1")) && read.contains(plc_frame("014601234ABCD")),
                 read.toHex().constData());
    }
    if (kind == "locked")  // krelt-sim's capture is whole: its header, the request and reply krelt sent first
        QVERIFY(QFileInfo(line.sim_capture()).size() >= sim_bytes);
}

// A FIFO's reader that goes away mid-run: krelt's next packet cannot be written, the capture stops
// with a word on standard error, the poll goes on, and its exit code says the capture stopped.
void CaptureTsharkTest::fifo_reader_gone_stops_the_capture()
{
    LineRun line("tcp");
    QString why;
    QVERIFY2(line.start({}, &why), qPrintable(why));
    const QString fifo = line.path("capture.fifo");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    KreltProcess krelt;
    QVERIFY(krelt.start(line.link_args() + split_args("--capture " + fifo + " --interval 5 read R100 2")));
    QByteArray read;
    QDeadlineTimer deadline(60000);
    while (read.size() < 200 && !deadline.hasExpired()) {
        char buffer[4096];
        const qint64 got = ::read(reader, buffer, sizeof buffer);
        if (got > 0)
            read.append(buffer, int(got));
        else
            QTest::qWait(10);
    }
    ::close(reader);
    QVERIFY2(read.size() >= 200, read.toHex().constData());
    // The polls go on every 5 ms: the next packet meets no reader, and krelt says the capture stopped
    // (waited for as said, not counted in the lines seen so far, which may lag the polls made).
    QVERIFY2(krelt.wait_for_error(QRegularExpression::escape("capture stopped: cannot write " + fifo)),
             qPrintable(krelt.result().err));
    const ProgramRun run = krelt.stop_with(SIGTERM);
    QVERIFY2(run.exit_code == 5 && run.err.contains("capture stopped: cannot write " + fifo),
             qPrintable(describe(run)));
    QVERIFY(line.stop_sim());
}

void CaptureTsharkTest::failed_write_stops_the_capture_data()
{
    // clang-format off
    QTest::addColumn<bool>("sim");
    QTest::newRow("krelt") << false;
    QTest::newRow("krelt-sim") << true;
    // clang-format on
}

// A file size limit of 2048 bytes (ulimit -f 4, SIGXFSZ ignored) makes a write fail half-way
// through a packet: the file ends with its last whole packet, the tool goes on and its exit code
// says the capture stopped.
void CaptureTsharkTest::failed_write_stops_the_capture()
{
    QFETCH(bool, sim);
    constexpr qint64 limit = 2048;
    const QStringList shell{"-c", "trap '' XFSZ; ulimit -f 4; exec \"$@\"", "sh"};
    QTemporaryDir dir;
    const QString file = dir.filePath(sim ? "sim.pcap" : "krelt.pcap");
    SimProcess plc(sim ? QStringLiteral("/bin/sh") : QStringLiteral(KRELT_SIM_PATH));
    const QStringList sim_args{"--tcp", "127.0.0.1:0", "--load", write_test_file(dir, "registers.txt", registers)};
    QVERIFY2(
        plc.start(sim ? shell + QStringList{KRELT_SIM_PATH} + sim_args + QStringList{"--capture", file} : sim_args),
        qPrintable(plc.error_text()));
    const QStringList krelt_args =
        split_args(QStringLiteral("--tcp %1:%2 --repeat 100 --interval 0 read R100 2").arg(plc.host()).arg(plc.port()));
    const ProgramRun run =
        sim ? run_krelt(krelt_args)
            : run_program("/bin/sh", shell + QStringList{KRELT_CLI_PATH, "--capture", file} + krelt_args,
                          QProcessEnvironment::systemEnvironment(), 120000);
    int exit_code = run.exit_code;
    if (sim) {
        QVERIFY2(run.exit_code == 0, qPrintable(describe(run)));
        plc.signal_and_wait(SIGTERM);
        exit_code = plc.process().exitCode();
    }
    const QString err = sim ? QString::fromLocal8Bit(plc.stderr_text()) : run.err;
    QVERIFY2(exit_code == 5 && err.contains("capture stopped: cannot write " + file),
             qPrintable(QStringLiteral("exit %1\n%2").arg(exit_code).arg(err)));
    // Read with the real tshark: no packet cut short, 24 bytes of file header and each packet's 16.
    const TsharkRows rows = tshark_fields(file, {"frame.len", "_ws.col.Info"});
    QVERIFY2(rows.error.isEmpty(), qPrintable(rows.error));
    qint64 size = 24;
    for (const FieldRow &row : rows.rows)
        size += 16 + row.value("frame.len").toLongLong();
    QCOMPARE(QFileInfo(file).size(), size);
    QVERIFY2(size <= limit && size > limit - 100, qPrintable(QString::number(size)));
}

QTEST_GUILESS_MAIN(CaptureTsharkTest)
#include "capture_tshark_test.moc"
