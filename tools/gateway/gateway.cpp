// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/gateway.h"

#include "tags/tag_value.h"
#include "tools/gateway/link_identity.h"
#include "tools/gateway/link_worker.h"
#include "tools/gateway/mqtt_client.h"
#include "tools/gateway/payloads.h"
#include "tools/gateway/sinks.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>

#include <cstdio>

namespace krelt::gateway {

namespace {

// Runs the links of a tag map and ties them to the sinks. Each link has a LinkWorker in a thread
// of its own, which gets pointers to the shared sinks; writes come the other way, through the
// callback in SinkContext, and are queued to the worker of the tag's link. links[l] belongs to
// map.links[l], and stats and write rely on that pairing. start builds the MQTT client, the sinks
// and then the workers; finish takes them down in the opposite order, and reload swaps the map
// while unchanged links keep running.
void say(const QString &line)
{
    std::fprintf(stderr, "krelt-gateway: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The full names (STATION/TAG) of every tag of `map`.
QSet<QString> full_names(const tags::TagMap &map)
{
    QSet<QString> out;
    for (const tags::Link &link : map.links)
        for (const tags::Station &station : link.stations)
            for (const tags::Tag &tag : station.tags)
                out.insert(tags::full_name(station, tag));
    return out;
}

}  // namespace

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
    for (RunningLink &link : links) {
        link.thread->quit();
        link.thread->wait();
    }
}

bool Gateway::start(QString *error)
{
    // A stats file that cannot be written is told now, not found missing an hour later.
    if (!stats_file.isEmpty()) {
        // QSaveFile writes to a temporary file beside the target, so the trial leaves an existing
        // stats file as it was.
        QSaveFile probe(stats_file);
        if (!probe.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write the stats file %1: %2").arg(stats_file, probe.errorString());
            return false;
        }
        probe.cancelWriting();  // nothing is left behind; the first report writes it
    }
    running.start();
    mqtt = std::make_unique<MqttClient>(settings, topics);
    if (!mqtt->create(error))
        return false;
    SinkContext context;
    context.map = &map;
    context.settings = &settings;
    for (const auto &[key, section] : map.tool_sections)
        context.sections.insert(key, section.value);
    context.mqtt = mqtt.get();
    context.topics = topics;
    context.write = [this](const QString &station, const QString &tag, const QByteArray &json_value) {
        return write(station, tag, json_value);
    };
    QStringList errors;
    sinks = make_sinks(context, &errors);
    if (!errors.isEmpty()) {
        *error = errors.join(QLatin1Char('\n'));
        sinks.clear();
        return false;
    }
    // The sinks learn the map before the client starts and before a worker exists that could hand
    // them a value.
    for (const std::unique_ptr<ValueSink> &sink : sinks)
        sink->started(map);
    mqtt->start();
    for (size_t l = 0; l < map.links.size(); ++l)
        links.push_back(start_link(map, l));
    stats_timer.start(settings.stats_s * 1000);
    return true;
}

Gateway::RunningLink Gateway::start_link(const tags::TagMap &of, size_t index)
{
    WorkerSetup setup;
    setup.link = of.links[index];
    setup.groups = of.groups;
    setup.create_drvlib = create_drvlib;
    for (const std::unique_ptr<ValueSink> &sink : sinks)
        setup.sinks.push_back(sink.get());
    setup.link_index = int(index);
    RunningLink running_link;
    running_link.identity = link_identity(of, of.links[index]);
    running_link.thread = std::make_unique<QThread>();
    running_link.thread->setObjectName(QStringLiteral("link ") + of.links[index].name);
    // Made without a parent, since moveToThread refuses an object that has one; the thread's
    // finished signal deletes it instead.
    auto *worker = new LinkWorker(std::move(setup));
    worker->moveToThread(running_link.thread.get());
    connect(running_link.thread.get(), &QThread::finished, worker, &QObject::deleteLater);
    running_link.thread->start();
    // Queued, so that start runs in the worker's thread and what it creates belongs there; a
    // direct call would run in this one.
    QMetaObject::invokeMethod(
        worker, [worker] { worker->start(); }, Qt::QueuedConnection);
    running_link.worker = worker;
    return running_link;
}

// The blocking call returns once the worker's stop is done. It must come from another thread than
// the worker's, or it would wait for itself. Once wait returns the worker has been deleted, hence
// the cleared pointer.
void Gateway::stop_link(RunningLink &link, const QString &why)
{
    LinkWorker *worker = link.worker;
    QMetaObject::invokeMethod(
        worker, [worker, why] { worker->stop(why); }, Qt::BlockingQueuedConnection);
    link.thread->quit();
    link.thread->wait();
    link.thread.reset();
    link.worker = nullptr;
}

void Gateway::reload(tags::TagMap next)
{
    // Old and new links are matched by identity, not by place. With A, B, C running and C, A, D in
    // the new map, C and A move to places 0 and 1 and keep running, B is stopped and D is started.
    std::vector<RunningLink> next_links(next.links.size());
    std::vector<bool> kept(links.size(), false);
    int kept_count = 0;
    for (size_t n = 0; n < next.links.size(); ++n) {
        const QString identity = link_identity(next, next.links[n]);
        for (size_t o = 0; o < links.size(); ++o) {
            // kept stops one running link from being taken twice when two new links have the same
            // identity.
            if (!kept[o] && links[o].identity == identity) {
                next_links[n] = std::move(links[o]);
                kept[o] = true;
                ++kept_count;
                break;
            }
        }
    }
    // The links that go are stopped before their tags' topics are cleared: nothing of theirs
    // comes after.
    int stopped_count = 0;
    for (size_t o = 0; o < links.size(); ++o) {
        if (!kept[o]) {
            stop_link(links[o], QStringLiteral("the gateway reloaded its map"));
            ++stopped_count;
        }
    }
    // Compared by full name and before map is replaced: a renamed tag counts as one added and one
    // removed, one with other settings as neither.
    const QSet<QString> before = full_names(map);
    const QSet<QString> after = full_names(next);
    const int removed = int((before - after).size());
    const int added = int((after - before).size());
    map = std::move(next);
    links = std::move(next_links);
    for (size_t l = 0; l < links.size(); ++l)
        if (links[l].worker)
            links[l].worker->set_link_index(int(l));
    // The sinks get the new map before the new links start, so no new worker reaches them while
    // they still hold the old one.
    for (const std::unique_ptr<ValueSink> &sink : sinks)
        sink->map_changed(map);
    int started_count = 0;
    for (size_t l = 0; l < links.size(); ++l) {
        if (!links[l].worker) {
            links[l] = start_link(map, l);
            ++started_count;
        }
    }
    say(QStringLiteral("reloaded %1: %2 links kept running, %3 stopped, %4 started; %5 tags added, %6 removed "
                       "(their retained values cleared)")
            .arg(map.file)
            .arg(kept_count)
            .arg(stopped_count)
            .arg(started_count)
            .arg(added)
            .arg(removed));
}

void Gateway::finish(int flush_ms)
{
    stats_timer.stop();
    // The workers stop first, each waited for, but they stay in place until the last report, which
    // reads their stats. The sinks and then the MQTT client come last, so both are still there for
    // what a worker hands over on stopping.
    for (RunningLink &link : links) {
        LinkWorker *worker = link.worker;
        QMetaObject::invokeMethod(
            worker, [worker] { worker->stop(QStringLiteral("the gateway stopped")); }, Qt::BlockingQueuedConnection);
    }
    if (!stats_file.isEmpty())
        report_stats();
    for (RunningLink &link : links) {
        link.thread->quit();
        link.thread->wait();
    }
    links.clear();
    for (const std::unique_ptr<ValueSink> &sink : sinks)
        sink->stopping();
    if (mqtt)
        mqtt->finish(flush_ms);
}

QJsonObject Gateway::stats()
{
    QJsonObject link_stats;
    for (size_t l = 0; l < links.size(); ++l)
        link_stats.insert(map.links[l].name, links[l].worker->stats().snapshot());
    QJsonObject out;
    out.insert(QStringLiteral("time"), QString::fromLatin1(time_text(QDateTime::currentDateTimeUtc())));
    out.insert(QStringLiteral("client_id"), settings.client_id);
    // Whole seconds: 61900 ms gives 61, as the division is done on integers.
    out.insert(QStringLiteral("running_s"), double(running.elapsed() / 1000));
    out.insert(QStringLiteral("mqtt"), mqtt ? mqtt->stats() : QJsonObject());
    out.insert(QStringLiteral("links"), link_stats);
    return out;
}

void Gateway::report_stats()
{
    const QJsonObject now = stats();
    for (const std::unique_ptr<ValueSink> &sink : sinks)
        sink->stats(now);
    if (stats_file.isEmpty())
        return;
    QSaveFile file(stats_file);
    // commit puts the new file in place of the old in one step, so a reader finds a whole report;
    // after a failure the previous one stays.
    const bool written = file.open(QIODevice::WriteOnly)
                         && file.write(QJsonDocument(now).toJson(QJsonDocument::Indented)) >= 0 && file.commit();
    // Said when writing starts to fail, not at every report after.
    if (!written && !stats_file_failing)
        std::fprintf(stderr, "krelt-gateway: cannot write the stats file %s: %s\n", qPrintable(stats_file),
                     qPrintable(file.errorString()));
    stats_file_failing = !written;
}

// Returns the reason a write is refused, or an empty string once it is queued to the link's
// worker: empty means accepted, not yet carried out. The checks stop at the first refusal: tag
// known, tag writable, value readable, request formed.
QString Gateway::write(const QString &station, const QString &tag_name, const QByteArray &payload)
{
    const QString full = station + QLatin1Char('/') + tag_name;
    const std::optional<tags::TagRef> ref = tags::find_tag(map, full);
    if (!ref)
        return QStringLiteral("%1 is no tag of this gateway's map").arg(full);
    const tags::Tag &tag = map.links[size_t(ref->link)].stations[size_t(ref->station)].tags[size_t(ref->tag)];
    QString why;
    const std::optional<tags::WritableTag> writable = tags::writable_tag(tag, full, &why);
    if (!writable)
        return why;
    QString error;
    const std::optional<QVariant> value = write_value(tag, payload, &error);
    if (!value)
        return cut_text(error, max_error_chars / 2);
    const std::optional<tags::HostRequest> request = tags::write_request(*writable, *value, &error);
    if (!request)
        return cut_text(error, max_error_chars / 2);
    QString id_error;
    const QByteArray id = write_id(payload, &id_error);
    LinkWorker *worker = links[size_t(ref->link)].worker;
    const int station_index = ref->station;
    const int index = ref->tag;
    const tags::HostRequest write = *request;
    // What the write stores where the tag cannot hold the value asked for: the result says so.
    const std::optional<QVariant> stored = tags::stored_value(tag, *value, write);
    const QByteArray stored_json = stored ? json_value(tag, *stored) : QByteArray();
    // The lambda takes copies because it runs later in the worker's thread, after these locals are
    // gone. Calls queued to one worker run in order, so a write queued before a stop reaches the
    // worker first.
    QMetaObject::invokeMethod(
        worker,
        [worker, station_index, index, write, id, stored_json] {
            worker->write(station_index, index, write, id, stored_json);
        },
        Qt::QueuedConnection);
    return QString();
}

}  // namespace krelt::gateway
