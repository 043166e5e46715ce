// SPDX-License-Identifier: Apache-2.0
// An output of the gateway: what the poll learns, told to every sink in the same order. The poll
// knows no output; a sink knows no link or driver. A new output is one new file with a class
// derived from ValueSink and one line in make_sinks (sinks.cpp).
//
// Threads: each link polls in a thread of its own, and tells its sinks from there; the events of
// one link come in order, those of two links may interleave. started, map_changed, stats and
// stopping come from the main thread. A sink that shares state across links guards it.
//
// Indexes (link, station, tag) are into the map last given to started or map_changed; names are
// what a sink keeps across a reload.
#pragma once

#include "tags/tag_map.h"
#include "tags/tag_value.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace krelt::gateway {

// Where an event falls, with the map's entries for it (valid during the call).
struct SinkPlace
{
    int link = -1;
    int station = -1;  // -1: the link as a whole
    int tag = -1;      // -1: the station as a whole
    const tags::Link *link_entry = nullptr;
    const tags::Station *station_entry = nullptr;
    const tags::Tag *tag_entry = nullptr;
};

// A tag's reading, as its frame was answered (every reading, not only changes: a sink decides
// what to send; tag->deadband is the map's exception rule).
struct SinkReading
{
    SinkPlace place;
    tags::Reading reading;   // value and status (0: good)
    qint64 now_ms = 0;       // monotonic, for periods and deadlines
    QDateTime time;          // UTC, for payloads
    bool read_back = false;  // the value read back after a write: sent whatever it holds
};

// One request's outcome on a link, for counters: status 0 answered, else the driver's status.
struct SinkRequest
{
    SinkPlace place;  // the station asked
    int status = 0;
    double latency_ms = 0;
    bool write = false;
};

// A write's result, as the /set topic's writer is told it.
struct SinkWriteResult
{
    SinkPlace place;
    QByteArray id;  // JSON text of the writer's "id", or empty
    bool ok = false;
    QString error;      // why not, when !ok
    QByteArray stored;  // JSON text of the value stored when the write rounded the one asked for, or empty
};

class ValueSink
{
public:
    virtual ~ValueSink() = default;

    // The map the gateway runs, before its links start; a reload's new map, once the links it
    // stops have stopped and before the links it starts begin (those it keeps run on).
    virtual void started(const tags::TagMap &map) { (void)map; }
    virtual void map_changed(const tags::TagMap &map) { map_changed_default(map); }

    virtual void reading(const SinkReading &reading) = 0;
    // A station's poll cycle ended: the readings of its frames have all been told.
    virtual void cycle_ended(const SinkPlace &station) { (void)station; }
    // A good value not read again in time (it turns stale while its station answers).
    virtual void late(const SinkPlace &tag, qint64 now_ms, const QDateTime &time)
    {
        (void)tag, (void)now_ms, (void)time;
    }
    // A station stopped answering (its tags turn bad) or answers again.
    virtual void station_state(const SinkPlace &station, bool answering) { (void)station, (void)answering; }
    // A link went down (its tags turn stale) or came up.
    virtual void link_state(const SinkPlace &link, bool up, qint64 now_ms, const QDateTime &time)
    {
        (void)link, (void)up, (void)now_ms, (void)time;
    }
    virtual void request_done(const SinkRequest &request) { (void)request; }
    virtual void write_result(const SinkWriteResult &result) { (void)result; }
    // The gateway's stats, every stats_s (the stats topic's object).
    virtual void stats(const QJsonObject &stats) { (void)stats; }
    // The gateway stops: the last word before the broker is left.
    virtual void stopping() {}

private:
    void map_changed_default(const tags::TagMap &map) { started(map); }
};

}  // namespace krelt::gateway
