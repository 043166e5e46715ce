// SPDX-License-Identifier: Apache-2.0
// The gateway: a plant's tag map polled link by link, each in a thread of its own, its values on
// an MQTT broker, writes taken from the /set topics, and the stats every stats_s on the stats
// topic and in the stats file.
//
// A gateway answers the /set topics of the tags in its own map alone, and none other: another
// gateway under the same prefix owns its tags (two maps naming the same STATION/TAG under one
// prefix are a mistake of the plant's, as both would publish its value). A write is carried out
// only when it is current: a retained /set, or one the broker kept for the session from before
// the gateway subscribed, is refused with the reason.
//
// reload() takes a new map: a link whose identity (link_identity.h) is unchanged keeps running,
// untouched; a changed one is stopped and started again, a new one started, a removed one
// stopped; the value topics of tags no longer in the map are cleared (their retained messages
// deleted). What the links learn goes to the outputs made by make_sinks (sinks.h). The mqtt: section is not applied
// again: it takes effect at a restart.
#pragma once

#include "framework/drvlib_entry.h"
#include "tags/tag_map.h"
#include "tools/gateway/mqtt_settings.h"
#include "tools/gateway/topics.h"
#include "tools/gateway/value_sink.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <memory>
#include <vector>

namespace krelt::gateway {

class LinkWorker;
class MqttClient;

class Gateway : public QObject
{
    Q_OBJECT
public:
    Gateway(tags::TagMap map, MqttSettings settings, CreateDrvlibFunction create_drvlib, QString stats_file);
    ~Gateway() override;

    bool start(QString *error);
    // Runs `next` in place of the running map (checked by its reader). A summary goes to the log.
    void reload(tags::TagMap next);
    // Stops the polls, publishes "offline", waits for the broker to take what is buffered (at
    // most `flush_ms`), disconnects.
    void finish(int flush_ms);

    QJsonObject stats();

private:
    struct RunningLink
    {
        QString identity;
        std::unique_ptr<QThread> thread;
        LinkWorker *worker = nullptr;  // deleted in its own thread when it ends
    };

    // A write to STATION/TAG of a /set payload's value: why it is refused, or empty when queued.
    QString write(const QString &station, const QString &tag, const QByteArray &json_value);
    void report_stats();
    RunningLink start_link(const tags::TagMap &of, size_t index);
    void stop_link(RunningLink &link, const QString &why);

    tags::TagMap map;
    MqttSettings settings;
    Topics topics;
    CreateDrvlibFunction create_drvlib;
    QString stats_file;
    bool stats_file_failing = false;
    std::unique_ptr<MqttClient> mqtt;
    std::vector<std::unique_ptr<ValueSink>> sinks;  // after the client they publish through: gone before it
    std::vector<RunningLink> links;                 // map.links's, in its order
    QTimer stats_timer;
    QElapsedTimer running;
};

}  // namespace krelt::gateway
