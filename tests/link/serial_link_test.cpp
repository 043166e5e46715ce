// SPDX-License-Identifier: Apache-2.0
// The serial link, on a socat pty pair: the probe a serial driver sends when
// it is created, and requests over the line.
#include "framework/status.h"
#include "tests/link/support/driver_fixture.h"
#include "tests/link/support/fake_link.h"
#include "tests/support_common/frames.h"
#include "tests/support_common/pty_pair.h"

#include <QThread>
#include <QtTest>

using krelt::test::framed;
using krelt::test::plc_frame;
using namespace krelt;

namespace {

const QByteArray probe_frame = framed("014401X000044");
const QByteArray probe_reply = plc_frame("014401");
const QByteArray read_frame = framed("014604R0010074");
const QByteArray read_reply = framed("01460000100020003FFFF5B");
const QByteArray read_data = QByteArray::fromHex("010002000300FFFF");

// The probe (the first frame) draws no answer; then a read of R100..R103, a
// write, or the mixed read of one register.
Script plc_by_command(bool answer_probe = false)
{
    return [answer_probe](const QByteArray &frame, int index) {
        if (index == 0)
            return answer_probe ? Reply{Chunk{0, probe_reply}} : Reply();
        const QByteArray command = frame.mid(3, 2);
        if (command == "46")
            return Reply{Chunk{0, read_reply}};
        if (command == "47")
            return Reply{Chunk{0, plc_frame("01470")}};
        if (command == "15")
            return Reply{Chunk{0, plc_frame("01150"
                                            "1234")}};
        return Reply();
    };
}

class SerialDriver : public LinkedDriver
{
public:
    // The driver is made by create(), so that a test can act on the line first.
    SerialDriver(Script script, LinkSettings settings)
    {
        if (!pty.start())
            return;
        peer = PlcPeer::on_fd(krelt::test::PtyPair::open_raw(pty.second()), std::move(script));
        port.setPortName(pty.first());
        apply_settings(port, settings);
        connected = port.open(QIODevice::ReadWrite) && port.setBaudRate(9600) && port.setDataBits(QSerialPort::Data8)
                    && port.setParity(QSerialPort::NoParity) && port.setStopBits(QSerialPort::OneStop);
        device = &port;
    }
    void create() { make_driver(&port, nullptr); }
    ~SerialDriver() override
    {
        log.reset();
        driver.reset();
        port.close();
    }

    // Bytes on the driver's end of the line not yet read, wherever they lie.
    int unread() { return int(port.bytesAvailable()) + unread_in_kernel(port.handle()); }

    krelt::test::PtyPair pty;
    DrvSerial port;
};

}  // namespace

class SerialLinkTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        krelt::test::PtyPair probe;
        if (!probe.start())
            QFAIL("socat could not make a pty pair (is socat installed?)");
    }

    void probe_is_written_at_creation()
    {
        SerialDriver line(silent_plc(), LinkSettings{});
        QVERIFY(line.connected);
        line.create();
        QCOMPARE(line.sent_frames(), QList<QByteArray>{probe_frame});
        QCOMPARE(line.driver->link_state, 0);
        QCOMPARE(line.driver->timed_out, false);
    }

    void other_links_write_nothing_at_creation()
    {
        TcpDriver tcp(always_answer(probe_reply), LinkSettings{});
        QVERIFY(tcp.connected);
        QCOMPARE(tcp.sent_frames(), QList<QByteArray>());

        // A driver given both links takes the serial one and probes there only.
        SerialDriver line(silent_plc(), LinkSettings{});
        QVERIFY(line.connected);
        KreltAscii both(QStringLiteral("both"), &line.port, &tcp.socket);
        QCOMPARE(both.link, static_cast<QIODevice *>(&line.port));
        QCOMPARE(line.sent_frames(), QList<QByteArray>{probe_frame});
        QCOMPARE(tcp.sent_frames(), QList<QByteArray>());
    }

    void probe_reply_is_left_for_the_first_exchange()
    {
        SerialDriver line(plc_by_command(true), LinkSettings{});
        QVERIFY(line.connected);
        line.create();
        // The probe reads nothing back: its answer waits on the line.
        for (int waited = 0; line.unread() < probe_reply.size() && waited < 20000; waited += 2)
            QThread::msleep(2);
        line.port.waitForReadyRead(0);
        QCOMPARE(line.port.peek(100), probe_reply);
        // The first exchange drops it before it writes its own frame.
        const Answer got = line.read(QStringLiteral("Boiler"), 1, QStringLiteral("R"), 100, 8, 16, 4);
        QCOMPARE(got.status, 0);
        QCOMPARE(got.ba, read_data);
    }

    void stale_input_is_dropped_before_the_probe()
    {
        SerialDriver line(silent_plc(), LinkSettings{});
        QVERIFY(line.connected);
        const QByteArray stale = plc_frame("014401") + "noise";
        line.peer->push(stale);
        QVERIFY(wait_unread_in_kernel(line.port.handle(), stale.size()));
        line.create();
        QCOMPARE(line.unread(), 0);
        QCOMPARE(line.sent_frames(), QList<QByteArray>{probe_frame});
    }

    void probe_waits_data()
    {
        // clang-format off
        QTest::addColumn<QByteArray>("stale");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("looks");  // waitForReadyRead(0): the stale check, then each look for the answer

        QTest::newRow("answered at once") << QByteArray() << probe_reply << 2;
        QTest::newRow("answered with more") << QByteArray() << probe_reply + "xy" << 2;
        QTest::newRow("silent") << QByteArray() << QByteArray() << 102;
        QTest::newRow("answer of 9 bytes") << QByteArray() << probe_reply.left(9) << 102;
        QTest::newRow("stale bytes, silent") << QByteArray("noise") << QByteArray() << 102;
        // clang-format on
    }
    void probe_waits()
    {
        QFETCH(QByteArray, stale);
        QFETCH(QByteArray, answer);
        QFETCH(int, looks);
        // A port that is not open: the probe's frame goes nowhere and the
        // driver is made all the same. The probe is then run again on a link
        // whose answer is scripted.
        DrvSerial closed;
        KreltAscii driver(QStringLiteral("t"), &closed, nullptr);
        QCOMPARE(driver.link, static_cast<QIODevice *>(&closed));
        FakeLink fake;
        fake.unpulled = stale;
        fake.on_frame = [&](const QByteArray &) { return QList<FakeLink::Arrival>{{0, answer, false}}; };
        driver.link = &fake;
        driver.probe_serial_link();
        QCOMPARE(fake.written, QList<QByteArray>{probe_frame});
        QCOMPARE(fake.count(QStringLiteral("waitForReadyRead(0)")), looks);
        QCOMPARE(fake.calls.count(QStringLiteral("read")), stale.isEmpty() ? 0 : 1);
        QCOMPARE(fake.bytesAvailable(), qint64(answer.size()));
        QCOMPARE(driver.link_state, 0);
    }

    void requests_over_the_line()
    {
        SerialDriver line(plc_by_command(), LinkSettings{0, 5000, 0});
        QVERIFY(line.connected);
        line.create();
        const Answer read = line.read(QStringLiteral("Boiler"), 1, QStringLiteral("R"), 100, 8, 16, 4);
        QCOMPARE(read.status, 0);
        QCOMPARE(read.ba, read_data);
        const QByteArray data = QByteArray::fromHex("3412FF00");
        const Answer write = line.write(QStringLiteral("Boiler"), 1, QStringLiteral("D"), 10, data, 4, 16, 2);
        QCOMPARE(write.status, 0);
        QCOMPARE(write.ba, data);
        const Answer mixed = line.mixed(QStringLiteral("Boiler"), 1, {group(QStringLiteral("R"), 100, 1)});
        QCOMPARE(mixed.status, 0);
        QCOMPARE(mixed.ba, QByteArray::fromHex("3412"));
        QCOMPARE(line.sent_frames(), (QList<QByteArray>{probe_frame, read_frame, framed("014702D00010123400FF1B"),
                                                        plc_frame("011501"
                                                                  "01>0064")}));
    }

    void reply_split_byte_by_byte()
    {
        SerialDriver line(
            [](const QByteArray &, int index) { return index == 0 ? Reply() : byte_by_byte(read_reply, 2); },
            LinkSettings{0, 10000, 0});
        QVERIFY(line.connected);
        line.create();
        QCOMPARE(line.read(QStringLiteral("Boiler"), 1, QStringLiteral("R"), 100, 8, 16, 4).ba, read_data);
    }

    void silent_plc_gets_every_attempt()
    {
        SerialDriver line(silent_plc(), LinkSettings{2, 60, 0});
        QVERIFY(line.connected);
        line.create();
        const Answer got = line.read(QStringLiteral("Boiler"), 1, QStringLiteral("R"), 100, 8, 16, 4);
        QCOMPARE(got.status, int(StatusReplyTimeout));
        QVERIFY(got.ba.isEmpty());
        QCOMPARE(line.sent_frames(), (QList<QByteArray>{probe_frame, read_frame, read_frame, read_frame}));
    }
};

QTEST_GUILESS_MAIN(SerialLinkTest)
#include "serial_link_test.moc"
