// SPDX-License-Identifier: Apache-2.0
// Every fault mode of krelt-sim, seen on the wire and by the driver's decoders.
#include "tests/sim/sim_client.h"
#include "tests/sim/sim_frames.h"

#include "protocol/mixed_codec.h"
#include "protocol/register_model.h"
#include "protocol/reply_decoder.h"
#include "protocol/request_composer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTime>

using namespace krelt;
using namespace krelt::test;

namespace {

const QByteArray registers = "1 R100 1 2 3 0xFFFF\n1 WX0 0x00A8\n1 DRC200 0x0009ABCD\n";
using sim_frames::read_reply;
using sim_frames::read_request;  // R100 to R103
const QList<DataElementGroup> mixed_groups{{"R", 100, 2}, {"X", 3, 5}, {"DRC", 200, 1}};
constexpr int quiet_ms = 300;  // how long "nothing more" is watched for

struct Sim
{
    SimProcess process;
    std::unique_ptr<QTemporaryFile> file;
    std::unique_ptr<QTcpSocket> socket;

    bool start(const QStringList &faults)
    {
        file = load_file(registers);
        QStringList args{"--trace", "--load", file->fileName()};
        for (int i = 0; i < faults.size(); ++i) {  // a fault, or an option and its value
            if (faults[i].startsWith("--")) {
                args << faults[i] << faults.value(i + 1);
                ++i;
            } else {
                args << "--fault" << faults[i];
            }
        }
        if (!process.start(args))
            return false;
        socket = connect_to(process);
        return socket != nullptr;
    }
};

int single_status(const QByteArray &reply)
{
    const AreaRequest request{OpRead, "R", 100, 8, 16, 4, 1, {}};
    QByteArray answer;
    return decode_reply(request, compose_request(request).value(), reply, answer);
}

ComposedMixedRead mixed_composed()
{
    return compose_mixed_read(1, mixed_groups).value();
}

QByteArray mixed_request()
{
    return mixed_composed().frame;
}

int mixed_status(const QByteArray &reply)
{
    QByteArray data;
    return decode_mixed_reply(mixed_composed(), reply, data);
}

QByteArray resummed(QByteArray reply)
{
    return with_sum(reply.left(reply.size() - 3));
}

// One request composed by the driver, its reply and the driver's verdict (with the data read).
struct Roundtrip
{
    QByteArray request;
    QByteArray reply;
    QByteArray data;
    int status = -1;
};

Roundtrip roundtrip(QTcpSocket &socket, int op, const QString &type, int addr, const QByteArray &host_data,
                    int data_bits, int count)
{
    Roundtrip r;
    const AreaRequest request{Op(op), type, addr, int(host_data.size()), data_bits, count, 1, host_data};
    const std::optional<ComposedRequest> composed = compose_request(request);
    if (!composed)
        return r;
    r.request = composed->frame;
    r.reply = exchange(socket, r.request, composed->expected_reply_length);
    QByteArray answer;
    r.status = decode_reply(request, *composed, r.reply, answer);
    if (r.status == 0 && op == 0)
        r.data = answer;
    return r;
}

}  // namespace

class SimFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void changed_replies_data();
    void changed_replies();
    void silence();
    void delay_keeps_order();
    void random_delay_within_range();
    void split_into_pieces();
    void hold_until_next_frame();
    void garbage_is_reproducible();
    void fault_rate_with_seed();
    void lose_writes_data();
    void lose_writes();
    void lose_writes_at_fault_rate();
    void bad_fault_option_data();
    void bad_fault_option();
};

void SimFaultsTest::changed_replies_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QByteArray>("reply");  // to the R100 read
    QTest::addColumn<int>("single");        // decode_reply's verdict, -1: not framed for it
    QTest::addColumn<int>("mixed");         // decode_mixed_reply's verdict on the mixed read

    QByteArray error4 = read_reply;
    error4[5] = '4';
    QByteArray bad_station = read_reply;
    bad_station.replace(1, 2, "02");
    QByteArray bad_sum = read_reply;
    bad_sum.replace(22, 2, "5C");

    QTest::newRow("error:4") << QStringList{"error:4"} << resummed(error4) << 0x20010004 << 0x200A0004;
    QTest::newRow("error:e") << QStringList{"error:e"} << resummed(QByteArray(read_reply).replace(5, 1, "e"))
                             << 0x20010004 << 0x200A000E;
    QTest::newRow("error:G") << QStringList{"error:G"} << resummed(QByteArray(read_reply).replace(5, 1, "G"))
                             << 0x20010004 << 0x200A00FF;
    QTest::newRow("bad-sum") << QStringList{"bad-sum"} << bad_sum << 0x20010004 << 0x20010005;
    QTest::newRow("bad-station") << QStringList{"bad-station"} << resummed(bad_station) << 0x20010004 << 0x20010001;
    QTest::newRow("truncate") << QStringList{"truncate"} << read_reply.left(12) << -1 << -1;
    QTest::newRow("truncate:5") << QStringList{"truncate:5"} << read_reply.left(5) << -1 << -1;
    QTest::newRow("truncate:0") << QStringList{"truncate:0"} << QByteArray() << -1 << -1;
    QTest::newRow("error and truncate") << QStringList{"error:7", "truncate:6"} << QByteArray("\x02" "01467") << -1 << -1;
    QTest::newRow("no fault at rate 0") << QStringList{"bad-sum", "--fault-rate", "0"} << read_reply << 0 << 0;
    // clang-format on
}

void SimFaultsTest::changed_replies()
{
    QFETCH(QStringList, faults);
    QFETCH(QByteArray, reply);
    QFETCH(int, single);
    QFETCH(int, mixed);

    Sim sim;
    QVERIFY2(sim.start(faults), sim.process.error_text());
    sim.socket->write(read_request);
    QByteArray got;
    if (reply.isEmpty())
        QVERIFY(sim.process.wait_for_stderr("fault  (truncate:0)"));
    else
        got = read_bytes(*sim.socket, reply.size(), reply_wait_ms);
    got += read_bytes(*sim.socket, 0, quiet_ms);
    QCOMPARE(got, reply);
    if (single >= 0)
        QCOMPARE(single_status(got), single);
    if (mixed >= 0) {
        const QByteArray mixed_reply = exchange(*sim.socket, mixed_request(), 29);
        QCOMPARE(mixed_reply.size(), 29);
        QCOMPARE(mixed_status(mixed_reply), mixed);
    }
    QVERIFY(sim.process.stop());
}

void SimFaultsTest::silence()
{
    Sim sim;
    QVERIFY2(sim.start({"silence"}), sim.process.error_text());
    sim.socket->write(read_request);
    QVERIFY(sim.process.wait_for_stderr("tx  (no reply)"));
    QCOMPARE(read_bytes(*sim.socket, 0, quiet_ms), QByteArray());
    QVERIFY(sim.process.stderr_text().contains("rx <STX>014604R0010074<ETX>"));
    QVERIFY(sim.process.stop());
}

// A delayed reply comes no earlier than asked, and replies to frames sent together keep their order.
void SimFaultsTest::delay_keeps_order()
{
    Sim sim;
    QVERIFY2(sim.start({"delay:400"}), sim.process.error_text());
    const QByteArray probe = with_sum("\x02"
                                      "014401X0000");
    const QByteArray probe_reply = with_sum("\x02"
                                            "0144"
                                            "0"
                                            "0");
    QElapsedTimer clock;
    clock.start();
    sim.socket->write(read_request + probe);
    const QByteArray first = read_bytes(*sim.socket, read_reply.size(), reply_wait_ms);
    const qint64 first_at = clock.elapsed();
    const QByteArray second = read_bytes(*sim.socket, probe_reply.size(), reply_wait_ms);
    const qint64 second_at = clock.elapsed();
    QCOMPARE(first, read_reply);
    QCOMPARE(second, probe_reply);
    QVERIFY2(first_at >= 400, qPrintable(QString::number(first_at)));
    QVERIFY2(second_at >= 800, qPrintable(QString::number(second_at)));
    QVERIFY(sim.process.stop());
}

void SimFaultsTest::random_delay_within_range()
{
    Sim sim;
    QVERIFY2(sim.start({"delay:150-300", "--seed", "3"}), sim.process.error_text());
    for (int i = 0; i < 4; ++i) {
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(exchange(*sim.socket, read_request, read_reply.size()), read_reply);
        QVERIFY2(clock.elapsed() >= 150, qPrintable(QString::number(clock.elapsed())));
    }
    QVERIFY(sim.process.stop());
}

void SimFaultsTest::split_into_pieces()
{
    Sim sim;
    QVERIFY2(sim.start({"split:3:300", "error:5"}), sim.process.error_text());
    QByteArray expected = read_reply;
    expected[5] = '5';
    expected = resummed(expected);
    QCOMPARE(exchange(*sim.socket, read_request, expected.size()), expected);
    // The simulator writes a piece's trace line once the piece is out: the last one may follow
    // the reply's last byte by a moment.
    QTRY_VERIFY_WITH_TIMEOUT(sim.process.stderr_text().count(" tx ") >= 3, 10000);
    // Three pieces on the trace, together the reply, each sent at least the pause after the one before
    // (the simulator's own clock: the test's reading may lag behind on a loaded machine).
    QByteArray pieces;
    QList<QTime> sent;
    for (const QByteArray &line : sim.process.stderr_text().split('\n')) {
        const int at = line.indexOf(" tx ");
        if (at >= 0) {
            pieces += line.mid(at + 4);
            sent << QTime::fromString(QString::fromLatin1(line.left(12)), "HH:mm:ss.zzz");
        }
    }
    QCOMPARE(sent.size(), 3);
    QCOMPARE(pieces, QByteArray("<STX>01465000100020003FFFF" + expected.mid(22, 2) + "<ETX>"));
    for (int i = 1; i < sent.size(); ++i) {
        const int gap = (sent[i - 1].msecsTo(sent[i]) + 86400000) % 86400000;
        QVERIFY2(gap >= 299, qPrintable(QString::number(gap)));  // trace times are cut to milliseconds
    }
    QVERIFY(sim.process.stop());
}

// hold keeps a reply back until the next frame comes in, then sends it before that frame's own
// reply (held too, until the frame after).
void SimFaultsTest::hold_until_next_frame()
{
    Sim sim;
    QVERIFY2(sim.start({"hold"}), sim.process.error_text());
    const QByteArray probe = with_sum("\x02"
                                      "014401X0000");
    const QByteArray probe_reply = with_sum("\x02"
                                            "0144"
                                            "0"
                                            "0");
    sim.socket->write(read_request);
    QVERIFY(sim.process.wait_for_stderr("hold"));
    QCOMPARE(read_bytes(*sim.socket, 0, quiet_ms), QByteArray());
    sim.socket->write(probe);
    QCOMPARE(read_bytes(*sim.socket, read_reply.size(), reply_wait_ms), read_reply);
    QCOMPARE(read_bytes(*sim.socket, 0, quiet_ms), QByteArray());
    sim.socket->write(read_request);
    QCOMPARE(read_bytes(*sim.socket, probe_reply.size(), reply_wait_ms), probe_reply);
    QVERIFY(sim.process.stop());
}

// garbage:N puts N bytes after the reply; the same seed gives the same bytes.
void SimFaultsTest::garbage_is_reproducible()
{
    QList<QByteArray> runs;
    for (const char *seed : {"11", "11", "12"}) {
        Sim sim;
        QVERIFY2(sim.start({"garbage:40", "--seed", seed}), sim.process.error_text());
        const QByteArray got = exchange(*sim.socket, read_request, read_reply.size() + 40);
        QCOMPARE(got.size(), read_reply.size() + 40);
        QVERIFY(got.startsWith(read_reply));
        QCOMPARE(single_status(got.left(read_reply.size())), 0);  // the reply itself is untouched
        QCOMPARE(single_status(got), 0x20010004);                 // judged whole, the bytes after it do not fit
        runs << got;
        const QByteArray mixed = exchange(*sim.socket, mixed_request(), 29 + 40);
        QCOMPARE(mixed.size(), 29 + 40);
        QCOMPARE(mixed_status(mixed), 0x20010005);  // judged whole: not the length of its reply
        QVERIFY(sim.process.stop());
    }
    QCOMPARE(runs[0], runs[1]);
    QVERIFY(runs[0] != runs[2]);
}

// --fault-rate applies the faults to that share of replies, in an order fixed by the seed.
void SimFaultsTest::fault_rate_with_seed()
{
    QList<QByteArray> patterns;
    for (const char *seed : {"42", "42"}) {
        Sim sim;
        QVERIFY2(sim.start({"bad-sum", "--fault-rate", "0.5", "--seed", seed}), sim.process.error_text());
        QByteArray pattern;
        for (int i = 0; i < 40; ++i) {
            const QByteArray got = exchange(*sim.socket, read_request, read_reply.size());
            QVERIFY(got.size() == read_reply.size());
            pattern += got == read_reply ? '.' : 'F';
        }
        QVERIFY2(pattern.count('F') >= 5 && pattern.count('.') >= 5, pattern.constData());
        patterns << pattern;
        QVERIFY(sim.process.stop());
    }
    QCOMPARE(patterns[0], patterns[1]);
}

// A PLC whose program drives the points takes a write and keeps its own values: the write is
// acknowledged as usual, a read gives the value from before.
void SimFaultsTest::lose_writes_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("addr");
    QTest::addColumn<QByteArray>("before");   // host data read before the write (the load file's)
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<int>("read_bits");       // data bits of the read back
    QTest::addColumn<bool>("stored");

    struct Write
    {
        const char *name;  // the command the driver chooses for it
        const char *type;
        int addr;
        QByteArray before, written;
        int read_bits;
    };
    const QList<Write> writes{
        {"words (47)", "R", 100, QByteArray::fromHex("01000200"), QByteArray::fromHex("3412CDAB"), 16},
        {"32-bit register (47)", "DRC", 200, QByteArray::fromHex("CDAB0900"), QByteArray::fromHex("78563412"), 32},
        {"bits (45)", "X", 2, QByteArray::fromHex("000100"), QByteArray::fromHex("010001"), 1},
        {"one bit (42)", "X", 4, QByteArray::fromHex("00"), QByteArray::fromHex("01"), 1},
    };
    for (const Write &w : writes) {
        QTest::addRow("%s stored", w.name) << QStringList{} << w.type << w.addr << w.before << w.written
                                           << w.read_bits << true;
        QTest::addRow("%s lost", w.name) << QStringList{"lose-writes"} << w.type << w.addr << w.before << w.written
                                         << w.read_bits << false;
    }
    const Write &r = writes[0];
    QTest::newRow("lost with a delay") << QStringList{"lose-writes", "delay:50"} << r.type << r.addr << r.before
                                       << r.written << r.read_bits << false;
    QTest::newRow("stored at rate 0") << QStringList{"lose-writes", "--fault-rate", "0"} << r.type << r.addr << r.before
                                      << r.written << r.read_bits << true;
    // clang-format on
}

void SimFaultsTest::lose_writes()
{
    QFETCH(QStringList, faults);
    QFETCH(QString, type);
    QFETCH(int, addr);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, written);
    QFETCH(int, read_bits);
    QFETCH(bool, stored);

    Sim sim;
    QVERIFY2(sim.start(faults), sim.process.error_text());
    const int count = is_bit_type(type) ? written.size() : written.size() / (type == "DRC" ? 4 : 2);
    const Roundtrip first = roundtrip(*sim.socket, 0, type, addr, before, read_bits, count);
    QCOMPARE(first.status, 0);
    QCOMPARE(first.data, before);

    const Roundtrip write = roundtrip(*sim.socket, 1, type, addr, written, 16, count);
    QCOMPARE(write.status, 0);
    QCOMPARE(write.reply, with_sum(write.request.left(5) + "0"));  // accepted, the usual reply

    const Roundtrip back = roundtrip(*sim.socket, 0, type, addr, before, read_bits, count);
    QCOMPARE(back.status, 0);
    QCOMPARE(back.data, stored ? written : before);
    QVERIFY(sim.process.stop());
}

// At a fault rate, the writes picked lose their values and the others are stored: every read
// gives the last value written or the one before it, and both happen.
void SimFaultsTest::lose_writes_at_fault_rate()
{
    Sim sim;
    QVERIFY2(sim.start({"lose-writes", "--fault-rate", "0.5", "--seed", "5"}), sim.process.error_text());
    QByteArray held = QByteArray::fromHex("0100");  // R100 from the load file
    int stored = 0, lost = 0;
    for (int i = 2; i < 32; ++i) {
        QByteArray value(2, '\0');  // the host's 16 bits, low byte first
        value[0] = char(i);
        QCOMPARE(roundtrip(*sim.socket, 1, "R", 100, value, 16, 1).status, 0);
        const Roundtrip back = roundtrip(*sim.socket, 0, "R", 100, value, 16, 1);
        QCOMPARE(back.status, 0);
        if (back.data == value) {
            ++stored;
            held = value;
        } else {
            QCOMPARE(back.data, held);
            ++lost;
        }
    }
    QVERIFY2(stored >= 5 && lost >= 5, qPrintable(QStringLiteral("%1 stored, %2 lost").arg(stored).arg(lost)));
    QVERIFY(sim.process.stop());
}

void SimFaultsTest::bad_fault_option_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown") << QStringList{"--fault", "explode"};
    QTest::newRow("delay without time") << QStringList{"--fault", "delay"};
    QTest::newRow("delay range reversed") << QStringList{"--fault", "delay:300-100"};
    QTest::newRow("error code too long") << QStringList{"--fault", "error:12"};
    QTest::newRow("split without pause") << QStringList{"--fault", "split:3"};
    QTest::newRow("garbage negative") << QStringList{"--fault", "garbage:-1"};
    QTest::newRow("rate above 1") << QStringList{"--fault-rate", "1.5"};
    QTest::newRow("lose-writes with a value") << QStringList{"--fault", "lose-writes:1"};
    // clang-format on
}

void SimFaultsTest::bad_fault_option()
{
    QFETCH(QStringList, args);
    expect_refused_command_line(args);
}

QTEST_GUILESS_MAIN(SimFaultsTest)
#include "sim_faults_test.moc"
