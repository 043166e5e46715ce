// SPDX-License-Identifier: Apache-2.0
#include "link/link_log.h"

#include <QTime>

namespace krelt {

Q_LOGGING_CATEGORY(exchange_log, "krelt.ascii", QtWarningMsg)
Q_LOGGING_CATEGORY(frames_log, "krelt.ascii.frames", QtWarningMsg)

QString trace_time_stamp()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

const char *wire_event_word(WireEvent event)
{
    switch (event) {
    case WireEvent::Written: return "tx";
    case WireEvent::Read: return "rx";
    case WireEvent::ReadDropped: return "rx-dropped";
    }
    return "?";
}

void trace_wire(const QString &link_name, WireEvent event, const char *bytes, qint64 size)
{
    if (size <= 0 || !frames_log().isDebugEnabled())
        return;
    qCDebug(frames_log).noquote() << trace_time_stamp() << link_name << "wire" << wire_event_word(event)
                                  << QByteArray::fromRawData(bytes, int(size)).toHex().toUpper();
}

QByteArray read_all_dropped(QIODevice &link, const QString &link_name)
{
    const QByteArray bytes = link.readAll();
    trace_wire(link_name, WireEvent::ReadDropped, bytes.constData(), bytes.size());
    return bytes;
}

}  // namespace krelt
