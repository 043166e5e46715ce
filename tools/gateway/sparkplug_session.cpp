// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/sparkplug_session.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace krelt::gateway {

quint64 SparkplugSession::next_connection()
{
    // An attempt that made no connection (the broker away) sent no CONNECT, or none the broker
    // kept: the next one takes the same number.
    connection_bd_seq = ever_connected ? (last_connected_bd_seq + 1) % 256 : 0;
    return connection_bd_seq;
}

void SparkplugSession::set_connected(bool up)
{
    if (up) {
        ever_connected = true;
        last_connected_bd_seq = connection_bd_seq;
    }
    is_connected = up;
    born = false;
    if (!up)
        host_is_online = false;  // the retained STATE says it again on the next connection
}

quint64 SparkplugSession::node_birth()
{
    born = true;
    seq = 0;
    return seq;
}

quint64 SparkplugSession::next_seq()
{
    seq = (seq + 1) % 256;
    return seq;
}

SparkplugSession::HostSaid SparkplugSession::host_state(const QByteArray &payload, QString *why)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    const QJsonObject state = document.object();
    if (error.error != QJsonParseError::NoError || !document.isObject()
        || !state.value(QLatin1String("online")).isBool()) {
        *why = QStringLiteral("a STATE that is no JSON object with \"online\": true or false");
        return HostSaid::Nothing;
    }
    const QJsonValue timestamp = state.value(QLatin1String("timestamp"));
    const qint64 at = timestamp.isDouble() ? qint64(timestamp.toDouble()) : -1;
    if (at >= 0 && at < host_timestamp) {
        *why = QStringLiteral("a STATE older than the last one taken");
        return HostSaid::Nothing;
    }
    if (at >= 0)
        host_timestamp = at;
    host_is_online = state.value(QLatin1String("online")).toBool();
    return host_is_online ? HostSaid::Online : HostSaid::Offline;
}

}  // namespace krelt::gateway
