// SPDX-License-Identifier: Apache-2.0
// The gateway: a plant's tag map polled link by link, each in a thread of its own, its values on
// an MQTT broker, writes taken from the /set topics, and the stats every stats_s on the stats
// topic and in the stats file.
#pragma once

#include "framework/drvlib_entry.h"
#include "tags/tag_map.h"
#include "tools/gateway/mqtt_settings.h"
#include "tools/gateway/topics.h"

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
    // Stops the polls, publishes "offline", waits for the broker to take what is buffered (at
    // most `flush_ms`), disconnects.
    void finish(int flush_ms);

    QJsonObject stats();

private:
    void on_message(const QString &topic, const QByteArray &payload);
    void report_stats();

    tags::TagMap map;
    MqttSettings settings;
    Topics topics;
    CreateDrvlibFunction create_drvlib;
    QString stats_file;
    bool stats_file_failing = false;
    std::unique_ptr<MqttClient> mqtt;
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<LinkWorker *> workers;  // each deleted in its own thread when it ends
    QTimer stats_timer;
    QElapsedTimer running;
};

}  // namespace krelt::gateway
