// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/gateway.h"

#include "tags/tag_value.h"
#include "tools/gateway/link_worker.h"
#include "tools/gateway/mqtt_client.h"
#include "tools/gateway/payloads.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSaveFile>

#include <cstdio>

namespace krelt::gateway {

Gateway::Gateway(tags::TagMap map, MqttSettings settings, CreateDrvlibFunction create_drvlib, QString stats_file)
    : map(std::move(map)),
      settings(std::move(settings)),
      create_drvlib(create_drvlib),
      stats_file(std::move(stats_file))
{
    topics.prefix = this->settings.prefix;  // the parameter was moved from
    topics.client_id = this->settings.client_id;
    connect(&stats_timer, &QTimer::timeout, this, &Gateway::report_stats);
}

Gateway::~Gateway()
{
    for (auto &thread : threads) {
        thread->quit();
        thread->wait();
    }
}

bool Gateway::start(QString *error)
{
    running.start();
    mqtt = std::make_unique<MqttClient>(settings, topics);
    if (!mqtt->create(error))
        return false;
    connect(mqtt.get(), &MqttClient::message, this, &Gateway::on_message);
    mqtt->start();
    for (size_t l = 0; l < map.links.size(); ++l) {
        WorkerSetup setup;
        setup.map = &map;
        setup.link = int(l);
        setup.create_drvlib = create_drvlib;
        setup.mqtt = mqtt.get();
        setup.topics = topics;
        setup.republish_s = settings.republish_s;
        auto thread = std::make_unique<QThread>();
        thread->setObjectName(QStringLiteral("link ") + map.links[l].name);
        auto *worker = new LinkWorker(setup);
        worker->moveToThread(thread.get());
        connect(thread.get(), &QThread::finished, worker, &QObject::deleteLater);
        thread->start();
        QMetaObject::invokeMethod(
            worker, [worker] { worker->start(); }, Qt::QueuedConnection);
        workers.push_back(worker);
        threads.push_back(std::move(thread));
    }
    stats_timer.start(settings.stats_s * 1000);
    return true;
}

void Gateway::finish(int flush_ms)
{
    stats_timer.stop();
    for (LinkWorker *worker : workers)
        QMetaObject::invokeMethod(
            worker, [worker] { worker->stop(); }, Qt::BlockingQueuedConnection);
    if (!stats_file.isEmpty())
        report_stats();
    for (auto &thread : threads) {
        thread->quit();
        thread->wait();
    }
    threads.clear();
    workers.clear();
    if (mqtt)
        mqtt->finish(flush_ms);
}

QJsonObject Gateway::stats()
{
    QJsonObject links;
    for (size_t l = 0; l < workers.size(); ++l)
        links.insert(map.links[l].name, workers[l]->stats().snapshot());
    QJsonObject out;
    out.insert(QStringLiteral("time"), QString::fromLatin1(time_text(QDateTime::currentDateTimeUtc())));
    out.insert(QStringLiteral("client_id"), settings.client_id);
    out.insert(QStringLiteral("running_s"), double(running.elapsed() / 1000));
    out.insert(QStringLiteral("mqtt"), mqtt ? mqtt->stats() : QJsonObject());
    out.insert(QStringLiteral("links"), links);
    return out;
}

void Gateway::report_stats()
{
    const QJsonObject now = stats();
    if (mqtt)
        mqtt->publish(topics.stats(), QJsonDocument(now).toJson(QJsonDocument::Compact), false);
    if (stats_file.isEmpty())
        return;
    QSaveFile file(stats_file);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(now).toJson(QJsonDocument::Indented));
        file.commit();
    }
}

void Gateway::on_message(const QString &topic, const QByteArray &payload)
{
    const std::optional<Topics::SetTarget> target = topics.parse_set(topic);
    if (!target)
        return;
    const auto refuse = [&](const QString &why) {
        mqtt->publish(topics.set_result(target->station, target->tag), result_payload(false, why), false);
    };
    const std::optional<tags::TagRef> ref = tags::find_tag(map, target->station + QLatin1Char('/') + target->tag);
    if (!ref) {
        refuse(QStringLiteral("unknown tag %1/%2: no such station and tag in this gateway's map")
                   .arg(target->station, target->tag));
        return;
    }
    const tags::Tag &tag = map.links[size_t(ref->link)].stations[size_t(ref->station)].tags[size_t(ref->tag)];
    if (const QString why = tags::write_refusal(tag, target->station + QLatin1Char('/') + target->tag);
        !why.isEmpty()) {
        refuse(why + QStringLiteral(": nothing was sent"));
        return;
    }
    QString error;
    const std::optional<QVariant> value = write_value(tag, payload, &error);
    if (!value) {
        refuse(error + QStringLiteral(": nothing was sent"));
        return;
    }
    const std::optional<tags::HostRequest> request = tags::write_request(tag, *value, &error);
    if (!request) {
        refuse(error + QStringLiteral(": nothing was sent"));
        return;
    }
    LinkWorker *worker = workers[size_t(ref->link)];
    const int station = ref->station;
    const int index = ref->tag;
    const tags::HostRequest write = *request;
    QMetaObject::invokeMethod(
        worker, [worker, station, index, write] { worker->write(station, index, write); }, Qt::QueuedConnection);
}

}  // namespace krelt::gateway
