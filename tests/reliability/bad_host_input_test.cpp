// SPDX-License-Identifier: Apache-2.0
// Bad input from the host, through the loaded plug-in: on a driver with a TCP
// link to a scripted PLC, on one linked to krelt-sim, and on an offline
// driver. Every request gets exactly one answer whose status says what
// happened, and the driver stays usable.
#include "framework/status.h"
#include "tests/reliability/support/driver_host.h"
#include "tests/support_common/plc_peer.h"

#include <QtTest>

#ifdef KRELT_SIM_PATH
#include "tests/support_common/sim_process.h"
#endif

#include <climits>
#include <memory>

using namespace reltest;
using namespace krelt;
using namespace krelt::test;

namespace {

// Reply timeout, in milliseconds, of the shared online and simulator links. A row that expects a
// timeout on them costs at least this long.
constexpr int reply_budget_ms = 300;
// Marks rows whose offline read size is not compared. Minus one can't clash with a real size, and
// write rows never look at that column.
constexpr int dont_check = -1;

enum Op { Read, Write };

// Builds little-endian words that count up from zero: the even byte holds the word's index, the
// odd byte is zero. Size 4 gives 00 00 01 00. The mask keeps each byte below 0x80, so the count
// starts again at word 128. For a positive size the result is not empty, which against_simulator
// needs to tell a write from a read.
QByteArray counting_bytes(int size)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char(i % 2 ? 0x00 : (i / 2) & 0x7F);
    return out;
}

// Makes groups whose addresses go up by one whatever the count, so groups with a count above one
// overlap. groups_of("R", 100, 2, 3) asks for two registers each at R100, R101 and R102, which is
// 3 * 2 * 2 = 12 bytes in the answer.
QList<DataElementGroup> groups_of(const QString &type, int first_addr, int count, int groups)
{
    QList<DataElementGroup> list;
    for (int i = 0; i < groups; ++i)
        list.append(DataElementGroup{type, first_addr + i, count});
    return list;
}

}  // namespace

// Lets Op be a column type for addColumn and QFETCH. The macro has to stand at global scope,
// outside the unnamed namespace, and ahead of the first use of the type in a template.
Q_DECLARE_METATYPE(Op)

class BadHostInput : public QObject
{
    Q_OBJECT

    std::unique_ptr<PlcPeer> peer;
    // These raw pointers are released in cleanupTestCase. Starting at null makes that delete
    // harmless for a pointer that was never set.
    DrvEthernet *link = nullptr;
    DrvInterface *online = nullptr;
    DrvInterface *offline = nullptr;
    // The logs live as long as the test object and keep growing from row to row, so tests compare
    // against a count taken just before the request and never against an absolute number.
    AnswerLog online_answers;
    AnswerLog offline_answers;
#ifdef KRELT_SIM_PATH
    krelt::test::SimProcess sim;
    DrvEthernet *sim_link = nullptr;
    // Null until the simulator has been started. against_simulator uses it as its flag for doing
    // the set-up only once.
    DrvInterface *sim_driver = nullptr;
    AnswerLog sim_answers;
#endif

    // A sound read right after a bad request must still get its own data:
    // nothing of the bad request (state, late bytes) may linger.
    void check_still_serves()
    {
        // A failing check in this helper returns only from the helper: the row is marked as
        // failed, but the calling test function carries on.
        const int before = online_answers.count();
        // Four bytes at 16 bits are two registers, R200 and R201. The peer's register values
        // depend on the address, so data left over from another request would not match.
        QVERIFY(request_read(online, QStringLiteral("control"), 1, QStringLiteral("R"), 200, 4, 16, 2));
        QCOMPARE(online_answers.count(), before + 1);
        const Answer a = online_answers.last();
        QCOMPARE(a.status, int(StatusOk));
        QCOMPARE(a.ba, little_endian_words({peer_register_value(200), peer_register_value(201)}));
    }

    // Whether the peer receives a new frame: a frame that was sent arrives in
    // good time; one that was not sent has had a short grace time to show up.
    bool frame_arrives_after(int frames_before, bool expected)
    {
        // Returns whether the frame came, which callers compare with the expectation. With
        // expected false this waits up to 200 ms for something that should not come, so each
        // unsent row pays for that wait.
        return peer->wait_for_frames(frames_before + 1, expected ? 10000 : 200);
    }

private slots:
    // Sets up the online and offline drivers once for all rows. If a check fails here, Qt Test
    // runs none of the test functions, so they can use these objects, and call plugin_factory,
    // without testing for null again.
    void initTestCase()
    {
        QString why;
        CreateDrvlibFunction create = plugin_factory(&why);
        QVERIFY2(create, qPrintable(why));
        register_host_meta_types();

        peer = PlcPeer::listen_tcp();
        QVERIFY(peer);
        link = new DrvEthernet;
        // The link is configured before a driver is made on it. With no retries, one request puts
        // at most one frame on the wire, which the frame counting in single_area and mixed relies
        // on.
        link->reply_timeout_ms = reply_budget_ms;
        link->retry_count = 0;
        link->send_delay_ms = 0;
        link->connectToHost(QStringLiteral("127.0.0.1"), peer->port());
        QVERIFY(link->waitForConnected(5000));

        online = create(QStringLiteral("online"), nullptr, link);
        // The null link is what makes this driver the offline one; otherwise it is created by the
        // same factory call as the online driver.
        offline = create(QStringLiteral("offline"), nullptr, nullptr);
        QVERIFY(online && offline);
        // The logs must be attached before the first request, or its answer would not be counted.
        QVERIFY(online_answers.attach(online));
        QVERIFY(offline_answers.attach(offline));
    }

    void cleanupTestCase()
    {
        // Drivers go before the links they were given, so no driver is left holding a pointer to a
        // deleted link.
        delete online;
        delete offline;
        delete link;
        peer.reset();
#ifdef KRELT_SIM_PATH
        // Same order as above. Both pointers are still null if no simulator row ran. The simulator
        // process itself is a member, so it outlives this function and goes with the test object.
        delete sim_driver;
        delete sim_link;
#endif
    }

    // Each row is put to both the online and the offline driver, so it carries two expected
    // outcomes, and these often differ. Values must be streamed in the order of the columns and
    // with their types; a bare string literal is accepted for a QString column.
    void single_area_data()
    {
        // clang-format off
        QTest::addColumn<Op>("op");
        QTest::addColumn<int>("station");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("addr");
        // A length in bytes, while type_count is in items. A register takes two bytes, so 8 bytes
        // are 4 items; a bit takes one whole byte, so 100000 bytes of X are 100000 items.
        QTest::addColumn<int>("len");
        QTest::addColumn<QByteArray>("ba");
        QTest::addColumn<int>("data_bits");
        QTest::addColumn<int>("type_count");
        QTest::addColumn<int>("online_status");
        QTest::addColumn<bool>("sent");          // whether a frame reaches the PLC
        QTest::addColumn<int>("offline_status");
        QTest::addColumn<int>("offline_size");   // bytes a read answers offline

        const QByteArray none;
        // Plain int copies, because Qt Test checks the type of each streamed value against its
        // column, and these columns are int.
        const int not_framed = StatusRequestNotFramed;
        const int refused_offline = StatusOfflineRefused;
        const int plc_refused = StatusReplyRefused;

        // Sound requests first: the table's baseline.
        QTest::newRow("sound read") << Read << 1 << "R" << 100 << 8 << none << 16 << 4 << 0 << true << 0 << 8;
        QTest::newRow("sound write") << Write << 1 << "R" << 10 << 4 << counting_bytes(4) << 16 << 2 << 0 << true
                                     << 0 << dont_check;

        // The two drivers part ways here: online a request for nothing is never framed, while
        // offline it succeeds with zero bytes. The next row does the same with one byte, half a
        // register.
        QTest::newRow("len 0") << Read << 1 << "R" << 100 << 0 << none << 16 << 0 << not_framed << false << 0 << 0;
        QTest::newRow("len 1 on a register")
            << Read << 1 << "R" << 100 << 1 << none << 16 << 1 << not_framed << false << 0 << 1;
        QTest::newRow("len negative")
            << Read << 1 << "R" << 100 << -2 << none << 16 << -1 << not_framed << false << refused_offline
            << dont_check;
        // type_count stays at a harmless 1 here and in the huge register lengths below, so len
        // alone has to bring about the refusal.
        QTest::newRow("len INT_MIN")
            << Read << 1 << "R" << 100 << INT_MIN << none << 16 << 1 << not_framed << false << refused_offline
            << dont_check;
        // 50000 registers, R0 to R49999. The frame can be written, so it is sent and the refusal
        // comes from the PLC; offline the whole range is served.
        QTest::newRow("len 100000") << Read << 1 << "R" << 0 << 100000 << none << 16 << 50000 << plc_refused << true
                                    << 0 << 100000;
        QTest::newRow("len 100000 bits")
            << Read << 1 << "X" << 0 << 100000 << none << 1 << 100000 << plc_refused << true << 0 << 100000;
        // A million items, R000000 to R999999: every address text still fits.
        QTest::newRow("len 2000000") << Read << 1 << "R" << 0 << 2000000 << none << 16 << 1000000 << plc_refused
                                     << true << refused_offline << dont_check;
        QTest::newRow("len 2^30") << Read << 1 << "R" << 0 << (1 << 30) << none << 16 << 1 << not_framed << false
                                  << refused_offline << dont_check;
        QTest::newRow("len INT_MAX") << Read << 1 << "R" << 0 << INT_MAX << none << 16 << 1 << not_framed << false
                                     << refused_offline << dont_check;
        QTest::newRow("len INT_MAX bits") << Read << 1 << "X" << 0 << INT_MAX << none << 1 << INT_MAX << not_framed
                                          << false << refused_offline << dont_check;

        QTest::newRow("address negative")
            << Read << 1 << "R" << -1 << 2 << none << 16 << 1 << not_framed << false << refused_offline << dont_check;
        QTest::newRow("address INT_MIN") << Read << 1 << "R" << INT_MIN << 2 << none << 16 << 1 << not_framed
                                         << false << refused_offline << dont_check;
        QTest::newRow("bit address negative")
            << Read << 1 << "X" << -5 << 1 << none << 1 << 1 << not_framed << false << refused_offline << dont_check;
        QTest::newRow("word address negative") << Read << 1 << "WX" << -16 << 2 << none << 16 << 1 << not_framed
                                               << false << refused_offline << dont_check;
        // Six digits still fit the address text, so the frame goes out and the PLC refuses it. The
        // eight digits of the next row do not fit, and nothing is sent.
        QTest::newRow("address 100000") << Read << 1 << "R" << 100000 << 2 << none << 16 << 1 << plc_refused << true
                                        << refused_offline << dont_check;
        QTest::newRow("address 10000000") << Read << 1 << "R" << 10000000 << 2 << none << 16 << 1 << not_framed
                                          << false << refused_offline << dont_check;
        QTest::newRow("address INT_MAX") << Read << 1 << "R" << INT_MAX << 2 << none << 16 << 1 << not_framed
                                         << false << refused_offline << dont_check;
        // The start address is a valid int, but the four registers run on to INT_MAX + 2. The end
        // of the span has to be tested without letting the addition overflow.
        QTest::newRow("span past INT_MAX") << Read << 1 << "R" << INT_MAX - 1 << 8 << none << 16 << 4
                                           << not_framed << false << refused_offline << dont_check;
        QTest::newRow("bit span past INT_MAX") << Read << 1 << "X" << INT_MAX - 1 << 40 << none << 1 << 40
                                               << not_framed << false << refused_offline << dont_check;
        QTest::newRow("DRC address INT_MAX") << Read << 1 << "DRC" << INT_MAX / 2 << 4 << none << 32 << 1
                                             << not_framed << false << refused_offline << dont_check;
        // One register at R65535 is answered online but refused offline, so the offline area ends
        // sooner than the range the PLC serves.
        QTest::newRow("R past its offline area")
            << Read << 1 << "R" << 65535 << 2 << none << 16 << 1 << 0 << true << refused_offline << dont_check;

        // Single-area requests take stations up to 255: 256 is the first one refused above, and
        // the row for 255 is the last one sent. Mixed reads behave differently and send the low
        // byte of any station number.
        QTest::newRow("station 300")
            << Read << 300 << "R" << 100 << 2 << none << 16 << 1 << not_framed << false << refused_offline << 0;
        QTest::newRow("station 256")
            << Read << 256 << "R" << 100 << 2 << none << 16 << 1 << not_framed << false << refused_offline << 0;
        QTest::newRow("station negative")
            << Read << -1 << "R" << 100 << 2 << none << 16 << 1 << not_framed << false << refused_offline << 0;
        QTest::newRow("station INT_MIN")
            << Read << INT_MIN << "R" << 100 << 2 << none << 16 << 1 << not_framed << false << refused_offline << 0;
        QTest::newRow("station 255") << Read << 255 << "R" << 100 << 2 << none << 16 << 1 << 0 << true << 0 << 2;

        // The prefix is not checked before sending, so online the PLC does the refusing. Offline
        // the driver has no area of that name and answers a refusal with no bytes.
        QTest::newRow("unknown prefix")
            << Read << 1 << "Q" << 100 << 2 << none << 16 << 1 << plc_refused << true << refused_offline << 0;
        QTest::newRow("lower-case prefix")
            << Read << 1 << "r" << 100 << 2 << none << 16 << 1 << plc_refused << true << refused_offline << 0;
        // Not a bit prefix, so a register of two bytes: one byte asks for no item.
        QTest::newRow("lower-case bit prefix, one byte")
            << Read << 1 << "x" << 0 << 1 << none << 1 << 1 << not_framed << false << refused_offline << 0;
        QTest::newRow("lower-case bit prefix")
            << Read << 1 << "x" << 0 << 2 << none << 1 << 1 << plc_refused << true << refused_offline << 0;
        QTest::newRow("double-word prefix without an offline area")
            << Read << 1 << "DD" << 10 << 2 << none << 16 << 1 << 0 << true << refused_offline << 0;
        QTest::newRow("empty prefix")
            << Read << 1 << "" << 100 << 2 << none << 16 << 1 << plc_refused << true << refused_offline << 0;

        // In these two rows type_count contradicts len. A negative count is still sent and
        // answered, while INT_MAX is not framed. Offline the answer follows len, two bytes in both
        // cases.
        QTest::newRow("bit count negative")
            << Read << 1 << "X" << 0 << 2 << none << 1 << -3 << 0 << true << 0 << 2;
        QTest::newRow("bit count INT_MAX") << Read << 1 << "X" << 0 << 2 << none << 1 << INT_MAX << not_framed
                                           << false << 0 << 2;

        // Only 2 of the 8 bytes exist, so building the frame from len would read six bytes past
        // the end of ba. The request has to stop before anything is sent.
        QTest::newRow("write ba shorter than len")
            << Write << 1 << "R" << 10 << 8 << counting_bytes(2) << 16 << 4 << not_framed << false
            << refused_offline << dont_check;
        QTest::newRow("write empty ba") << Write << 1 << "D" << 10 << 4 << none << 16 << 2 << not_framed << false
                                        << refused_offline << dont_check;
        // Unlike the short register writes above, this short bit write gets status 0 offline, and
        // so does the write of length zero below. Online both are still not framed.
        QTest::newRow("write bits ba shorter than len")
            << Write << 1 << "M" << 0 << 3 << counting_bytes(1) << 1 << 3 << not_framed << false << 0 << dont_check;
        QTest::newRow("write len 0")
            << Write << 1 << "R" << 10 << 0 << counting_bytes(2) << 16 << 0 << not_framed << false << 0 << dont_check;
        QTest::newRow("write len negative") << Write << 1 << "R" << 10 << -4 << counting_bytes(4) << 16 << 2
                                            << not_framed << false << refused_offline << dont_check;
        // 100000 registers, R0 to R99999, with all of their data present. The scripted peer
        // refuses this frame; the simulator, given the same request, stays silent and the driver
        // times out.
        QTest::newRow("write len 200000") << Write << 1 << "R" << 0 << 200000 << counting_bytes(200000) << 16
                                          << 100000 << plc_refused << true << refused_offline << dont_check;
        QTest::newRow("write len INT_MAX") << Write << 1 << "R" << 0 << INT_MAX << counting_bytes(8) << 16 << 4
                                           << not_framed << false << refused_offline << dont_check;
        QTest::newRow("write address negative") << Write << 1 << "R" << -3 << 2 << counting_bytes(2) << 16 << 1
                                                << not_framed << false << refused_offline << dont_check;
        QTest::newRow("write address INT_MAX") << Write << 1 << "DRC" << INT_MAX << 4 << counting_bytes(4) << 32
                                               << 1 << not_framed << false << refused_offline << dont_check;
        QTest::newRow("write bit address INT_MAX") << Write << 1 << "Y" << INT_MAX << 2 << counting_bytes(2) << 1
                                                   << 2 << not_framed << false << refused_offline << dont_check;
        QTest::newRow("write station 300") << Write << 300 << "R" << 10 << 2 << counting_bytes(2) << 16 << 1
                                           << not_framed << false << refused_offline << dont_check;
        QTest::newRow("write unknown prefix") << Write << 1 << "Q" << 10 << 2 << counting_bytes(2) << 16 << 1
                                              << plc_refused << true << refused_offline << dont_check;
        QTest::newRow("write lower-case prefix") << Write << 1 << "wy" << 16 << 2 << counting_bytes(2) << 16 << 1
                                                 << plc_refused << true << refused_offline << dont_check;
        // clang-format on
    }

    // Puts one row to the online driver and then to the offline one. Each must answer exactly
    // once, with the expected status, and the online driver must serve a sound read afterwards.
    void single_area()
    {
        QFETCH(Op, op);
        QFETCH(int, station);
        QFETCH(QString, type);
        QFETCH(int, addr);
        QFETCH(int, len);
        QFETCH(QByteArray, ba);
        QFETCH(int, data_bits);
        QFETCH(int, type_count);
        QFETCH(int, online_status);
        QFETCH(bool, sent);
        QFETCH(int, offline_status);
        QFETCH(int, offline_size);
        // The row's name doubles as the unit name, so the comparison below proves that the answer
        // belongs to this request and not to an earlier one or to the control read.
        const QString unit = QString::fromLatin1(QTest::currentDataTag());

        // Both drivers get the request through this one lambda, with the same arguments. For a
        // write, ba and len are passed separately, which is what lets a row make them disagree.
        auto ask = [&](DrvInterface *driver) {
            return op == Read ? request_read(driver, unit, station, type, addr, len, data_bits, type_count)
                              : request_write(driver, unit, station, type, addr, ba, len, data_bits, type_count);
        };

        // Online.
        const int frames_before = peer->frame_count();
        // Taken before the request and compared straight after it, with no wait in between: the
        // answer must be in the log by the time the call returns.
        const int online_before = online_answers.count();
        QVERIFY(ask(online));
        QCOMPARE(online_answers.count(), online_before + 1);
        Answer a = online_answers.last();
        QCOMPARE(a.unit_name, unit);
        QCOMPARE(a.link_name, QStringLiteral("link"));
        // Compared as hexadecimal text, so a mismatch is printed in hex rather than in decimal.
        QCOMPARE(QString::number(a.status, 16), QString::number(online_status, 16));
        // A write's answer carries back the ba it was given, even when the write was refused or ba
        // was shorter than len. A read that failed carries nothing.
        if (op == Write)
            QCOMPARE(a.ba, ba);
        else if (a.status != StatusOk)
            QVERIFY2(a.ba.isEmpty(), "a failed read carries no data");
        // This must come before check_still_serves, whose own frame would otherwise be taken for
        // one sent by the bad request.
        QCOMPARE(frame_arrives_after(frames_before, sent), sent);
        // Counted again after the frame wait, so that a second, late answer to the same request is
        // caught too.
        QCOMPARE(online_answers.count(), online_before + 1);
        check_still_serves();

        // Offline.
        const int offline_before = offline_answers.count();
        QVERIFY(ask(offline));
        QCOMPARE(offline_answers.count(), offline_before + 1);
        a = offline_answers.last();
        QCOMPARE(a.unit_name, unit);
        QCOMPARE(QString::number(a.status, 16), QString::number(offline_status, 16));
        if (op == Write)
            QCOMPARE(a.ba, ba);
        else if (offline_size != dont_check)
            QCOMPARE(a.ba.size(), offline_size);
        // There is no frame to wait for offline, so pending events are run instead, to give a
        // queued second answer its chance to show up.
        QCoreApplication::processEvents();
        QCOMPARE(offline_answers.count(), offline_before + 1);
    }

    // Link settings are copied as the host set them, without range tests.
    void bad_link_settings_data()
    {
        // clang-format off
        QTest::addColumn<int>("reply_timeout");
        QTest::addColumn<int>("send_delay");
        QTest::addColumn<int>("retries");
        // When set, the peer takes frames but sends no reply, so the request can only end by
        // timeout.
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("status");
        // The exact number of frames the PLC must see: the test waits for this many and then makes
        // sure that no further one follows.
        QTest::addColumn<int>("frames");

        const int timeout = StatusReplyTimeout;
        // A negative retry count makes one exchange: a request is never answered without one.
        QTest::newRow("retry_count INT_MIN") << 300 << 0 << INT_MIN << false << 0 << 1;
        QTest::newRow("retry_count -1") << 300 << 0 << -1 << false << 0 << 1;
        QTest::newRow("retry_count -1, silent PLC") << 60 << 0 << -1 << true << timeout << 1;
        // One first exchange plus two retries make three frames, and only then does the timeout
        // become the answer.
        QTest::newRow("retry_count 2, silent PLC") << 60 << 0 << 2 << true << timeout << 3;
        // A timeout that is negative, zero or one millisecond must neither hang nor skip the
        // exchange: one frame goes out and the timeout is reported.
        QTest::newRow("reply_timeout_ms INT_MIN, silent PLC") << INT_MIN << 0 << 0 << true << timeout << 1;
        QTest::newRow("reply_timeout_ms 0, silent PLC") << 0 << 0 << 0 << true << timeout << 1;
        QTest::newRow("reply_timeout_ms 1, silent PLC") << 1 << 0 << 0 << true << timeout << 1;
        // The PLC answers in this row. With a silent one the test would have to sit out a wait of
        // INT_MAX milliseconds.
        QTest::newRow("reply_timeout_ms INT_MAX") << INT_MAX << 0 << 0 << false << 0 << 1;
        QTest::newRow("send_delay_ms INT_MIN") << 300 << INT_MIN << 0 << false << 0 << 1;
        // clang-format on
    }

    // Uses a peer, link and driver of its own in each row, so that odd settings and the silent
    // fault can't leak into the shared online driver.
    void bad_link_settings()
    {
        QFETCH(int, reply_timeout);
        QFETCH(int, send_delay);
        QFETCH(int, retries);
        QFETCH(bool, silent);
        QFETCH(int, status);
        QFETCH(int, frames);

        std::unique_ptr<PlcPeer> plc = PlcPeer::listen_tcp();
        QVERIFY(plc);
        plc->set_fault(silent ? PeerFault::Silent : PeerFault::None);
        DrvEthernet tcp;
        tcp.reply_timeout_ms = reply_timeout;
        tcp.send_delay_ms = send_delay;
        tcp.retry_count = retries;
        tcp.connectToHost(QStringLiteral("127.0.0.1"), plc->port());
        QVERIFY(tcp.waitForConnected(5000));
        // Declared after tcp and plc, so it is destroyed before them even when a failed check
        // returns early; the driver holds a pointer to tcp.
        std::unique_ptr<DrvInterface> driver(plugin_factory()(QStringLiteral("settings"), nullptr, &tcp));
        AnswerLog answers;
        QVERIFY(answers.attach(driver.get()));

        QVERIFY(request_read(driver.get(), QStringLiteral("unit"), 1, QStringLiteral("R"), 100, 4, 16, 2));
        QCOMPARE(answers.count(), 1);
        const Answer a = answers.last();
        QCOMPARE(QString::number(a.status, 16), QString::number(status, 16));
        if (a.status == StatusOk && frames > 0)
            QCOMPARE(a.ba, little_endian_words({peer_register_value(100), peer_register_value(101)}));
        else
            QVERIFY(a.ba.isEmpty());
        if (frames > 0)
            QVERIFY(plc->wait_for_frames(frames, 5000));
        // The upper bound on the frame count: a retry too many would arrive within this wait and
        // fail the row.
        QVERIFY(!plc->wait_for_frames(frames + 1, 200));
        driver.reset();
    }

    // The same kinds of bad input against the project's simulated PLC, which
    // refuses what it cannot serve with error replies (or, for frames it
    // cannot read, with silence). Only requests that go out are listed: the
    // others never reach a PLC.
    void against_simulator_data()
    {
        // clang-format off
        QTest::addColumn<int>("station");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("addr");
        QTest::addColumn<int>("len");
        QTest::addColumn<QByteArray>("ba");  // empty: a read
        QTest::addColumn<int>("type_count");
        QTest::addColumn<QList<DataElementGroup>>("groups");  // non-empty or mixed set: a mixed read
        QTest::addColumn<bool>("mixed");
        QTest::addColumn<int>("status");

        const QByteArray none;
        const QList<DataElementGroup> no_groups;
        const int timeout = StatusReplyTimeout;
        const int refused = StatusReplyRefused;  // the PLC's refusal is its answer
        const int too_short = StatusMixedReplyTooShort;  // a full reply to what the frame could say
        const int plc_error_5 = StatusMixedPlcErrorBase + 5;  // unknown type code
        // Fills in the columns that only mixed reads use. There is no column for data_bits,
        // because against_simulator passes 16 for every single-area row, the bit row included.
        auto single = [&](const char *name, int station, const char *type, int addr, int len, const QByteArray &ba,
                          int type_count, int status) {
            QTest::newRow(name) << station << QString::fromLatin1(type) << addr << len << ba << type_count
                                << no_groups << false << status;
        };
        // The flag, not the list, picks a mixed read: the row with an empty list has no groups and
        // would otherwise look like a single-area read.
        auto mixed = [&](const char *name, int station, const QList<DataElementGroup> &groups, int status) {
            QTest::newRow(name) << station << QString() << 0 << 0 << none << 0 << groups << true << status;
        };
        single("sound read", 1, "R", 100, 8, none, 4, 0);
        single("len 100000", 1, "R", 0, 100000, none, 50000, refused);
        single("len 2000000", 1, "R", 0, 2000000, none, 1000000, refused);
        single("address 100000", 1, "R", 100000, 2, none, 1, refused);
        single("R at its highest address", 1, "R", 65535, 2, none, 1, 0);
        single("station 255", 255, "R", 100, 2, none, 1, 0);
        // Station 7 is not among the stations the simulator is started with, so nobody replies and
        // the driver times out.
        single("station not served", 7, "R", 100, 2, none, 1, timeout);
        single("unknown prefix", 1, "Q", 100, 2, none, 1, refused);
        single("lower-case prefix", 1, "r", 100, 2, none, 1, refused);
        single("empty prefix", 1, "", 100, 2, none, 1, refused);
        single("bit count negative", 1, "X", 0, 2, none, -3, 0);
        single("write unknown prefix", 1, "Q", 10, 2, counting_bytes(2), 1, refused);
        single("write lower-case prefix", 1, "wy", 16, 2, counting_bytes(2), 1, refused);
        // A frame of 400000 characters is more than the PLC reads: no reply.
        single("write len 200000", 1, "R", 0, 200000, counting_bytes(200000), 100000, timeout);
        mixed("sound list", 1, groups_of("R", 100, 2, 3), 0);
        mixed("empty list", 1, no_groups, StatusMixedReplyTooShort);
        mixed("255 groups", 1, groups_of("R", 0, 1, 255), 0);
        // The element count field says 300 modulo 256; the simulator goes by
        // the frame's length and serves all 300.
        mixed("300 groups", 1, groups_of("R", 0, 1, 300), 0);
        mixed("count 100000", 1, groups_of("R", 0, 100000, 1), too_short);
        mixed("bit count INT_MAX", 1, groups_of("X", 15, INT_MAX, 1), too_short);
        // A mixed read does not refuse a negative address before sending, whereas a single-area
        // read with the address INT_MIN is never framed.
        mixed("address INT_MIN", 1, groups_of("X", INT_MIN, 1, 1), 0);
        // The scripted peer reports the same list with code 1. Either way the PLC's code is added
        // to StatusMixedPlcErrorBase, so the status tells the two apart.
        mixed("unknown prefix", 1, groups_of("Q", 0, 1, 1), plc_error_5);
        mixed("station 300", 300, groups_of("R", 100, 1, 1), 0);  // station field 2C
        mixed("station negative", -1, groups_of("R", 100, 1, 1), 0);  // station field FF
        // clang-format on
    }

    void against_simulator()
    {
#ifndef KRELT_SIM_PATH
        QSKIP("built without krelt-sim");
#else
        QFETCH(int, station);
        QFETCH(QString, type);
        QFETCH(int, addr);
        QFETCH(int, len);
        QFETCH(QByteArray, ba);
        QFETCH(int, type_count);
        QFETCH(QList<DataElementGroup>, groups);
        QFETCH(bool, mixed);
        QFETCH(int, status);

        // Starts the simulator on the first row that gets here; later rows share the process, the
        // link and the log.
        if (!sim_driver) {
            // Besides 1, the stations are those that out-of-range numbers turn into when only the
            // low byte is sent: 300 - 256 = 44, which is hex 2C, and -1 becomes 255, which is hex
            // FF.
            QVERIFY2(sim.start({QStringLiteral("--stations"), QStringLiteral("1,44,255")}), sim.error_text());
            sim_link = new DrvEthernet;
            sim_link->reply_timeout_ms = reply_budget_ms;
            sim_link->connectToHost(sim.host(), sim.port());
            QVERIFY(sim_link->waitForConnected(5000));
            sim_driver = plugin_factory()(QStringLiteral("sim"), nullptr, sim_link);
            QVERIFY(sim_answers.attach(sim_driver));
        }
        DrvInterface *driver = sim_driver;
        AnswerLog *answers = &sim_answers;
        const QString unit = QString::fromLatin1(QTest::currentDataTag());
        const int before = answers->count();
        // The flag is tested first because mixed rows have an empty ba as well and would otherwise
        // go out as single-area reads.
        if (mixed)
            QVERIFY(request_mixed(driver, unit, station, groups));
        else if (ba.isEmpty())
            QVERIFY(request_read(driver, unit, station, type, addr, len, 16, type_count));
        else
            QVERIFY(request_write(driver, unit, station, type, addr, ba, len, 16, type_count));
        QCOMPARE(answers->count(), before + 1);
        const Answer a = answers->last();
        QCOMPARE(a.unit_name, unit);
        QCOMPARE(QString::number(a.status, 16), QString::number(status, 16));
        if (!ba.isEmpty())
            QCOMPARE(a.ba, ba);
        else if (a.status != StatusOk)
            QVERIFY(a.ba.isEmpty());

        // The simulator's registers start at zero: a sound read still gets them.
        QVERIFY(request_read(driver, QStringLiteral("control"), 1, QStringLiteral("R"), 200, 4, 16, 2));
        QCOMPARE(answers->count(), before + 2);
        QCOMPARE(answers->last().status, int(StatusOk));
        // Holds only while no row succeeds in writing R200 or R201. The write of 100000 registers
        // from R0 covers both, but it is expected to go unanswered; a new row with a sound write
        // must keep clear of them.
        QCOMPARE(answers->last().ba, QByteArray(4, '\0'));
#endif
    }

    void mixed_data()
    {
        // clang-format off
        QTest::addColumn<int>("station");
        QTest::addColumn<QList<DataElementGroup>>("groups");
        QTest::addColumn<int>("online_status");
        QTest::addColumn<bool>("sent");
        // Two bytes for each register and one for a single bit: the sound list gives 3 * 2 * 2 =
        // 12, and 255 groups of one register give 510.
        QTest::addColumn<int>("answer_size");  // online, on status 0

        // The PLC refuses what it cannot parse with error code 1; a full reply
        // to what the frame could say is too short for the groups asked.
        const int plc_error_1 = StatusMixedPlcErrorBase + 1;
        const int too_short = StatusMixedReplyTooShort;
        QTest::newRow("sound list") << 1 << groups_of("R", 100, 2, 3) << 0 << true << 12;
        // An empty list is not refused up front: it is sent, and the answer then counts as too
        // short.
        QTest::newRow("empty list") << 1 << QList<DataElementGroup>() << int(StatusMixedReplyTooShort) << true
                                    << 0;
        QTest::newRow("255 groups") << 1 << groups_of("R", 0, 1, 255) << 0 << true << 510;
        // The element count field holds 300 modulo 256: the PLC cannot parse the frame.
        QTest::newRow("300 groups") << 1 << groups_of("R", 0, 1, 300) << plc_error_1 << true << 0;
        QTest::newRow("negative count") << 1 << groups_of("R", 0, -1, 1) << int(StatusRequestNotFramed) << false
                                        << 0;
        // One bad group spoils the whole list; the two sound groups are not sent without it.
        QTest::newRow("negative count among sound groups")
            << 1 << (groups_of("R", 0, 2, 2) + groups_of("D", 5, -7, 1)) << int(StatusRequestNotFramed) << false
            << 0;
        QTest::newRow("count INT_MIN") << 1 << groups_of("X", 0, INT_MIN, 1) << int(StatusRequestNotFramed)
                                       << false << 0;
        QTest::newRow("count 100000") << 1 << groups_of("R", 0, 100000, 1) << too_short << true << 0;
        QTest::newRow("count INT_MAX") << 1 << groups_of("R", 0, INT_MAX, 1) << int(StatusRequestNotFramed)
                                       << false << 0;
        // Its reply length still fits an int: framed, and the PLC cannot answer it.
        QTest::newRow("bit count INT_MAX") << 1 << groups_of("X", 15, INT_MAX, 1) << too_short << true << 0;
        // At 4 bytes an item and two characters a byte, 268435455 items need 2147483640
        // characters, only 7 short of INT_MAX, so the rest of the reply no longer fits an int.
        QTest::newRow("DRC count INT_MAX / 8") << 1 << groups_of("DRC", 200, INT_MAX / 8, 1)
                                               << int(StatusRequestNotFramed) << false << 0;
        // At two characters a byte, each group of 536870895 registers needs 2147483580 characters,
        // 67 below INT_MAX, so it passes on its own. Only the sum overflows, which a check of
        // single groups would miss.
        QTest::newRow("counts summing past INT_MAX") << 1 << groups_of("R", 0, INT_MAX / 4 - 16, 2)
                                                     << int(StatusRequestNotFramed) << false << 0;
        QTest::newRow("address INT_MIN") << 1 << groups_of("X", INT_MIN, 1, 1) << 0 << true << 1;
        QTest::newRow("unknown prefix") << 1 << groups_of("Q", 0, 1, 1) << plc_error_1 << true << 0;
        QTest::newRow("lower-case prefix") << 1 << groups_of("r", 0, 1, 1) << plc_error_1 << true << 0;
        QTest::newRow("empty prefix") << 1 << groups_of("", 0, 1, 1) << plc_error_1 << true << 0;
        QTest::newRow("station 300") << 300 << groups_of("R", 100, 1, 1) << 0 << true << 2;
        QTest::newRow("station negative") << -1 << groups_of("R", 100, 1, 1) << 0 << true << 2;
        // clang-format on
    }

    // Follows the same steps as single_area, with a list of groups, but offline it expects success
    // for every row, even for lists that can't be framed online.
    void mixed()
    {
        QFETCH(int, station);
        QFETCH(QList<DataElementGroup>, groups);
        QFETCH(int, online_status);
        QFETCH(bool, sent);
        QFETCH(int, answer_size);
        const QString unit = QString::fromLatin1(QTest::currentDataTag());

        const int frames_before = peer->frame_count();
        const int online_before = online_answers.count();
        QVERIFY(request_mixed(online, unit, station, groups));
        QCOMPARE(online_answers.count(), online_before + 1);
        Answer a = online_answers.last();
        QCOMPARE(a.unit_name, unit);
        QCOMPARE(QString::number(a.status, 16), QString::number(online_status, 16));
        // Here the size of a successful online answer is checked as well; any other status must
        // come with no data at all.
        QCOMPARE(a.ba.size(), a.status == StatusOk ? answer_size : 0);
        // As in single_area, this has to come before the control read, which sends a frame of its
        // own.
        QCOMPARE(frame_arrives_after(frames_before, sent), sent);
        QCOMPARE(online_answers.count(), online_before + 1);
        check_still_serves();

        // Offline, a mixed read is answered at once, with no data, whatever the list.
        const int offline_before = offline_answers.count();
        QVERIFY(request_mixed(offline, unit, station, groups));
        QCOMPARE(offline_answers.count(), offline_before + 1);
        a = offline_answers.last();
        QCOMPARE(a.status, int(StatusOk));
        QVERIFY(a.ba.isEmpty());
    }
};

// Provides a main with a QCoreApplication, which supplies the event handling the sockets need
// without requiring a display. The moc output is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(BadHostInput)
#include "bad_host_input_test.moc"
