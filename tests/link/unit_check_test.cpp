// SPDX-License-Identifier: Apache-2.0
// Which units a driver still serves: the braced-name test, the host list
// check, and what a request to an unlisted unit sends and answers.
#include "framework/status.h"
#include "handlers/unit_check.h"
#include "tests/link/support/driver_fixture.h"
#include "tests/support_common/frames.h"

#include <QtTest>

using krelt::test::framed;
using krelt::test::plc_frame;
using namespace krelt;

namespace {

// Station 01, command 46, error digit 0, then the words 0001, 0002, 0003 and FFFF. The closing 5B
// is the checksum, written out here: the low byte of 0x45B, the sum of the leading 0x02 and the
// characters before the checksum.
const QByteArray read_reply = framed("01460000100020003FFFF5B");

// Answers each request by its command code: a read of R100..R103, a write, a
// mixed read of one register.
Script answer_by_command()
{
    // Keeps no state and ignores the second argument, so a repeated request would get the same
    // reply again.
    return [](const QByteArray &frame, int) {
        // Byte 0 is the 0x02 that opens a frame and bytes 1 and 2 are the station, so the command
        // starts at byte 3.
        const QByteArray command = frame.mid(3, 2);
        if (command == "46")
            return Reply{Chunk{0, read_reply}};
        if (command == "47")
            return Reply{Chunk{0, plc_frame("01470")}};
        // Any command other than 46 or 47 ends up here, so an unexpected request would also get
        // the mixed reply with its one register value, 0001.
        return Reply{Chunk{0, plc_frame("01150"
                                        "0001")}};
    };
}

}  // namespace

// QtTest pairs each slot with the one of the same name plus "_data" and runs it once for each row
// made there. Slots without such a partner run once.
class UnitCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void braced_names_data()
    {
        // clang-format off
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("braced");
        QTest::newRow("plain") << "Boiler" << false;
        QTest::newRow("braced") << "{Boiler}" << true;
        // This is a form the host list may use for an entry, but as a requested name it does not
        // count as braced.
        QTest::newRow("digits after the brace") << "{Boiler}3" << false;
        QTest::newRow("empty braces") << "{}" << false;
        // A closing brace may stand only at the end, while the next row shows that a further
        // opening brace is accepted.
        QTest::newRow("brace inside") << "{a}b}" << false;
        QTest::newRow("opening brace inside") << "{{a}" << true;
        QTest::newRow("blank inside") << "{Boiler 2}" << true;
        QTest::newRow("text before") << "x{a}" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no closing brace") << "{abc" << false;
        // clang-format on
    }
    void braced_names()
    {
        QFETCH(QString, name);
        QFETCH(bool, braced);
        QCOMPARE(is_braced_unit(name), braced);
    }

    void host_list_data()
    {
        // clang-format off
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<bool>("listed");

        QTest::newRow("name with digits") << "{Boiler}" << QStringList{"{Boiler}3", "{Pump}"} << true;
        QTest::newRow("the name itself") << "{Boiler}" << QStringList{"{Pump}", "{Boiler}"} << true;
        QTest::newRow("digits inside the braces") << "{Boiler}" << QStringList{"{Boiler2}"} << false;
        // An empty list restricts nothing: every unit counts as listed.
        QTest::newRow("empty list") << "{Boiler}" << QStringList{} << true;
        QTest::newRow("other units only") << "{Boiler}" << QStringList{"{Pump}"} << false;
        QTest::newRow("many digits") << "{Boiler}" << QStringList{"{Boiler}0042"} << true;
        QTest::newRow("letters after") << "{Boiler}" << QStringList{"{Boiler}x"} << false;
        QTest::newRow("sign after") << "{Boiler}" << QStringList{"{Boiler}-1"} << false;
        QTest::newRow("blank after") << "{Boiler}" << QStringList{"{Boiler} "} << false;
        QTest::newRow("text before") << "{Boiler}" << QStringList{"x{Boiler}"} << false;
        QTest::newRow("other case") << "{Boiler}" << QStringList{"{BOILER}"} << false;
        // The name stands for itself, whatever characters it holds.
        QTest::newRow("dot is a dot") << "{a.c}" << QStringList{"{abc}"} << false;
        QTest::newRow("dot, listed") << "{a.c}" << QStringList{"{a.c}7"} << true;
        // Read as a regular expression, ab* would match both "abbb" and "a". This row and those
        // below fail if the name reaches a pattern unescaped.
        QTest::newRow("star is a star") << "{ab*}" << QStringList{"{abbb}", "{a}"} << false;
        QTest::newRow("star, listed") << "{ab*}" << QStringList{"{ab*}"} << true;
        QTest::newRow("open parenthesis") << "{a(}" << QStringList{"{a(}12"} << true;
        QTest::newRow("plus") << "{a+}" << QStringList{"{aa}"} << false;
        // An unescaped bar would split the pattern into "{a" or "b}", and both halves are in the
        // list.
        QTest::newRow("alternative") << "{a|b}" << QStringList{"{a", "b}"} << false;
        QTest::newRow("class") << "{[x]}" << QStringList{"{x}"} << false;
        QTest::newRow("class, listed") << "{[x]}" << QStringList{"{[x]}"} << true;
        // The C++ literal holds one backslash and a d, which as a pattern would match the digit 5.
        QTest::newRow("backslash d") << "{a\\d}" << QStringList{"{a5}"} << false;
        QTest::newRow("dollar and caret") << "{^a$}" << QStringList{"{^a$}1"} << true;
        QTest::newRow("two opening braces") << "{{a}" << QStringList{"{{a}"} << true;
        // clang-format on
    }
    void host_list()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, list);
        QFETCH(bool, listed);
        QCOMPARE(unit_in_list(name, &list), listed);
    }

    void list_not_set_yet()
    {
        // No list at all is treated like an empty one, so a driver serves its units before the
        // host has supplied a list.
        QVERIFY(unit_in_list(QStringLiteral("{Boiler}"), nullptr));
        KreltAscii driver(QStringLiteral("t"), nullptr, nullptr);
        QVERIFY(driver.listed_units == nullptr);
        QVERIFY(driver.unit_listed(QStringLiteral("{Boiler}")));
    }

    void requests_to_units_data()
    {
        // clang-format off
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<bool>("served");

        QTest::newRow("listed with digits") << "{Boiler}" << QStringList{"{Boiler}3", "{Pump}"} << true;
        QTest::newRow("not listed") << "{Boiler}" << QStringList{"{Boiler2}"} << false;
        QTest::newRow("empty list") << "{Boiler}" << QStringList{} << true;
        QTest::newRow("dot in the name") << "{a.c}" << QStringList{"{abc}"} << false;
        QTest::newRow("parenthesis in the name") << "{a(}" << QStringList{"{a(}"} << true;
        // Names that are not braced are never looked up.
        QTest::newRow("plain") << "Boiler" << QStringList{"{Pump}"} << true;
        QTest::newRow("digits after the brace") << "{Boiler}3" << QStringList{"{Pump}"} << true;
        QTest::newRow("empty braces") << "{}" << QStringList{"{Pump}"} << true;
        QTest::newRow("brace inside") << "{a}b}" << QStringList{"{Pump}"} << true;
        // clang-format on
    }
    void requests_to_units()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, list);
        QFETCH(bool, served);

        TcpDriver link(answer_by_command(), LinkSettings{2, 5000, 0});
        QVERIFY(link.connected);
        // The driver is handed the address of the list, so it has to stay alive while requests are
        // made.
        link.driver->listed_units = &list;
        const QByteArray data = QByteArray::fromHex("3412");

        // Eight bytes as four 16-bit values, matching the four words in read_reply.
        const Answer read = link.read(name, 1, QStringLiteral("R"), 100, 8, 16, 4);
        const Answer write = link.write(name, 1, QStringLiteral("D"), 10, data, 2, 16, 1);
        const Answer mixed = link.mixed(name, 1, {group(QStringLiteral("R"), 100, 1)});
        // The unit name is recorded even when the unit is refused.
        QCOMPARE(link.driver->current_unit, name);

        const int status = served ? 0 : int(StatusUnitNotListed);
        QCOMPARE(read.status, status);
        QCOMPARE(write.status, status);
        QCOMPARE(mixed.status, status);
        QCOMPARE(read.unit_name, name);
        QCOMPARE(read.ba.isEmpty(), !served);
        // A write's answer carries the caller's data back whether it was served or refused, unlike
        // the reads, which come back empty on refusal.
        QCOMPARE(write.ba, data);
        // The register value 0001 arrives low byte first, as 01 00.
        QCOMPARE(mixed.ba, served ? QByteArray::fromHex("0100") : QByteArray());
        // A refusal happens before anything is sent. A served row sends one frame per request, so
        // no attempt was repeated.
        QCOMPARE(link.sent_frames().size(), served ? 3 : 0);
    }

    void unit_removed_while_attempts_fail_data()
    {
        // clang-format off
        QTest::addColumn<int>("kind");  // 0 read, 1 write, 2 mixed
        QTest::newRow("read") << 0;
        QTest::newRow("write") << 1;
        QTest::newRow("mixed") << 2;
        // clang-format on
    }
    void unit_removed_while_attempts_fail()
    {
        QFETCH(int, kind);
        // A silent PLC and five attempts allowed; the host drops the unit from
        // its list while the second frame goes out.
        TcpDriver link(silent_plc(), LinkSettings{4, 30, 0});
        QVERIFY(link.connected);
        // The second entry matters: with "{Boiler}1" alone, removing it would leave an empty list,
        // which lists every unit, and the driver would go on trying.
        QStringList list{QStringLiteral("{Boiler}1"), QStringLiteral("{Pump}")};
        link.driver->listed_units = &list;
        int frames = 0;
        link.socket.on_write = [&](const QByteArray &bytes) {
            // The literal is in two parts because \x takes in all hex digits that follow it. The
            // counter moves only for writes that begin a frame to station 01, since && stops at
            // the first false operand.
            if (bytes.startsWith("\x02"
                                 "01")
                && ++frames == 2)
                list.removeFirst();
        };
        const QString name = QStringLiteral("{Boiler}");
        const QByteArray data = QByteArray::fromHex("3412");
        Answer got;
        if (kind == 0)
            got = link.read(name, 1, QStringLiteral("R"), 100, 8, 16, 4);
        else if (kind == 1)
            got = link.write(name, 1, QStringLiteral("D"), 10, data, 2, 16, 1);
        else
            got = link.mixed(name, 1, {group(QStringLiteral("R"), 100, 1)});
        // The hook refers to frames and list, which are destroyed before link because they were
        // declared after it, so it is removed while they still exist.
        link.socket.on_write = nullptr;
        // The last status is the missing unit, not the time-out of the attempts that went
        // unanswered.
        QCOMPARE(got.status, int(StatusUnitNotListed));
        QCOMPARE(got.ba, kind == 1 ? data : QByteArray());
        // The list is consulted again before each new attempt: the unit is still there for the
        // first two frames, and the third of the five allowed is never sent.
        QCOMPARE(link.sent_frames().size(), 2);
    }

    void offline_driver_makes_no_unit_check()
    {
        KreltAscii driver(QStringLiteral("offline"), nullptr, nullptr);
        QStringList list{QStringLiteral("{Pump}")};
        driver.listed_units = &list;
        // Has to exist before the signals are emitted, or it would miss their answers.
        AnswerLog log(&driver);
        emit driver.SigGetValuesByteArrayMix(QStringLiteral("{Boiler}"), QStringLiteral("none"), 1,
                                             {group(QStringLiteral("R"), 100, 1)});
        emit driver.SigGetValuesByteArray(QStringLiteral("{Boiler}"), QStringLiteral("none"), 1, QStringLiteral("R"),
                                          100, 2, 16, 1);
        // Checked with no event loop run in between, so both answers must arrive during the emits
        // themselves.
        QCOMPARE(log.count(), 2);
        QCOMPARE(log.answers().at(0).status, 0);
        QCOMPARE(log.answers().at(1).status, 0);
        // Offline, a read succeeds with zero bytes of the requested length, here 2, although the
        // list names only another unit.
        QCOMPARE(log.answers().at(1).ba, QByteArray(2, '\0'));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(UnitCheckTest)
#include "unit_check_test.moc"
