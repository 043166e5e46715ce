// SPDX-License-Identifier: Apache-2.0
// Link faults through the loaded plug-in, on TCP and on a socat pty pair:
// a peer that closes mid-reply, answers byte by byte, floods garbage or
// answers too late; a serial line that vanishes during an exchange; a host
// that destroys the driver right after its last answer. Every request gets
// exactly one answer, and no answer ever carries another request's data.
#include "framework/status.h"
#include "tests/reliability/support/driver_host.h"
#include "tests/support_common/host_signals.h"
#include "tests/support_common/plc_peer.h"
#include "tests/support_common/pty_pair.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QtTest>

#include <memory>

#include <sys/ioctl.h>

using namespace reltest;
using namespace krelt;
using namespace krelt::test;

namespace {

enum class Kind { Tcp, Pty };

// One driver on one link to one scripted peer, made and owned by the test.
struct Rig
{
    std::unique_ptr<krelt::test::PtyPair> pty;
    std::unique_ptr<PlcPeer> peer;
    DrvEthernet *tcp = nullptr;
    DrvSerial *serial = nullptr;
    DrvInterface *driver = nullptr;
    AnswerLog answers;

    QIODevice *link() const { return tcp ? static_cast<QIODevice *>(tcp) : static_cast<QIODevice *>(serial); }
    DrvBase *settings() const { return tcp ? static_cast<DrvBase *>(tcp) : static_cast<DrvBase *>(serial); }

    ~Rig()
    {
        delete driver;
        delete tcp;
        delete serial;
        peer.reset();
        pty.reset();
    }
};

bool open_link(Rig &rig, Kind kind, int budget_ms, int retries = 0)
{
    if (kind == Kind::Tcp) {
        rig.peer = PlcPeer::listen_tcp();
        if (!rig.peer)
            return false;
        rig.tcp = new DrvEthernet;
        rig.tcp->connectToHost(QStringLiteral("127.0.0.1"), rig.peer->port());
        if (!rig.tcp->waitForConnected(5000))
            return false;
    } else {
        rig.pty.reset(new krelt::test::PtyPair);
        if (!rig.pty->start()) {
            qWarning("%s", rig.pty->error_text());
            return false;
        }
        rig.peer = PlcPeer::open_device(rig.pty->second());
        if (!rig.peer)
            return false;
        rig.serial = new DrvSerial;
        rig.serial->setPortName(rig.pty->first());
        rig.serial->setBaudRate(115200);
        if (!rig.serial->open(QIODevice::ReadWrite))
            return false;
    }
    rig.settings()->reply_timeout_ms = budget_ms;
    rig.settings()->retry_count = retries;
    rig.settings()->send_delay_ms = 0;
    return true;
}

// Bytes received by the operating system for the link but not yet taken in by Qt.
qint64 queued_in_kernel(QIODevice *link)
{
    int fd = -1;
    if (auto *socket = qobject_cast<QAbstractSocket *>(link))
        fd = int(socket->socketDescriptor());
    else if (auto *port = qobject_cast<QSerialPort *>(link))
        fd = port->handle();
    int n = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}

// Waits until at least `size` unread bytes have reached the link, without
// letting Qt take them in (they may stay in the operating system).
bool wait_until_waiting(QIODevice *link, qint64 size)
{
    QElapsedTimer t;
    t.start();
    while (queued_in_kernel(link) + link->bytesAvailable() < size) {
        if (t.elapsed() > 10000)
            return false;
        QThread::msleep(2);
    }
    return true;
}

bool make_rig(Rig &rig, Kind kind, int budget_ms, int retries = 0)
{
    if (!open_link(rig, kind, budget_ms, retries))
        return false;
    rig.driver = plugin_factory()(QStringLiteral("faults"), rig.serial, rig.tcp);
    if (!rig.driver || !rig.answers.attach(rig.driver))
        return false;
    // A serial driver probes the line as it is made. Let the peer's answer to
    // the probe arrive, so that it is known to wait on the link (for the first
    // exchange to discard) and no test fault applies to it.
    if (kind == Kind::Pty)
        return rig.peer->wait_for_replies(1, 10000) && wait_until_waiting(rig.link(), 10);
    return true;
}

QByteArray words(std::initializer_list<int> addrs)
{
    QVector<quint16> values;
    for (int a : addrs)
        values.append(peer_register_value(a));
    return little_endian_words(values);
}

QByteArray bits(std::initializer_list<int> addrs)
{
    QByteArray out;
    for (int a : addrs)
        out.append(char(peer_bit_value(a) ? 1 : 0));
    return out;
}

QByteArray double_le(quint32 v)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

const QList<DataElementGroup> mixed_groups = {{"R", 100, 2}, {"WY", 32, 1}, {"DRC", 200, 1}};

QByteArray mixed_answer()
{
    return words({100, 101}) + words({32}) + double_le(peer_double_value(200));
}

// The requests the fault tests send, with the answer a sound PLC gives.
enum class Req { ReadR100, ReadR200, WriteR10, Mixed, ReadBitsX0, ReadBitsX20 };

const QByteArray write_data = QByteArray::fromHex("34127856");

bool send(DrvInterface *driver, Req req, const QString &unit = QStringLiteral("unit"))
{
    switch (req) {
    case Req::ReadR100: return request_read(driver, unit, 1, QStringLiteral("R"), 100, 4, 16, 2);
    case Req::ReadR200: return request_read(driver, unit, 1, QStringLiteral("R"), 200, 4, 16, 2);
    case Req::WriteR10: return request_write(driver, unit, 1, QStringLiteral("R"), 10, write_data, 4, 16, 2);
    case Req::Mixed: return request_mixed(driver, unit, 1, mixed_groups);
    case Req::ReadBitsX0: return request_read(driver, unit, 1, QStringLiteral("X"), 0, 2, 1, 2);
    case Req::ReadBitsX20: return request_read(driver, unit, 1, QStringLiteral("X"), 20, 2, 1, 2);
    }
    return false;
}

QByteArray sound_answer(Req req)
{
    switch (req) {
    case Req::ReadR100: return words({100, 101});
    case Req::ReadR200: return words({200, 201});
    case Req::WriteR10: return write_data;
    case Req::Mixed: return mixed_answer();
    case Req::ReadBitsX0: return bits({0, 1});
    case Req::ReadBitsX20: return bits({20, 21});
    }
    return {};
}

bool is_read(Req req)
{
    return req != Req::WriteR10;
}

// Sends one request and checks that exactly one answer came, for this unit.
Answer ask_once(Rig &rig, Req req, const QString &unit = QStringLiteral("unit"))
{
    const int before = rig.answers.count();
    if (!send(rig.driver, req, unit))
        return Answer{};
    if (rig.answers.count() != before + 1)
        return Answer{QString(), QString(), QByteArray(), -2};
    Answer a = rig.answers.last();
    if (a.unit_name != unit)
        a.status = -3;
    return a;
}

#define CHECK_ANSWER(answer, expected_status)                                                                          \
    do {                                                                                                               \
        QVERIFY2((answer).status != -2, "not exactly one answer");                                                     \
        QCOMPARE(QString::number((answer).status, 16), QString::number(int(expected_status), 16));                     \
    } while (0)

}  // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Req)

// A host's receiver of answers that destroys the driver on its last one.
class Destroyer : public QObject
{
    Q_OBJECT
public:
    QObject *target = nullptr;
    int answers_left = 1;
    bool dispose_later = false;  // deleteLater, for a driver of another thread
    QStringList units;
    QList<int> statuses;
    QList<QByteArray> data;

public slots:
    void on_response(QString unit_name, QString, QByteArray ba, int status)
    {
        units.append(unit_name);
        statuses.append(status);
        data.append(ba);
        if (--answers_left == 0) {
            if (dispose_later)
                target->deleteLater();
            else
                delete target;
        }
    }
};

class LinkFaults : public QObject
{
    Q_OBJECT

    void add_kind_rows(const char *name, std::initializer_list<Req> reqs)
    {
        for (Kind kind : {Kind::Tcp, Kind::Pty}) {
            for (Req req : reqs) {
                const char *req_name = req == Req::ReadR100   ? "read"
                                       : req == Req::WriteR10 ? "write"
                                       : req == Req::Mixed    ? "mixed"
                                                              : "bit read";
                QTest::newRow(
                    qPrintable(QStringLiteral("%1 %2 %3").arg(kind == Kind::Tcp ? "tcp" : "pty", name, req_name)))
                    << kind << req;
            }
        }
    }

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(plugin_factory(&why), qPrintable(why));
        register_host_meta_types();
    }

    void peer_closes_mid_reply_data()
    {
        // clang-format off
        QTest::addColumn<Req>("req");
        QTest::newRow("read") << Req::ReadR100;
        QTest::newRow("write") << Req::WriteR10;
        QTest::newRow("mixed") << Req::Mixed;
        // clang-format on
    }

    void peer_closes_mid_reply()
    {
        QFETCH(Req, req);
        Rig rig;
        QVERIFY(make_rig(rig, Kind::Tcp, 300));
        rig.peer->set_fault(PeerFault::CloseMidReply);

        Answer a = ask_once(rig, req);
        CHECK_ANSWER(a, StatusReplyTimeout);
        if (is_read(req))
            QVERIFY(a.ba.isEmpty());
        else
            QCOMPARE(a.ba, write_data);

        // The connection is gone: requests still get one answer each.
        for (int i = 0; i < 3; ++i) {
            a = ask_once(rig, Req::ReadR200);
            CHECK_ANSWER(a, StatusReplyTimeout);
            QVERIFY(a.ba.isEmpty());
        }

        // The host connects its link again: the same driver serves it as before.
        rig.peer->set_fault(PeerFault::None);
        rig.tcp->abort();
        rig.tcp->connectToHost(QStringLiteral("127.0.0.1"), rig.peer->port());
        QVERIFY(rig.tcp->waitForConnected(5000));
        a = ask_once(rig, req);
        CHECK_ANSWER(a, StatusOk);
        QCOMPARE(a.ba, sound_answer(req));
    }

    void peer_answers_in_pieces_data()
    {
        // clang-format off
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<Req>("req");
        add_kind_rows("pieces", {Req::ReadR100, Req::WriteR10, Req::Mixed, Req::ReadBitsX0});
        // clang-format on
    }

    void peer_answers_in_pieces()
    {
        QFETCH(Kind, kind);
        QFETCH(Req, req);
        Rig rig;
        QVERIFY(make_rig(rig, kind, 5000));
        rig.peer->set_fault(PeerFault::BytePieces, 4);
        const Answer a = ask_once(rig, req);
        CHECK_ANSWER(a, StatusOk);
        QCOMPARE(a.ba, sound_answer(req));
    }

    // A reply split across the end of the budget: its first half comes in
    // time, the rest after the request has timed out. That rest is waiting
    // when the next request is written, and must not be taken for its answer.
    void reply_split_across_the_budget_data()
    {
        // clang-format off
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<Req>("req");
        add_kind_rows("split", {Req::ReadR100, Req::Mixed});
        // clang-format on
    }

    void reply_split_across_the_budget()
    {
        QFETCH(Kind, kind);
        QFETCH(Req, req);
        Rig rig;
        QVERIFY(make_rig(rig, kind, 100));
        const int frames_before = rig.peer->frame_count();
        rig.peer->set_fault(PeerFault::HalfThenHeld);
        Answer a = ask_once(rig, req);
        CHECK_ANSWER(a, StatusReplyTimeout);
        QVERIFY(a.ba.isEmpty());
        rig.peer->release();
        QVERIFY(rig.peer->wait_for_replies(frames_before + 1, 20000));
        rig.peer->set_fault(PeerFault::None);
        const QByteArray reply = peer_reply(rig.peer->frame(frames_before));
        const qint64 rest = reply.size() - reply.size() / 2;
        QVERIFY2(wait_until_waiting(rig.link(), rest), "the rest never came");
        a = ask_once(rig, req);
        CHECK_ANSWER(a, StatusOk);
        QCOMPARE(a.ba, sound_answer(req));
    }

    void peer_floods_garbage_data()
    {
        // clang-format off
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("size");
        QTest::newRow("tcp 64 bytes") << Kind::Tcp << 64;
        QTest::newRow("tcp 64 KiB") << Kind::Tcp << (64 << 10);
        QTest::newRow("tcp 8 MiB") << Kind::Tcp << (8 << 20);
        QTest::newRow("pty 64 bytes") << Kind::Pty << 64;
        QTest::newRow("pty 64 KiB") << Kind::Pty << (64 << 10);
        // clang-format on
    }

    void peer_floods_garbage()
    {
        QFETCH(Kind, kind);
        QFETCH(int, size);
        Rig rig;
        QVERIFY(make_rig(rig, kind, 500));
        rig.peer->set_fault(PeerFault::Garbage, 0, size);

        for (Req req : {Req::ReadR100, Req::Mixed, Req::WriteR10}) {
            const Answer a = ask_once(rig, req);
            QVERIFY2(a.status != -2, "not exactly one answer");
            // Noise never starts with 0x02: the reply is refused (or, while the
            // noise is still on its way, incomplete), and carries no data.
            QVERIFY2(a.status == StatusReplyRefused || a.status == StatusMixedReplyMismatch
                         || a.status == StatusReplyTimeout,
                     qPrintable(QString::number(a.status, 16)));
            if (is_read(req))
                QVERIFY(a.ba.isEmpty());
        }

        // The flood ends. Noise still on its way may spoil a few more
        // exchanges, but never into a success with wrong data, and soon the
        // link carries sound answers again.
        rig.peer->set_fault(PeerFault::None);
        for (Req req : {Req::ReadR200, Req::Mixed}) {
            int spoiled = 0;
            for (;;) {
                const Answer a = ask_once(rig, req);
                QVERIFY2(a.status != -2, "not exactly one answer");
                if (a.status == StatusOk) {
                    QCOMPARE(a.ba, sound_answer(req));
                    break;
                }
                QVERIFY(a.ba.isEmpty());
                QVERIFY2(++spoiled < 500, "the link never recovered from the flood");
            }
        }
    }

    // The peer answers after the budget is spent; its late reply is waiting,
    // in the operating system or already in the link's buffer, when the next
    // request is written. That request must get its own answer. The late
    // reply has the very shape the next request expects, so it would pass
    // every check of the decoder if it were not discarded.
    void late_reply_is_discarded_data()
    {
        // clang-format off
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("in_kernel");
        QTest::addColumn<Req>("late");
        QTest::addColumn<Req>("next");
        for (Kind kind : {Kind::Tcp, Kind::Pty}) {
            const QString k = kind == Kind::Tcp ? QStringLiteral("tcp") : QStringLiteral("pty");
            for (bool in_kernel : {true, false}) {
                const QString where = in_kernel ? QStringLiteral("in the kernel") : QStringLiteral("in the buffer");
                QTest::newRow(qPrintable(k + " read, " + where)) << kind << in_kernel << Req::ReadR100 << Req::ReadR200;
                QTest::newRow(qPrintable(k + " bits, " + where))
                    << kind << in_kernel << Req::ReadBitsX0 << Req::ReadBitsX20;
                QTest::newRow(qPrintable(k + " write, " + where)) << kind << in_kernel << Req::WriteR10 << Req::WriteR10;
                QTest::newRow(qPrintable(k + " mixed, " + where)) << kind << in_kernel << Req::Mixed << Req::ReadR200;
            }
        }
        // clang-format on
    }

    void late_reply_is_discarded()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, in_kernel);
        QFETCH(Req, late);
        QFETCH(Req, next);
        Rig rig;
        QVERIFY(make_rig(rig, kind, 80));
        // A serial driver's probe was answered at creation; that answer too
        // must have been discarded by the first exchange.
        const int frames_before = rig.peer->frame_count();
        rig.peer->set_fault(PeerFault::Held);

        Answer a = ask_once(rig, late, QStringLiteral("late"));
        CHECK_ANSWER(a, StatusReplyTimeout);
        rig.peer->release();  // the answer goes out only now, after the budget
        QVERIFY(rig.peer->wait_for_replies(frames_before + 1, 20000));
        rig.peer->set_fault(PeerFault::None);
        const qint64 late_size = peer_reply(rig.peer->frame(frames_before)).size();
        QVERIFY(late_size >= 9);

        if (in_kernel) {
            // Nothing runs the link's event processing: the bytes stay in the OS.
            QVERIFY(wait_until_waiting(rig.link(), late_size));
        } else {
            QElapsedTimer t;
            t.start();
            while (rig.link()->bytesAvailable() < late_size && t.elapsed() < 10000)
                rig.link()->waitForReadyRead(20);
        }
        QVERIFY2(queued_in_kernel(rig.link()) + rig.link()->bytesAvailable() >= late_size, "the late reply never came");

        a = ask_once(rig, next, QStringLiteral("next"));
        CHECK_ANSWER(a, StatusOk);
        QCOMPARE(a.ba, sound_answer(next));
        QCOMPARE(rig.peer->frame_count(), frames_before + 2);
    }

    // The serial line's other end disappears (socat killed) during an
    // exchange: before the reply, or halfway through it.
    void serial_end_vanishes_data()
    {
        // clang-format off
        QTest::addColumn<bool>("half_reply");
        QTest::addColumn<Req>("req");
        QTest::newRow("before the reply, read") << false << Req::ReadR100;
        QTest::newRow("before the reply, mixed") << false << Req::Mixed;
        QTest::newRow("halfway through the reply, read") << true << Req::ReadR100;
        QTest::newRow("halfway through the reply, write") << true << Req::WriteR10;
        // clang-format on
    }

    void serial_end_vanishes()
    {
        QFETCH(bool, half_reply);
        QFETCH(Req, req);
        Rig rig;
        QVERIFY(make_rig(rig, Kind::Pty, 300));
        Answer a = ask_once(rig, Req::ReadR200);
        CHECK_ANSWER(a, StatusOk);

        krelt::test::PtyPair *pty = rig.pty.get();
        rig.peer->set_frame_hook([pty] { pty->vanish(); });
        rig.peer->set_fault(half_reply ? PeerFault::HalfThenHook : PeerFault::Hook);
        a = ask_once(rig, req);
        CHECK_ANSWER(a, StatusReplyTimeout);
        if (is_read(req))
            QVERIFY(a.ba.isEmpty());

        // The line stays dead: each further request still gets one answer.
        for (Req more : {Req::ReadR200, Req::WriteR10, Req::Mixed}) {
            a = ask_once(rig, more);
            CHECK_ANSWER(a, StatusReplyTimeout);
        }
        QCoreApplication::processEvents();
    }

    // The host destroys the driver from its handler of the driver's last
    // answer (called directly, in the driver's thread), then goes on using the
    // link with a new driver.
    void host_destroys_driver_in_answer_handler_data()
    {
        // clang-format off
        QTest::addColumn<bool>("offline");
        QTest::addColumn<Req>("req");
        QTest::addColumn<bool>("late");  // the last answer is a time-out, its reply still on its way
        QTest::newRow("read") << false << Req::ReadR100 << false;
        QTest::newRow("write") << false << Req::WriteR10 << false;
        QTest::newRow("mixed") << false << Req::Mixed << false;
        QTest::newRow("timed-out read") << false << Req::ReadR100 << true;
        QTest::newRow("offline read") << true << Req::ReadR100 << false;
        QTest::newRow("offline mixed") << true << Req::Mixed << false;
        // clang-format on
    }

    void host_destroys_driver_in_answer_handler()
    {
        QFETCH(bool, offline);
        QFETCH(Req, req);
        QFETCH(bool, late);
        const WarningWatch watch;
        Rig rig;
        QVERIFY(open_link(rig, Kind::Tcp, 100));
        rig.driver = plugin_factory()(QStringLiteral("doomed"), nullptr, offline ? nullptr : rig.tcp);
        QPointer<DrvInterface> doomed = rig.driver;
        Destroyer host;
        host.target = rig.driver;
        host.answers_left = 3;
        QVERIFY(connect(rig.driver, SIGNAL(SigResponse(QString, QString, QByteArray, int)), &host,
                        SLOT(on_response(QString, QString, QByteArray, int))));

        send(rig.driver, Req::ReadR200);
        send(rig.driver, Req::WriteR10);
        if (late)
            rig.peer->set_fault(PeerFault::Held);
        send(rig.driver, req);  // the last answer: its handler destroys the driver
        rig.driver = nullptr;
        QVERIFY(doomed.isNull());
        QCOMPARE(host.statuses.size(), 3);
        QCOMPARE(host.statuses.last(), late ? int(StatusReplyTimeout) : int(StatusOk));
        // A mutex destroyed while locked is unlocked afterwards through freed memory.
        QVERIFY2(!watch.warnings().contains(QStringLiteral("QMutex: destroying locked mutex")),
                 "the driver was destroyed with its request mutex held");

        // The link is the host's and still works, for a new driver.
        if (late) {
            rig.peer->release();
            QVERIFY(rig.peer->wait_for_replies(3, 20000));
            QVERIFY(wait_until_waiting(rig.link(), peer_reply(rig.peer->frame(2)).size()));
        }
        rig.peer->set_fault(PeerFault::None);
        rig.driver = plugin_factory()(QStringLiteral("next"), nullptr, rig.tcp);
        QVERIFY(rig.answers.attach(rig.driver));
        const Answer a = ask_once(rig, Req::ReadR200);
        CHECK_ANSWER(a, StatusOk);
        QCOMPARE(a.ba, sound_answer(Req::ReadR200));
    }

    // A driver in a thread of its own, answers queued to the host's thread:
    // the host disposes of the driver as soon as its last answer arrives.
    void host_destroys_threaded_driver_after_last_answer()
    {
        std::unique_ptr<PlcPeer> peer = PlcPeer::listen_tcp();
        QVERIFY(peer);
        QThread worker;
        worker.start();
        QObject context;
        context.moveToThread(&worker);
        DrvEthernet *tcp = nullptr;
        QPointer<DrvInterface> driver;
        QMetaObject::invokeMethod(
            &context,
            [&] {
                tcp = new DrvEthernet;
                tcp->reply_timeout_ms = 300;
                tcp->connectToHost(QStringLiteral("127.0.0.1"), peer->port());
                tcp->waitForConnected(5000);
                driver = plugin_factory()(QStringLiteral("threaded"), nullptr, tcp);
            },
            Qt::BlockingQueuedConnection);
        QVERIFY(driver);

        Destroyer host;
        host.target = driver;
        host.answers_left = 50;
        host.dispose_later = true;
        QVERIFY(connect(driver, SIGNAL(SigResponse(QString, QString, QByteArray, int)), &host,
                        SLOT(on_response(QString, QString, QByteArray, int)), Qt::QueuedConnection));
        // Requests activated from the host's thread, queued to the driver's.
        HostSignals requester;
        QVERIFY(requester.connect_to(driver, Qt::QueuedConnection));
        for (int i = 0; i < 50; ++i)
            emit requester.SigGetValuesByteArray(QStringLiteral("u%1").arg(i), QStringLiteral("link"), 1,
                                                 QStringLiteral("R"), 100 + i, 2, 16, 1);
        QTRY_VERIFY_WITH_TIMEOUT(driver.isNull(), 30000);
        QCOMPARE(host.statuses.size(), 50);
        for (int i = 0; i < 50; ++i) {
            QCOMPARE(host.units[i], QStringLiteral("u%1").arg(i));
            QCOMPARE(host.statuses[i], int(StatusOk));
            QCOMPARE(host.data[i], words({100 + i}));
        }
        QMetaObject::invokeMethod(
            &context, [&] { delete tcp; }, Qt::BlockingQueuedConnection);
        worker.quit();
        worker.wait();
    }
};

QTEST_GUILESS_MAIN(LinkFaults)
#include "link_faults_test.moc"
