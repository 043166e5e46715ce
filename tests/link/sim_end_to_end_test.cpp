// SPDX-License-Identifier: Apache-2.0
// The plug-in as a host loads it, against krelt-sim over TCP and over a socat
// pty: every register kind written, read back, and read in a mixed read.
// This program links only the framework declarations, nothing of the driver.
#include "framework/drvlib_entry.h"
#include "tests/support_common/answer_log.h"
#include "tests/support_common/host_signals.h"
#include "tests/support_common/plugin_library.h"
#include "tests/support_common/pty_pair.h"
#include "tests/support_common/sim_process.h"

#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

using krelt::test::Answer;

// One register area: written, read back, and (when `count` is not 0) read as a
// group of a mixed read, which answers `mixed` (the written bytes by default).
struct Area
{
    QString type;
    int addr = 0;
    QByteArray ba;
    int data_bits = 16;
    int type_count = 1;
    int count = 0;
    QByteArray mixed;
};

}  // namespace

Q_DECLARE_METATYPE(Area)
using Areas = QList<Area>;

// The host: its own request signals connected by text to the driver's, and the answers it gets.
class Host : public krelt::test::HostSignals
{
public:
    krelt::test::AnswerLog answers;

    bool attach(DrvInterface *driver) { return connect_to(driver) && answers.attach(driver, Qt::AutoConnection); }
    Answer read(const Area &a)
    {
        answers.clear();
        emit SigGetValuesByteArray(QStringLiteral("{Unit}"), QStringLiteral("line"), 1, a.type, a.addr, a.ba.size(),
                                   a.data_bits, a.type_count);
        return only_answer();
    }
    Answer write(const Area &a)
    {
        answers.clear();
        emit SigSetValuesByteArray(QStringLiteral("{Unit}"), QStringLiteral("line"), 1, a.type, a.addr, a.ba,
                                   a.ba.size(), a.data_bits, a.type_count);
        return only_answer();
    }
    Answer mixed(const QList<DataElementGroup> &groups)
    {
        answers.clear();
        emit SigGetValuesByteArrayMix(QStringLiteral("{Unit}"), QStringLiteral("line"), 1, groups);
        return only_answer();
    }

private:
    Answer only_answer() const { return answers.count() == 1 ? answers.last() : Answer(); }
};

class SimEndToEndTest : public QObject
{
    Q_OBJECT

    krelt::test::PluginLibrary plugin;
    CreateDrvlibFunction create_drvlib = nullptr;

    struct Session
    {
        krelt::test::SimProcess sim;
        krelt::test::PtyPair pty;
        DrvEthernet socket;
        DrvSerial port;
        std::unique_ptr<DrvInterface> driver;
        Host host;
        QStringList units{QStringLiteral("{Unit}1")};
    };

    // A simulator and a driver on the link named by the test's data row.
    std::unique_ptr<Session> open_session(const QString &link)
    {
        std::unique_ptr<Session> s(new Session);
        DrvBase *settings = nullptr;
        if (link == QLatin1String("tcp")) {
            if (!s->sim.start({QStringLiteral("--stations"), QStringLiteral("1")})) {
                qWarning("%s", s->sim.error_text());
                return nullptr;
            }
            s->socket.connectToHost(s->sim.host(), s->sim.port());
            if (!s->socket.waitForConnected(20000))
                return nullptr;
            settings = &s->socket;
        } else {
            if (!s->pty.start() || !s->sim.start({QStringLiteral("--serial"), s->pty.first()})) {
                qWarning("%s %s", s->pty.error_text(), s->sim.error_text());
                return nullptr;
            }
            s->port.setPortName(s->pty.second());
            if (!s->port.open(QIODevice::ReadWrite) || !s->port.setBaudRate(9600))
                return nullptr;
            settings = &s->port;
        }
        settings->reply_timeout_ms = 5000;
        settings->retry_count = 0;
        s->driver.reset(create_drvlib(QStringLiteral("e2e"), link == QLatin1String("tcp") ? nullptr : &s->port,
                                      link == QLatin1String("tcp") ? &s->socket : nullptr));
        s->driver->listed_units = &s->units;
        if (!s->host.attach(s->driver.get()))
            return nullptr;
        if (link != QLatin1String("tcp") && !wait_for_probe_reply(s->port))
            return nullptr;
        return s;
    }

    // The simulator answers the probe of a serial driver; the answer stays on
    // the line. Waiting for it keeps a slow simulator from answering the probe
    // in the middle of the first exchange.
    static bool wait_for_probe_reply(DrvSerial &port)
    {
        QDeadlineTimer deadline(20000);
        while (port.bytesAvailable() < 10 && !deadline.hasExpired())
            port.waitForReadyRead(50);
        return port.bytesAvailable() >= 10
               && port.peek(6)
                      == QByteArray("\x02"
                                    "01440");
    }

    // Areas that do not overlap, so that each keeps the bytes written to it.
    static Areas all_areas()
    {
        auto hex = [](const char *text) { return QByteArray::fromHex(text); };
        return Areas{
            // Bits: one byte 0 or 1 per bit.
            {"X", 3, hex("01"), 1, 1, 1, {}},
            {"Y", 5, hex("010001"), 1, 3, 3, {}},
            {"M", 14, hex("0101"), 1, 2, 2, {}},
            {"S", 30, hex("010001"), 1, 3, 3, {}},
            {"T", 1, hex("01"), 1, 1, 1, {}},
            {"C", 2, hex("0001010100"), 1, 5, 5, {}},
            // Words of 16 bits.
            {"WX", 16, hex("3412"), 16, 1, 1, {}},
            {"WY", 32, hex("34127856"), 16, 2, 2, {}},
            {"WM", 32, hex("cdab"), 16, 1, 1, {}},
            {"WS", 48, hex("0100"), 16, 1, 1, {}},
            {"WT", 16, hex("ffff0080"), 16, 2, 2, {}},
            {"WC", 16, hex("5aa5"), 16, 1, 1, {}},
            // 16-bit registers.
            {"R", 100, hex("3412cdab"), 16, 2, 2, {}},
            {"D", 10, hex("0700"), 16, 1, 1, {}},
            {"F", 65535, hex("ffff"), 16, 1, 1, {}},
            {"RT", 3, hex("02010403"), 16, 2, 2, {}},
            {"RC", 9999, hex("0880"), 16, 1, 1, {}},
            // 32-bit registers: "DRC" with four bytes; the others show the host two.
            {"DRC", 200, hex("78563412"), 32, 1, 1, {}},
            {"DRC", 9998, hex("0100000000000080"), 32, 2, 2, {}},
            {"DR", 10, hex("3412"), 16, 1, 0, {}},
            {"DD", 20, hex("34127856"), 16, 2, 0, {}},
            {"DF", 30, hex("ffff"), 16, 1, 0, {}},
            {"DRT", 40, hex("0100"), 16, 1, 0, {}},
            {"DWY", 64, hex("cdab"), 16, 1, 0, {}},
        };
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(plugin.load(), qPrintable(plugin.error()));
        create_drvlib = plugin.factory();
    }

    void every_kind_data()
    {
        // clang-format off
        QTest::addColumn<QString>("link");
        for (const char *link : {"tcp", "pty"})
            QTest::newRow(link) << QString::fromLatin1(link);
        // clang-format on
    }
    void every_kind()
    {
        QFETCH(QString, link);
        std::unique_ptr<Session> s = open_session(link);
        QVERIFY(s);
        QList<DataElementGroup> groups;
        QByteArray all_mixed;
        for (const Area &a : all_areas()) {
            const QByteArray where = (a.type + QString::number(a.addr)).toLatin1();
            const Answer written = s->host.write(a);
            QVERIFY2(written.status == 0, where + " write " + QByteArray::number(written.status, 16));
            QCOMPARE(written.ba, a.ba);
            const Answer read = s->host.read(a);
            QVERIFY2(read.status == 0, where + " read " + QByteArray::number(read.status, 16));
            QVERIFY2(read.ba == a.ba, where + " read back " + read.ba.toHex());
            if (a.count == 0)
                continue;
            DataElementGroup g;
            g.type = a.type;
            g.addr = a.addr;
            g.count = a.count;
            const Answer one = s->host.mixed({g});
            const QByteArray expected = a.mixed.isNull() ? a.ba : a.mixed;
            QVERIFY2(one.status == 0, where + " mixed " + QByteArray::number(one.status, 16));
            QVERIFY2(one.ba == expected, where + " mixed " + one.ba.toHex());
            groups << g;
            all_mixed += expected;
        }
        // Every area at once: one frame, the groups' data back to back.
        const Answer all = s->host.mixed(groups);
        QCOMPARE(all.status, 0);
        QCOMPARE(all.ba.toHex(), all_mixed.toHex());
    }

    void bits_read_as_words_data()
    {
        // clang-format off
        QTest::addColumn<QString>("link");
        for (const char *link : {"tcp", "pty"})
            QTest::newRow(link) << QString::fromLatin1(link);
        // clang-format on
    }
    void bits_read_as_words()
    {
        // Bits written as a word come back one byte per bit, from any start.
        QFETCH(QString, link);
        std::unique_ptr<Session> s = open_session(link);
        QVERIFY(s);
        QCOMPARE(s->host.write(Area{"WX", 0, QByteArray::fromHex("a800"), 16, 1, 0, {}}).status, 0);
        QCOMPARE(s->host.write(Area{"WX", 16, QByteArray::fromHex("2184"), 16, 1, 0, {}}).status, 0);
        const Answer bits = s->host.read(Area{"X", 3, QByteArray(20, '\0'), 1, 20, 0, {}});
        QCOMPARE(bits.status, 0);
        QCOMPARE(bits.ba.toHex(), QByteArray("0100010001000000000000000001000000000100"));
        DataElementGroup g;
        g.type = QStringLiteral("X");
        g.addr = 3;
        g.count = 20;
        QCOMPARE(s->host.mixed({g}).ba.toHex(), bits.ba.toHex());
    }

    void refusals_reach_the_host_data()
    {
        // clang-format off
        QTest::addColumn<QString>("link");
        for (const char *link : {"tcp", "pty"})
            QTest::newRow(link) << QString::fromLatin1(link);
        // clang-format on
    }
    void refusals_reach_the_host()
    {
        QFETCH(QString, link);
        std::unique_ptr<Session> s = open_session(link);
        QVERIFY(s);
        // The simulator refuses a point out of range with error code 4: a write
        // is refused in full length, and answers with the host's bytes.
        const QByteArray two = QByteArray::fromHex("01000200");
        const Answer write = s->host.write(Area{"RC", 9999, two, 16, 2, 0, {}});
        QCOMPARE(write.status, 0x20010004);
        QCOMPARE(write.ba, two);
        // A unit the host no longer lists is refused without a frame; one
        // still listed is served on the same link right after.
        s->units = QStringList{QStringLiteral("{Other}")};
        QCOMPARE(s->host.read(Area{"R", 0, QByteArray(2, '\0'), 16, 1, 0, {}}).status, 0x2002);
        s->units.clear();
        QCOMPARE(s->host.read(Area{"R", 0, QByteArray(2, '\0'), 16, 1, 0, {}}).status, 0);
    }
};

QTEST_GUILESS_MAIN(SimEndToEndTest)
#include "sim_end_to_end_test.moc"
