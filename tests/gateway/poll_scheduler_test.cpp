// SPDX-License-Identifier: Apache-2.0
// The gateway's poll scheduler alone, on a clock the test moves: the periods of poll groups, a
// failing station's back-off beside one that answers, a frame's retries and refusal splits, the
// writes taking turns with the polls, and a value not read in time. Every request is answered
// at the moment it is sent, as the test's PLC says.
#include "framework/status.h"
#include "tags/tag_map_reader.h"
#include "tags/tag_value.h"
#include "tools/gateway/poll_scheduler.h"

#include <QTest>

#include <functional>

using namespace krelt;
using namespace krelt::gateway;

namespace {

// A link of `stations` (YAML list items), under groups fast (100 ms) and slow (300 ms).
tags::TagMap map_of(const QByteArray &stations, int retries = 0)
{
    const QByteArray yaml = "groups: {fast: 100, slow: 300}\n"
                            "links:\n"
                            "  - name: line1\n"
                            "    tcp: 127.0.0.1:5020\n"
                            "    timeout_ms: 200\n"
                            "    retries: "
                            + QByteArray::number(retries) + "\n    stations:\n" + stations;
    tags::TagMapResult read = tags::parse_tag_map(yaml, QStringLiteral("test.yaml"));
    if (!read.map)
        qFatal("%s", qPrintable(read.errors.join(QLatin1Char('\n'))));
    return *read.map;
}

QString area_of(const tags::HostRequest &request)
{
    return QStringLiteral("%1%2x%3").arg(request.type).arg(request.addr).arg(request.type_count);
}

// The status the test's PLC answers station `station` with at `now` for a read of `area`.
using Plc = std::function<int(qint64 now, int station, const QString &area)>;

// Runs the scheduler from `from` to `until`, every request answered at once: "TIME:S/AREA" for
// each frame sent to station S, "TIME:W/AREA" and "TIME:B/AREA" for a write and its read back.
QStringList drive(PollScheduler &scheduler, qint64 from, qint64 until, const Plc &plc)
{
    QStringList sent;
    qint64 now = from;
    for (int guard = 0; now <= until && guard < 10000; ++guard) {
        scheduler.late(now);
        const PollScheduler::Send send = scheduler.next(now);
        if (send == PollScheduler::Send::Nothing) {
            const qint64 wake = scheduler.wake_at();
            if (wake < 0)
                break;
            now = std::max(now + 1, wake);
            continue;
        }
        if (send == PollScheduler::Send::Frame) {
            const tags::FrameRequest request = scheduler.frame_request();
            const QString area = area_of(request.read);
            const int station = scheduler.frame_station();
            sent << QStringLiteral("%1:%2/%3").arg(now).arg(station).arg(area);
            const int status = plc(now, station, area);
            PollScheduler::CycleEnd end;
            scheduler.frame_answered(status == StatusOk ? QByteArray(request.read.len, '\0') : QByteArray(), status,
                                     now, &end);
        } else {
            const WriteJob &job = scheduler.current_write();
            sent << QStringLiteral("%1:%2/%3")
                        .arg(now)
                        .arg(send == PollScheduler::Send::Write ? QLatin1Char('W') : QLatin1Char('B'))
                        .arg(area_of(job.request));
            scheduler.write_answered(true);
        }
    }
    return sent;
}

const QByteArray two_groups = "      - station: 1\n"
                              "        name: boiler\n"
                              "        tags:\n"
                              "          - {name: a, address: R0, type: uint16, group: fast}\n"
                              "          - {name: b, address: R100, type: uint16, group: slow}\n";
const QByteArray two_stations = "      - station: 1\n"
                                "        name: first\n"
                                "        tags:\n"
                                "          - {name: a, address: R0, type: uint16, group: fast}\n"
                                "      - station: 2\n"
                                "        name: second\n"
                                "        tags:\n"
                                "          - {name: a, address: R0, type: uint16, group: fast}\n";
const QByteArray adjacent = "      - station: 1\n"
                            "        name: boiler\n"
                            "        tags:\n"
                            "          - {name: a, address: R0, type: uint16, group: fast}\n"
                            "          - {name: b, address: R1, type: uint16, group: fast}\n";
const QByteArray one_point_frames =
    "      - station: 1\n"
    "        name: boiler\n"
    "        max_points: 1\n"
    "        tags:\n"
    "          - {name: a, address: R0, type: uint16, group: fast, access: read-write}\n"
    "          - {name: b, address: R10, type: uint16, group: fast, access: read-write}\n"
    "          - {name: c, address: R20, type: uint16, group: fast, access: read-write}\n";

WriteJob write_job(const tags::TagMap &map, int tag, int value)
{
    const tags::Tag &of = map.links[0].stations[0].tags[size_t(tag)];
    QString error;
    const std::optional<tags::HostRequest> request = tags::write_request(of, QVariant(value), &error);
    if (!request)
        qFatal("%s", qPrintable(error));
    WriteJob job;
    job.station = 0;
    job.tag = tag;
    job.request = *request;
    return job;
}

}  // namespace

class PollSchedulerTest : public QObject
{
    Q_OBJECT
private slots:
    void polls_keep_their_periods_and_back_off_data();
    void polls_keep_their_periods_and_back_off();
    void writes_take_turns_with_the_polls();
    void one_write_waits_per_tag_and_64_per_link();
    void a_tag_is_written_100_ms_after_its_last_write();
    void a_value_not_read_in_time_is_late_once();
};

void PollSchedulerTest::polls_keep_their_periods_and_back_off_data()
{
    // clang-format off
    // The PLC: "ok" answers all; "silent S until T" gives station S no answer before T;
    // "refuses" refuses every read. `watch`: the station whose frames are listed (-1: all).
    QTest::addColumn<QByteArray>("stations");
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("plc");
    QTest::addColumn<int>("watch");
    QTest::addColumn<int>("until");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two groups, each its period") << two_groups << 0 << "ok" << -1 << 600
        << "0:0/R0x1 0:0/R100x1 100:0/R0x1 200:0/R0x1 300:0/R0x1 300:0/R100x1 400:0/R0x1 500:0/R0x1 600:0/R0x1 600:0/R100x1";
    // 100 ms doubled after each failed cycle: 200, 400, 800, 1600, 3200, then 5 s at most.
    QTest::newRow("a silent station backs off") << two_stations << 0 << "silent 0 until 99999" << 0 << 11200
        << "0:0/R0x1 200:0/R0x1 600:0/R0x1 1400:0/R0x1 3000:0/R0x1 6200:0/R0x1 11200:0/R0x1";
    QTest::newRow("the other station keeps its period") << two_stations << 0 << "silent 0 until 99999" << 1 << 500
        << "0:1/R0x1 100:1/R0x1 200:1/R0x1 300:1/R0x1 400:1/R0x1 500:1/R0x1";
    QTest::newRow("back to its period once it answers") << two_stations << 0 << "silent 0 until 500" << 0 << 800
        << "0:0/R0x1 200:0/R0x1 600:0/R0x1 700:0/R0x1 800:0/R0x1";
    QTest::newRow("retries: a frame sent again before its cycle fails") << two_stations << 2 << "silent 0 until 99999" << 0 << 300
        << "0:0/R0x1 0:0/R0x1 0:0/R0x1 200:0/R0x1 200:0/R0x1 200:0/R0x1";
    QTest::newRow("a refused frame is split, no retries spent on it") << adjacent << 2 << "refuses" << 0 << 700
        << "0:0/R0x2 200:0/R0x1 200:0/R1x1 600:0/R0x1 600:0/R1x1";
    // clang-format on
}

void PollSchedulerTest::polls_keep_their_periods_and_back_off()
{
    QFETCH(QByteArray, stations);
    QFETCH(int, retries);
    QFETCH(QString, plc);
    QFETCH(int, watch);
    QFETCH(int, until);
    QFETCH(QString, expected);
    const tags::TagMap map = map_of(stations, retries);
    PollScheduler scheduler(map.links[0], map.groups);
    scheduler.link_up(0);
    const QStringList words = plc.split(QLatin1Char(' '));
    const Plc answer = [&words](qint64 now, int station, const QString &) {
        if (words[0] == QLatin1String("refuses"))
            return int(StatusReplyRefused);
        if (words[0] == QLatin1String("silent") && station == words[1].toInt() && now < words[3].toLongLong())
            return int(StatusReplyTimeout);
        return int(StatusOk);
    };
    QStringList sent = drive(scheduler, 0, until, answer);
    if (watch >= 0)
        sent = sent.filter(QStringLiteral(":%1/").arg(watch));
    QCOMPARE(sent.join(QLatin1Char(' ')), expected);
}

void PollSchedulerTest::writes_take_turns_with_the_polls()
{
    const tags::TagMap map = map_of(one_point_frames);
    PollScheduler scheduler(map.links[0], map.groups);
    scheduler.link_up(0);
    WriteJob replaced;
    for (int tag = 0; tag < 3; ++tag)
        QCOMPARE(scheduler.queue_write(write_job(map, tag, 7), &replaced), PollScheduler::Queued::Waiting);
    // Writes and the cycle's three frames take turns; each write's read back follows it at once.
    const QStringList sent = drive(scheduler, 0, 0, [](qint64, int, const QString &) { return int(StatusOk); });
    QCOMPARE(sent.join(QLatin1Char(' ')), QStringLiteral("0:W/R0x1 0:B/R0x1 0:0/R0x1 0:W/R10x1 0:B/R10x1 0:0/R10x1 "
                                                         "0:W/R20x1 0:B/R20x1 0:0/R20x1"));
}

void PollSchedulerTest::one_write_waits_per_tag_and_64_per_link()
{
    QByteArray stations = "      - station: 1\n        name: boiler\n        tags:\n";
    for (int k = 0; k < 66; ++k)
        stations += "          - {name: t" + QByteArray::number(k) + ", address: R" + QByteArray::number(k)
                    + ", type: uint16, access: read-write}\n";
    const tags::TagMap map = map_of(stations);
    PollScheduler scheduler(map.links[0], map.groups);
    scheduler.link_up(0);
    WriteJob replaced;
    QCOMPARE(scheduler.queue_write(write_job(map, 0, 1), &replaced), PollScheduler::Queued::Waiting);
    QCOMPARE(scheduler.queue_write(write_job(map, 0, 2), &replaced), PollScheduler::Queued::Replaced);
    QCOMPARE(replaced.request.data, QByteArray("\x01\x00", 2));
    for (int tag = 1; tag < 64; ++tag)
        QCOMPARE(scheduler.queue_write(write_job(map, tag, 3), &replaced), PollScheduler::Queued::Waiting);
    QCOMPARE(scheduler.queue_write(write_job(map, 64, 3), &replaced), PollScheduler::Queued::Full);
    // A later write to a tag that waits still takes its place when the link is full.
    QCOMPARE(scheduler.queue_write(write_job(map, 5, 4), &replaced), PollScheduler::Queued::Replaced);
    QCOMPARE(scheduler.writes_waiting(), size_t(64));
    // A link that goes down hands every waiting write back, the first one holding 2.
    const std::vector<WriteJob> dropped = scheduler.link_down();
    QCOMPARE(dropped.size(), size_t(64));
    QCOMPARE(dropped.front().request.data, QByteArray("\x02\x00", 2));
    QCOMPARE(scheduler.writes_waiting(), size_t(0));
}

void PollSchedulerTest::a_tag_is_written_100_ms_after_its_last_write()
{
    const tags::TagMap map = map_of(one_point_frames);
    PollScheduler scheduler(map.links[0], map.groups);
    scheduler.link_up(0);
    WriteJob replaced;
    scheduler.queue_write(write_job(map, 0, 1), &replaced);
    const auto ok = [](qint64, int, const QString &) { return int(StatusOk); };
    drive(scheduler, 0, 40, ok);
    scheduler.queue_write(write_job(map, 0, 2), &replaced);
    const QStringList sent = drive(scheduler, 50, 150, ok).filter(QStringLiteral("W/"));
    QCOMPARE(sent.join(QLatin1Char(' ')), QStringLiteral("100:W/R0x1"));
}

void PollSchedulerTest::a_value_not_read_in_time_is_late_once()
{
    const tags::TagMap map = map_of(two_groups);
    PollScheduler scheduler(map.links[0], map.groups);
    scheduler.link_up(0);
    drive(scheduler, 0, 0, [](qint64, int, const QString &) { return int(StatusOk); });
    // Read at 0 every 100 ms with a 200 ms timeout: good until 2 * 100 + 200 = 400 ms, the slow
    // one until 2 * 300 + 200 = 800 ms.
    QVERIFY(scheduler.late(400).empty());
    QCOMPARE(scheduler.late(401), (std::vector<std::pair<int, int>>{{0, 0}}));
    QVERIFY(scheduler.late(500).empty());
    QCOMPARE(scheduler.late(801), (std::vector<std::pair<int, int>>{{0, 1}}));
}

QTEST_GUILESS_MAIN(PollSchedulerTest)
#include "poll_scheduler_test.moc"
