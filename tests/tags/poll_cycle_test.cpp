// SPDX-License-Identifier: Apache-2.0
// A station's poll cycle alone: which frames it asks for, in what order, how often, and what each
// tag is told, as the PLC answers each request in turn (ok, silent, refused); and the frames the
// PLC refused split for the next cycle.
#include "framework/status.h"
#include "tags/poll_cycle.h"
#include "tags/tag_map_reader.h"

#include <QTest>

using namespace krelt;
using namespace krelt::tags;

namespace {

// Builds the station through the tag map parser, so the tests plan from a parsed map rather than a
// hand-filled struct. `tags` is pasted under "tags:" and needs the ten-space indent of
// `three_frames` to nest there. A map that does not parse aborts the run with the parser's errors,
// as there is no station to return.
Station station_of(const QByteArray &tags, int max_points)
{
    const QByteArray yaml = "links:\n"
                            "  - name: line1\n"
                            "    tcp: 127.0.0.1:5020\n"
                            "    stations:\n"
                            "      - station: 1\n"
                            "        name: boiler\n"
                            "        max_points: "
                            + QByteArray::number(max_points) + "\n        tags:\n" + tags;
    TagMapResult read = parse_tag_map(yaml, QStringLiteral("test.yaml"));
    if (!read.map)
        qFatal("%s", qPrintable(read.errors.join(QLatin1Char('\n'))));
    return read.map->links[0].stations[0];
}

// Three tags, one frame each.
const QByteArray three_frames = "          - {name: a, address: R0, type: uint16}\n"
                                "          - {name: b, address: R10, type: uint16}\n"
                                "          - {name: c, address: R20, type: uint16}\n";

// Any word other than "silent" and "refused" counts as ok, so a misspelt answer in a row plays as
// an answered frame.
int status_of(const QString &word)
{
    if (word == QLatin1String("silent"))
        return StatusReplyTimeout;
    if (word == QLatin1String("refused"))
        return StatusReplyRefused;
    return StatusOk;
}

// The reverse of status_of. A status outside the three comes out as its number, so an unexpected
// one shows up in the comparison of `told`.
QString status_word(int status)
{
    switch (status) {
    case StatusOk: return QStringLiteral("ok");
    case StatusReplyTimeout: return QStringLiteral("silent");
    case StatusReplyRefused: return QStringLiteral("refused");
    }
    return QString::number(status);
}

}  // namespace

class PollCycleTest : public QObject
{
    Q_OBJECT
private slots:
    void a_cycle_walks_its_frames_data();
    void a_cycle_walks_its_frames();
    void a_refused_frame_is_split_for_the_next_cycle();
};

void PollCycleTest::a_cycle_walks_its_frames_data()
{
    // clang-format off
    // `answers`: the PLC's answer to each request in turn. `sent`: the frames asked for;
    // `told`: each tag's status as the cycle told it, in the order told.
    QTest::addColumn<int>("retries");
    QTest::addColumn<bool>("silence_ends_cycle");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("told");
    QTest::addColumn<bool>("failed");
    QTest::newRow("all answered") << 0 << true << "ok ok ok" << "R0 R10 R20" << "0=ok 1=ok 2=ok" << false;
    // Two answers for three frames: R20 is never asked for, yet its tag is told silent. The cycle
    // counts as failed although R0 answered.
    QTest::newRow("silence ends the cycle, the rest told so") << 0 << true << "ok silent" << "R0 R10"
        << "0=ok 1=silent 2=silent" << true;
    QTest::newRow("or the next frame is asked") << 0 << false << "ok silent ok" << "R0 R10 R20"
        << "0=ok 1=silent 2=ok" << false;
    // Two retries allow three sends of R10. The two silent ones tell no tag anything; the third,
    // answered, tells tag 1 ok.
    QTest::newRow("retries: the same frame again, told once") << 2 << true << "ok silent silent ok ok"
        << "R0 R10 R10 R10 R20" << "0=ok 1=ok 2=ok" << false;
    QTest::newRow("retries spent: silent") << 1 << true << "silent silent" << "R0 R0" << "0=silent 1=silent 2=silent" << true;
    QTest::newRow("a refusal is not tried again") << 2 << true << "refused ok ok" << "R0 R10 R20"
        << "0=refused 1=ok 2=ok" << false;
    // Refusals do not end the cycle early: all three frames are asked for, and it fails only
    // because none was answered.
    QTest::newRow("refused everywhere: no frame answered") << 0 << true << "refused refused refused" << "R0 R10 R20"
        << "0=refused 1=refused 2=refused" << true;
    // clang-format on
}

void PollCycleTest::a_cycle_walks_its_frames()
{
    QFETCH(int, retries);
    QFETCH(bool, silence_ends_cycle);
    QFETCH(QString, answers);
    QFETCH(QString, sent);
    QFETCH(QString, told);
    QFETCH(bool, failed);
    // One point a frame keeps the three tags in three single-area frames; with more room the
    // planner could join them in a mixed read.
    const Station station = station_of(three_frames, 1);
    ReadPlan plan = station_cycle(station, 1);
    PollCycle cycle(plan, station, PollCycle::Rules{retries, silence_ends_cycle});
    QStringList asked;
    QStringList tags_told;
    const QStringList script = answers.split(QLatin1Char(' '));
    // The script's length bounds the loop: a cycle that asks for more frames than the row answers
    // stops here and fails the done() check below, instead of running past the script.
    for (int k = 0; !cycle.done() && k < script.size(); ++k) {
        const FrameRequest request = cycle.request();
        QVERIFY(!request.mixed);
        asked << request.read.type + QString::number(request.read.addr);
        const int status = status_of(script[k]);
        // An ok answer carries as many zero bytes as the frame's data takes; the other statuses
        // carry none.
        const QByteArray data = status == StatusOk ? QByteArray(frame_data_bytes(cycle.frame()), '\0') : QByteArray();
        for (const CarriedReading &each : cycle.answered(data, status))
            tags_told << QStringLiteral("%1=%2").arg(each.tag).arg(status_word(each.reading.status));
    }
    QVERIFY(cycle.done());
    QCOMPARE(asked.join(QLatin1Char(' ')), sent);
    QCOMPARE(tags_told.join(QLatin1Char(' ')), told);
    QCOMPARE(cycle.failed(), failed);
    QCOMPARE(cycle.finish(), 0);  // a frame of one point cannot be split
}

void PollCycleTest::a_refused_frame_is_split_for_the_next_cycle()
{
    // 64 points let the neighbours R0 and R1 share one frame: 2 points of 2 bytes, the 4 bytes
    // checked below.
    const Station station = station_of("          - {name: a, address: R0, type: uint16}\n"
                                       "          - {name: b, address: R1, type: uint16}\n",
                                       64);
    ReadPlan plan = station_cycle(station, 1);
    QCOMPARE(plan.frames.size(), size_t(1));
    PollCycle first(plan, station, PollCycle::Rules{});
    QCOMPARE(first.request().read.type_count, 2);
    QCOMPARE(frame_data_bytes(first.frame()), 4);
    first.answered(QByteArray(), StatusReplyRefused);
    QVERIFY(first.done());
    // finish() splits the refused frame inside `plan` itself, which is why `plan` is not const and
    // the second cycle is built from the same object.
    QCOMPARE(first.finish(), 1);
    // The next cycle asks for each half alone.
    PollCycle second(plan, station, PollCycle::Rules{});
    QStringList asked;
    while (!second.done()) {
        asked << QStringLiteral("R%1x%2").arg(second.request().read.addr).arg(second.request().read.type_count);
        // Two bytes answer one uint16, the whole of each half.
        second.answered(QByteArray(2, '\0'), StatusOk);
    }
    QCOMPARE(asked.join(QLatin1Char(' ')), QStringLiteral("R0x1 R1x1"));
    QVERIFY(!second.failed());
    QCOMPARE(second.finish(), 0);
}

QTEST_GUILESS_MAIN(PollCycleTest)
#include "poll_cycle_test.moc"
