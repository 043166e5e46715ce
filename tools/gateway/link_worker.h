// SPDX-License-Identifier: Apache-2.0
// One link of the plant, in a thread of its own: its link object (DrvEthernet or DrvSerial), its
// driver, made through the plug-in's create_drvlib and met only by signature text, and the poll
// of its stations.
//
// The driver is made with no retries of its own: a write that gets no answer may have been taken
// by the PLC, so it is never sent again; the link's `retries` are spent here, on reads.
//
// One request at a time, as the driver serves them: the frames of the poll cycles that are due,
// in the order they fell due, and the writes waiting, taking turns while both wait (a write and
// the read of its value back, then a poll frame), so that no flood of writes stops the polls.
// A tag has at most one write waiting: a later one takes its place (the earlier one's result
// says so), and it is sent min_write_interval_ms after the tag's previous write at the soonest;
// at most max_waiting_writes writes wait on a link, one more is refused. A value not read again
// within late_after_ms of its last reading turns stale (while its station answers). What it
// learns goes to the sinks (value_sink.h), from the worker's thread.
//
// Each station and poll group has the read planner's frames; a frame the PLC refuses is split for
// the next cycle. A station whose frame gets no answer (or a reply that fails its checks) is not
// asked the rest of that cycle, its tags turn bad, and it is asked again after an interval that
// doubles from its period up to max(period, 5 s); the other stations keep their periods. A TCP
// link that drops is connected again, a serial device that goes away is opened again, after a
// pause that grows from 250 ms to 8 s; meanwhile its tags are stale.
#pragma once

#include "framework/drvlib_entry.h"
#include "tags/read_plan.h"
#include "tags/tag_map.h"
#include "tools/gateway/link_stats.h"
#include "tools/gateway/value_sink.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace krelt::gateway {

struct WorkerSetup
{
    tags::Link link;                      // a copy: a reload replaces the map, not the running links
    std::vector<tags::PollGroup> groups;  // the map's, as the link's tags name them
    CreateDrvlibFunction create_drvlib = nullptr;
    std::vector<ValueSink *> sinks;  // told every event, in this order
    int link_index = 0;              // the link's place in the running map
};

constexpr int min_write_interval_ms = 100;
constexpr int max_waiting_writes = 64;

// A station's back-off: the pause before it is asked again after `fails` failed cycles in a row.
int backoff_interval_ms(int period_ms, int fails);
// How long a value read every `period_ms` on a link answering within `timeout_ms` stays good
// unread: two periods and one time-out.
int late_after_ms(int period_ms, int timeout_ms);

class LinkWorker : public QObject
{
    Q_OBJECT
public:
    explicit LinkWorker(WorkerSetup setup);
    ~LinkWorker() override;

    LinkStats &stats() { return link_stats; }
    // A reload moved the link in the map (from the main thread; events after it say so).
    void set_link_index(int index) { link_index.store(index); }

    // In the worker's thread (queued or blocking-queued from the main thread):
    void start();
    // Ends the link; the writes still waiting, and one out, are answered with `why` ("the gateway
    // stopped"), and none is sent.
    void stop(const QString &why);
    // A write checked by the caller: `request` is tags::write_request's, `id` the JSON text of
    // the writer's "id" (or empty). The result goes to the tag's /set/result topic.
    // `stored`: the JSON text of the value the write stores when it rounds the value asked for; else empty.
    void write(int station, int tag, const tags::HostRequest &request, const QByteArray &id,
               const QByteArray &stored = QByteArray());

signals:
    // Connected by signature text to the driver's request signals.
    void request_read(QString unit_name, QString link_name, int station_no, QString type, int addr, int len,
                      int data_bits, int type_count);
    void request_write(QString unit_name, QString link_name, int station_no, QString type, int addr, QByteArray ba,
                       int len, int data_bits, int type_count);
    void request_mixed(QString unit_name, QString link_name, int station_no, QList<DataElementGroup> map);

private slots:
    void on_response(QString unit_name, QString link_name, QByteArray ba, int status);

private:
    struct Schedule
    {
        int station = 0;
        int group = 0;
        int period_ms = 1000;
        tags::ReadPlan plan;
        qint64 next_due = 0;
        bool queued = false;
        qint64 last_read = 0;  // when its last cycle ended
        bool late = false;     // its tags said stale since
    };
    struct StationState
    {
        int fails = 0;
        qint64 retry_at = 0;
    };
    struct Cycle
    {
        int schedule = 0;
        size_t frame = 0;
        bool failed = false;
        bool answered = false;
        int attempts = 0;  // of the frame in hand: the link's retries are spent here, on reads alone
        std::vector<int> refused;
        qint64 started = 0;
    };
    struct WriteJob
    {
        int station = 0;
        int tag = 0;
        tags::HostRequest request;
        QByteArray id;  // JSON text of the writer's "id", or empty
        bool read_back = false;
        QByteArray stored;  // JSON text of the value stored when the write rounds, or empty
    };
    enum class InFlight { None, Frame, Write, ReadBack };

    const tags::Link &link() const { return worker_setup.link; }
    const tags::Station &station(int index) const { return link().stations[size_t(index)]; }
    qint64 now() const { return clock.elapsed(); }

    void open_link();
    void link_opened();
    void link_failed(const QString &why);
    void check_link();
    bool link_is_up() const;
    bool make_driver();

    void pump();
    void collect_due();
    void mark_late();
    std::optional<WriteJob> take_write();
    void arm_timer();
    void send_frame();
    void send_write(const WriteJob &job);
    void frame_answered(const QByteArray &data, int status, double latency_ms);
    void write_answered(const QByteArray &data, int status);
    void end_cycle();
    void publish_readings(int station, const std::vector<tags::CarriedTag> &carried,
                          const std::vector<tags::Reading> &readings);
    void publish(int station, int tag, const tags::Reading &reading, bool force);
    void publish_result(const WriteJob &job, bool ok, const QString &error);
    void all_stale();
    SinkPlace place(int station = -1, int tag = -1) const;
    template <typename Event>
    void tell(const Event &event) const
    {
        for (ValueSink *sink : worker_setup.sinks)
            event(*sink);
    }
    void say(const QString &line) const;

    WorkerSetup worker_setup;
    QString link_name;
    std::atomic<int> link_index;
    LinkStats link_stats;
    std::unique_ptr<DrvEthernet> ethernet;
    std::unique_ptr<DrvSerial> serial;
    std::unique_ptr<DrvInterface> driver;  // goes before the links it uses
    QStringList units;

    std::vector<Schedule> schedules;
    std::vector<StationState> station_states;
    std::deque<int> due;
    std::optional<Cycle> current_cycle;
    std::deque<WriteJob> writes;                     // one a tag at most
    std::optional<WriteJob> read_back;               // of the write just taken: it goes next
    std::vector<std::vector<qint64>> last_write_at;  // [station][tag], when its last write was sent
    bool reads_owed = false;                         // a write went: a poll frame waiting goes next
    WriteJob current_write;
    InFlight in_flight = InFlight::None;

    QElapsedTimer clock;
    QElapsedTimer request_clock;
    // Children, so that they move to the worker's thread with it.
    QTimer poll_timer{this};
    QTimer reopen_timer{this};
    QTimer connect_timeout{this};
    int reopen_delay_ms = 250;
    bool up = false;
    bool ever_up = false;
    bool said_down = false;
    bool stopping = false;
};

}  // namespace krelt::gateway
