// SPDX-License-Identifier: Apache-2.0
// The state of the gateway's Sparkplug B session: the birth/death sequence number of each MQTT
// connection (bdSeq, 0 to 255, one more each connection made, 0 at the gateway's start: the
// NDEATH will and the NBIRTH of a connection carry the same), the message sequence number (seq: 0 on each NBIRTH, one
// more each NBIRTH, DBIRTH, NDATA, DDATA and DDEATH after it, 0 again after 255; NDEATH carries none), whether the node
// is born, and what the primary host last said.
//
// Not thread-safe: the sink holds its lock around every call.
#pragma once

#include <QByteArray>
#include <QString>

namespace krelt::gateway {

class SparkplugSession
{
public:
    // `primary_host`: whether births wait for a primary host's STATE (false: never wait).
    explicit SparkplugSession(bool primary_host) : waits_for_host(primary_host) {}

    // A new MQTT connection is tried: the bdSeq of its will, and of its NBIRTH if it is made.
    quint64 next_connection();
    quint64 bd_seq() const { return connection_bd_seq; }

    void set_connected(bool up);
    bool connected() const { return is_connected; }

    // The seq of an NBIRTH (0): the node is born, its devices not yet.
    quint64 node_birth();
    // The seq of any other message of the session.
    quint64 next_seq();
    bool node_born() const { return born; }
    // Connected, the primary host (if any) online, not yet born.
    bool birth_due() const { return is_connected && host_online() && !born; }

    enum class HostSaid { Online, Offline, Nothing };
    // A STATE message of the primary host, {"online": true|false, "timestamp": MS}: one older than
    // the last taken says nothing; `why` says why one cannot be read.
    HostSaid host_state(const QByteArray &payload, QString *why);
    bool host_online() const { return !waits_for_host || host_is_online; }

private:
    bool waits_for_host;
    bool host_is_online = false;
    qint64 host_timestamp = -1;
    bool is_connected = false;
    bool born = false;
    bool ever_connected = false;
    quint64 connection_bd_seq = 0;
    quint64 last_connected_bd_seq = 0;
    quint64 seq = 0;
};

}  // namespace krelt::gateway
