// SPDX-License-Identifier: Apache-2.0
// The bytes of krelt's capture against those of the PLC it talked to, on TCP and on a socat pty:
// every byte the host wrote is every byte the PLC received, and every byte the host read is what
// the PLC sent, in order, whatever the PLC did wrong. Two PLCs: krelt-sim with each of its faults
// (its own capture is the other side), and a scripted PLC in this process (what it wrote and what
// it received is the other side), which is late, splits a reply, drops a start character, sends
// junk and a trailing blank, stays silent for a retry, and answers a mixed read.
#include "tests/capture/pcap_reading.h"
#include "tests/cli/krelt_runs.h"
#include "tests/support_common/plc_peer.h"
#include "tests/support_common/pty_pair.h"
#include "tests/support_common/sim_process.h"

#include <QMutex>
#include <QtTest>

using namespace krelt::test;

namespace {

// The bytes of a capture, by direction (0 to the PLC, 1 from it), each packet's payload after its
// header; and, for the direction from the PLC, how many of them came after the last packet to it.
struct Streams
{
    QByteArray sent[2];
    int from_plc_after_last_request = 0;
};

bool read_streams(const QString &path, Streams *streams, QString *error)
{
    const std::optional<PcapFile> file = read_pcap(path, error);
    if (!file)
        return false;
    for (const PcapPacket &packet : file->packets) {
        if (packet.data.size() < 6 || packet.data.size() < 6 + quint8(packet.data[5])) {
            *error = path + QStringLiteral(": a packet shorter than its header");
            return false;
        }
        const int direction = packet.data[1];
        const QByteArray payload = packet.data.mid(6 + quint8(packet.data[5]));
        if (packet.line_size != packet.data.size()) {
            *error = path + QStringLiteral(": a packet cut short");
            return false;
        }
        streams->sent[direction & 1] += payload;
        if (direction == 0)
            streams->from_plc_after_last_request = 0;
        else
            streams->from_plc_after_last_request += payload.size();
    }
    return true;
}

// Printable, for messages.
QString shown(const QByteArray &bytes)
{
    QString text;
    for (const char c : bytes)
        text += c >= 0x20 && c < 0x7f ? QString(QLatin1Char(c))
                                      : QStringLiteral("<%1>").arg(quint8(c), 2, 16, QLatin1Char('0'));
    return text;
}

QString both(const QByteArray &host, const QByteArray &plc)
{
    return QStringLiteral("\n host: %1\n  plc: %2").arg(shown(host), shown(plc));
}

}  // namespace

class CaptureBytesTest : public QObject
{
    Q_OBJECT

private slots:
    void host_and_simulator_hold_the_same_bytes_data();
    void host_and_simulator_hold_the_same_bytes();
    void host_and_scripted_plc_hold_the_same_bytes_data();
    void host_and_scripted_plc_hold_the_same_bytes();
};

void CaptureBytesTest::host_and_simulator_hold_the_same_bytes_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("timeout_ms");
    // clang-format off
    const QList<QPair<QString, int>> faults{
        {"silence", 100}, {"delay:150", 100}, {"error:4", 1000}, {"bad-sum", 1000}, {"bad-station", 1000},
        {"truncate", 100}, {"truncate:3", 100}, {"split:3:30", 1000}, {"garbage:7", 1000}, {"lose-writes", 1000}};
    // clang-format on
    for (const QString link : {"tcp", "pty"}) {
        for (const auto &fault : faults)
            QTest::newRow(qPrintable(link + " " + fault.first)) << link << fault.first << fault.second;
    }
}

// Half of the requests struck (a fixed seed): reads, a write and a mixed read, two retries.
void CaptureBytesTest::host_and_simulator_hold_the_same_bytes()
{
    QFETCH(QString, link);
    QFETCH(QString, fault);
    QFETCH(int, timeout_ms);
    QTemporaryDir dir;
    const QString host_file = dir.filePath("krelt.pcap"), sim_file = dir.filePath("sim.pcap");
    QStringList sim_args{"--fault", fault, "--fault-rate", "0.5", "--seed", "11", "--capture", sim_file};
    PtyPair pty;
    QStringList link_args;
    SimProcess sim;
    if (link == "pty") {
        QVERIFY2(pty.start(), qPrintable(pty.error_text()));
        sim_args << "--serial" << pty.first() << "--no-pace";
        link_args << "--serial" << pty.second();
    }
    QVERIFY2(sim.start(sim_args), qPrintable(sim.error_text()));
    if (link == "tcp")
        link_args << "--tcp" << QStringLiteral("%1:%2").arg(sim.host()).arg(sim.port());
    const ProgramRun run =
        run_krelt(link_args
                  + split_args(QStringLiteral("--capture %1 --timeout %2 --retries 2 ").arg(host_file).arg(timeout_ms)
                               + QStringLiteral("read R100 2 then ").repeated(4)
                               + QStringLiteral("write R102 5 6 then read R100 4 then mix R100:2 X3:5 DRC200:1")));
    QVERIFY2(run.exit_code == 0 || run.exit_code == 1, qPrintable(describe(run)));
    QVERIFY(sim.stop());

    Streams host, plc;
    QString error;
    QVERIFY2(read_streams(host_file, &host, &error), qPrintable(error));
    QVERIFY2(read_streams(sim_file, &plc, &error), qPrintable(error));
    QVERIFY2(host.sent[0] == plc.sent[0], qPrintable("to the PLC:" + both(host.sent[0], plc.sent[0])));
    // The host read what the PLC sent, in order; only what came after its last request may have
    // come too late for it to read before it ended.
    const QByteArray &read = host.sent[1], &sent = plc.sent[1];
    QVERIFY2(sent.startsWith(read) && sent.size() - read.size() <= plc.from_plc_after_last_request,
             qPrintable("from the PLC:" + both(read, sent)));
    QVERIFY(!read.isEmpty());
}

void CaptureBytesTest::host_and_scripted_plc_hold_the_same_bytes_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("pty") << "pty";
}

// The scripted PLC answers the reads in turn: split in three pieces, without its start character,
// after junk and with a trailing blank, not at all (the retry gets the answer), too late for the
// timeout (the retry gets the answer as well), and then at once; a mixed read last, answered at once.
void CaptureBytesTest::host_and_scripted_plc_hold_the_same_bytes()
{
    QFETCH(QString, link);
    QMutex mutex;
    QByteArray plc_sent;
    int reads = 0;
    const Script script = [&](const QByteArray &frame, int) {
        const QByteArray reply = peer_reply(frame);
        Reply out;
        QMutexLocker lock(&mutex);
        if (frame.mid(3, 2) != "46") {  // the probe of a serial line, the mixed read
            out << Chunk{0, reply};
        } else {
            switch (reads++) {
            case 0: out << Chunk{0, reply.left(4)} << Chunk{30, reply.mid(4, 5)} << Chunk{30, reply.mid(9)}; break;
            case 1: out << Chunk{0, reply.mid(1)}; break;
            case 2: out << Chunk{0, QByteArray("\x01zz\x03 ", 5) + reply + "  "}; break;
            case 3: break;
            case 5: out << Chunk{250, reply}; break;
            default: out << Chunk{0, reply};
            }
        }
        for (const Chunk &chunk : out)
            plc_sent += chunk.bytes;
        return out;
    };
    PtyPair pty;
    std::unique_ptr<PlcPeer> peer;
    QStringList link_args;
    if (link == "pty") {
        QVERIFY2(pty.start(), qPrintable(pty.error_text()));
        peer = PlcPeer::open_device(pty.first(), script);
        link_args << "--serial" << pty.second();
    } else {
        peer = PlcPeer::listen_tcp(script);
        link_args << "--tcp" << QStringLiteral("127.0.0.1:%1").arg(peer->port());
    }
    QVERIFY(peer);
    QTemporaryDir dir;
    const QString host_file = dir.filePath("krelt.pcap");
    const ProgramRun run = run_krelt(
        link_args
        + split_args(QStringLiteral("--capture %1 --timeout 150 --retries 2 ").arg(host_file)
                     + QStringLiteral("read R100 2 then ").repeated(7) + QStringLiteral("mix R100:2 X3:5 DRC200:1")));
    QVERIFY2(run.exit_code == 0 || run.exit_code == 1, qPrintable(describe(run)));
    // Every answer written before the host's last request was read by it: the last answers at once.
    const int frames = peer->frame_count();
    QVERIFY(peer->wait_for_replies(frames, 20000));
    QByteArray plc_received;
    for (const QByteArray &frame : peer->frames())
        plc_received += frame;
    peer.reset();

    Streams host;
    QString error;
    QVERIFY2(read_streams(host_file, &host, &error), qPrintable(error));
    QMutexLocker lock(&mutex);
    QVERIFY2(reads >= 8, qPrintable(QString::number(reads)));
    QVERIFY2(host.sent[0] == plc_received, qPrintable("to the PLC:" + both(host.sent[0], plc_received)));
    QVERIFY2(host.sent[1] == plc_sent, qPrintable("from the PLC:" + both(host.sent[1], plc_sent)));
    QVERIFY(plc_sent.contains(QByteArray("\x03  ")));  // the trailing blanks
}

QTEST_GUILESS_MAIN(CaptureBytesTest)
#include "capture_bytes_test.moc"
