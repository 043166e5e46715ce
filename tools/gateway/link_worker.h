// SPDX-License-Identifier: Apache-2.0
// One link of the plant, in a thread of its own: its connection (link_connection.h), the poll of
// its stations as its scheduler decides it (poll_scheduler.h), and what they learn told to the
// sinks (value_sink.h), from the worker's thread.
#pragma once

#include "framework/drvlib_entry.h"
#include "tags/tag_map.h"
#include "tools/common/driver_host.h"
#include "tools/gateway/link_stats.h"
#include "tools/gateway/poll_scheduler.h"
#include "tools/gateway/value_sink.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

namespace krelt::gateway {

class LinkConnection;

struct WorkerSetup
{
    tags::Link link;                      // a copy: a reload replaces the map, not the running links
    std::vector<tags::PollGroup> groups;  // the map's, as the link's tags name them
    CreateDrvlibFunction create_drvlib = nullptr;
    std::vector<ValueSink *> sinks;  // told every event, in this order
    int link_index = 0;              // the link's place in the running map
};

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
    // the writer's "id" (or empty). Its result goes to the sinks.
    // `stored`: the JSON text of the value the write stores when it rounds the value asked for; else empty.
    void write(int station, int tag, const tags::HostRequest &request, const QByteArray &id,
               const QByteArray &stored = QByteArray());

private:
    const tags::Link &link() const { return worker_setup.link; }
    qint64 now() const { return clock.elapsed(); }

    void came_up(bool again);
    void dropped();
    void pump();
    void send_frame();
    void send_write(const WriteJob &job);
    void answered(const tools::DriverAnswer &answer);
    void frame_answered(const tools::DriverAnswer &answer);
    void write_answered(const tools::DriverAnswer &answer);
    void publish(int station, int tag, const tags::Reading &reading, bool read_back);
    void publish_result(const WriteJob &job, bool ok, const QString &error);
    void tell_request(int station, const tools::DriverAnswer &answer, bool write);
    SinkPlace place(int station = -1, int tag = -1) const;
    template <typename Event>
    void tell(const Event &event) const
    {
        for (ValueSink *sink : worker_setup.sinks)
            event(*sink);
    }

    WorkerSetup worker_setup;
    std::atomic<int> link_index;
    LinkStats link_stats;
    PollScheduler scheduler;
    LinkConnection *connection = nullptr;  // a child, made in the worker's thread
    QElapsedTimer clock;
    QTimer poll_timer{this};  // a child, so that it moves to the worker's thread with it
    bool stopping = false;
};

}  // namespace krelt::gateway
