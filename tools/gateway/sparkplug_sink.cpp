// SPDX-License-Identifier: Apache-2.0
#include "tools/gateway/sparkplug_sink.h"

#include "tools/gateway/mqtt_client.h"
#include "tools/gateway/sparkplug_commands.h"
#include "tools/gateway/sparkplug_payload.h"

#include <QMutexLocker>

#include <cmath>
#include <cstdio>

namespace krelt::gateway {

namespace {

using namespace sparkplug;

void say(const QString &line)
{
    std::fprintf(stderr, "krelt-gateway: sparkplug: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

quint64 now_ms()
{
    return epoch_ms(QDateTime::currentDateTimeUtc());
}

// Stamps the metric with the payload's own timestamp, so the payload's set_timestamp() must come
// before this call. The value goes into an unsigned field: a negative one is kept as its two's
// complement.
void add_long_metric(pb::Payload &payload, const char *name, qint64 value)
{
    Metric *metric = payload.add_metrics();
    metric->set_name(name);
    metric->set_timestamp(payload.timestamp());
    metric->set_datatype(pb::Int64);
    metric->set_long_value(quint64(value));
}

std::string serialized(const pb::Payload &payload)
{
    std::string out;
    payload.SerializeToString(&out);
    return out;
}

// Whether `now` is far enough from `before` to be worth sending. NaN compares unequal even to
// itself, so it is settled first: two NaNs have not moved, and going into or out of NaN is a move
// whatever the deadband. Example with a deadband of 0.5 and `before` 10.0: 10.5 has not moved, as
// the step must exceed the deadband, and 10.6 has.
bool number_moved(double now, double before, double deadband)
{
    if (std::isnan(now) || std::isnan(before))
        return std::isnan(now) != std::isnan(before);
    return deadband > 0 ? std::fabs(now - before) > deadband : now != before;
}

}  // namespace

// `write` is called once for each metric of a device command and gives back why it was refused, or
// an empty string when it was taken. The session waits for a STATE before any birth only when a
// primary host is configured.
SparkplugSink::SparkplugSink(const MqttSettings &given, Write write)
    : settings(given),
      write(std::move(write)),
      topics(given.sparkplug),
      session(!given.sparkplug.primary_host_id.isEmpty())
{
    // A connection of its own: the NDEATH is its will. Sparkplug's messages go at QoS 0, none
    // kept across connections.
    settings.client_id = given.client_id + QStringLiteral("-spb");
    settings.qos = 0;
    settings.persistence_dir.clear();
}

// Defined here, where MqttClient is a complete type, as the deleter of a std::unique_ptr needs.
SparkplugSink::~SparkplugSink() = default;

// Takes the map, then makes the client once: a second call only adopts its map, unless the client
// could not be created before, in which case it is tried again.
void SparkplugSink::started(const tags::TagMap &given)
{
    {
        // Held for the map alone: next_will(), on_connection() and on_message() take the lock
        // themselves when the client calls on them.
        QMutexLocker locker(&lock);
        adopt(given);
    }
    if (mqtt)
        return;
    Topics json_topics;
    json_topics.prefix = settings.prefix;
    json_topics.client_id = settings.client_id;
    mqtt = std::make_unique<MqttClient>(settings, json_topics);
    MqttSession spb;
    // A function, not a ready message, since each connection's will carries its own bdSeq.
    spb.will = [this] { return next_will(); };
    spb.clean = true;
    spb.subscriptions.push_back(MqttSession::Filter{topics.node("NCMD").toUtf8(), 1});
    spb.subscriptions.push_back(MqttSession::Filter{topics.device_command_filter().toUtf8(), 1});
    if (!topics.state().isEmpty())
        spb.subscriptions.push_back(MqttSession::Filter{topics.state().toUtf8(), 1});
    mqtt->set_session(std::move(spb));
    QString error;
    if (!mqtt->create(&error)) {
        say(error);
        // With no client, publish() does nothing and the node is never born; the rest of the sink
        // goes on keeping the readings.
        mqtt.reset();
        return;
    }
    // Connected before start(), so that the first connection and the messages that follow it are
    // not missed.
    connect(mqtt.get(), &MqttClient::connection_changed, this, &SparkplugSink::on_connection);
    connect(mqtt.get(), &MqttClient::message, this, &SparkplugSink::on_message);
    mqtt->start();
}

// The deaths come before adopt(), which replaces the device list and with it the names and born
// flags they need.
void SparkplugSink::map_changed(const tags::TagMap &given)
{
    QMutexLocker locker(&lock);
    // Stations that left die; those that stay are born again with their metrics as they are now.
    for (std::vector<Device> &link : devices)
        for (Device &d : link)
            if (d.born)
                death_device(d);
    adopt(given);
}

// Takes `given` as the map, keeping what is known of the stations and tags it still has.
void SparkplugSink::adopt(const tags::TagMap &given)
{
    // Each old device points to its station inside the old map, so that map is moved into
    // `old_map` and lives until the end of this function. The new devices must point into the
    // member `map`, never into `given`, which belongs to the caller.
    std::vector<std::vector<Device>> before = std::move(devices);
    const tags::TagMap old_map = std::move(map);
    map = given;
    devices.clear();
    // Shared by all links, so that an alias is unique over the whole node and not just within one
    // station.
    std::unordered_map<quint64, bool> taken;
    for (const tags::Link &link : map.links) {
        std::vector<Device> &of_link = devices.emplace_back();
        for (const tags::Station &station : link.stations) {
            // This reference holds for this turn of the loop only: the next emplace_back() may
            // move the devices.
            Device &d = of_link.emplace_back();
            d.name = station.name;
            d.station = &station;
            const Device *old = nullptr;
            for (const std::vector<Device> &l : before)
                for (const Device &o : l)
                    if (o.name == station.name)
                        old = &o;
            for (size_t t = 0; t < station.tags.size(); ++t) {
                MetricState &m = d.metrics.emplace_back();
                quint64 alias = name_alias(station.name, station.tags[t].name);
                // On a clash the next free number is taken, within 32 bits and never 0. If
                // 0xFFFFFFFF is taken, adding one wraps to 0, which is passed over, and 1 is
                // tried. Which of two clashing tags moves depends on their order in the map.
                while (taken.count(alias) || alias == 0)
                    alias = (alias + 1) & 0xFFFFFFFFu;
                taken[alias] = true;
                m.alias = alias;
                // The way back from an alias to the tag's index, for commands that name a metric
                // by alias only.
                d.aliases[alias] = int(t);
                if (!old)
                    continue;
                // Tags are matched by name, type and count, not by position: one moved from index
                // 3 to index 0 keeps its value, quality and time, while one whose type changed
                // starts without a value. What was last sent is not carried over, as the next
                // DBIRTH sends every metric anyway.
                for (size_t o = 0; o < old->station->tags.size() && o < old->metrics.size(); ++o) {
                    const tags::Tag &was = old->station->tags[o];
                    if (was.name == station.tags[t].name && was.type == station.tags[t].type
                        && was.count == station.tags[t].count) {
                        m.value = old->metrics[o].value;
                        m.quality = old->metrics[o].quality;
                        m.time = old->metrics[o].time;
                    }
                }
            }
            // Keeps a station that was answering from waiting for another cycle before its birth.
            if (old)
                d.answering = old->answering;
        }
    }
    // The stations kept are born again, at once when they answer.
    if (session.node_born())
        for (std::vector<Device> &link : devices)
            for (Device &d : link)
                if (d.answering)
                    birth_device(d);
}

// Null when the place lies outside the current map. The pointer is good only while the lock is
// held, as adopt() rebuilds the list.
SparkplugSink::Device *SparkplugSink::device(const SinkPlace &place)
{
    if (place.link < 0 || size_t(place.link) >= devices.size())
        return nullptr;
    std::vector<Device> &link = devices[size_t(place.link)];
    if (place.station < 0 || size_t(place.station) >= link.size())
        return nullptr;
    return &link[size_t(place.station)];
}

SparkplugSink::Device *SparkplugSink::device_named(const QString &name)
{
    for (std::vector<Device> &link : devices)
        for (Device &d : link)
            if (d.name == name)
                return &d;
    return nullptr;
}

// Compares with what was last sent, not with the previous reading, so a slow drift adds up until
// it passes the deadband. With a deadband of 0.5 and 10.0 sent, readings of 10.3 and 10.5 stay
// back and 10.6 goes out.
bool SparkplugSink::changed(const MetricState &m, const tags::Tag &tag) const
{
    if (!m.sent || m.quality != m.sent_quality)
        return true;
    // The quality is the one already sent and it is not good, so there is no new value to tell.
    if (m.quality != quality_good)
        return false;
    if (m.value.userType() == QMetaType::QVariantList) {
        const QVariantList now = m.value.toList();
        const QVariantList before = m.sent_value.toList();
        if (now.size() != before.size())
            return true;
        // One element that moved sends the whole array; the deadband applies to each element by
        // itself.
        for (int k = 0; k < now.size(); ++k) {
            const bool numeric = tags::is_numeric(tag.type);
            if (numeric ? number_moved(now[k].toDouble(), before[k].toDouble(), tag.deadband) : now[k] != before[k])
                return true;
        }
        return false;
    }
    // Integers without a deadband compare exactly (a uint64 does not fit a double); floats and
    // deadbands as numbers.
    if (tags::is_numeric(tag.type) && (tag.deadband > 0 || m.value.userType() == QMetaType::Double))
        return number_moved(m.value.toDouble(), m.sent_value.toDouble(), tag.deadband);
    return m.value != m.sent_value;
}

// Records a reading and marks the metric if it must be sent. The sending is left to cycle_ended(),
// so that the changes of one cycle share a DDATA, except for a value read back after a write.
void SparkplugSink::reading(const SinkReading &r)
{
    QMutexLocker locker(&lock);
    Device *d = device(r.place);
    if (!d || r.place.tag < 0 || size_t(r.place.tag) >= d->metrics.size())
        return;
    MetricState &m = d->metrics[size_t(r.place.tag)];
    if (r.reading.status == 0) {
        m.value = r.reading.value;
        m.quality = quality_good;
        d->answering = true;
    } else {
        // The last good value stays and goes out with the bad quality.
        m.quality = quality_bad;
    }
    m.time = r.time;
    // Once raised, the mark stays until a DBIRTH or DDATA sends the metric, even if the value
    // moves back meanwhile. A read-back is sent even when it equals the last value, so the host
    // sees the outcome of its write.
    if (changed(m, d->station->tags[size_t(r.place.tag)]) || r.read_back)
        m.changed = true;
    // The value a write stored goes at once, not with the cycle's changes.
    if (r.read_back && d->born)
        publish_changes(*d);
}

// A station that answers but is not born gets its DBIRTH here, after the cycle's readings are in.
// That carries every metric, so no DDATA follows it.
void SparkplugSink::cycle_ended(const SinkPlace &place)
{
    QMutexLocker locker(&lock);
    Device *d = device(place);
    if (!d || !session.node_born())
        return;
    if (!d->born) {
        if (d->answering)
            birth_device(*d);
        return;
    }
    publish_changes(*d);
}

void SparkplugSink::late(const SinkPlace &place, qint64, const QDateTime &time)
{
    QMutexLocker locker(&lock);
    Device *d = device(place);
    if (!d || place.tag < 0 || size_t(place.tag) >= d->metrics.size())
        return;
    MetricState &m = d->metrics[size_t(place.tag)];
    // This also passes over a metric that is already stale, so a tag that stays late is reported
    // once. The next good reading differs in quality from what was sent and so goes out even if
    // its value is the same.
    if (m.quality != quality_good)
        return;  // a bad value stays bad
    m.quality = quality_stale;
    m.time = time;
    m.changed = true;
    if (d->born)
        publish_changes(*d);
}

// The qualities are changed without marking the metrics: the DDEATH speaks for all of them, and
// the next DBIRTH carries each one's quality.
void SparkplugSink::station_state(const SinkPlace &place, bool answering)
{
    QMutexLocker locker(&lock);
    Device *d = device(place);
    if (!d)
        return;
    d->answering = answering;  // born again at the end of the cycle that answered
    if (!answering) {
        for (MetricState &m : d->metrics)
            m.quality = quality_bad;
        if (d->born)
            death_device(*d);
    }
}

void SparkplugSink::link_state(const SinkPlace &place, bool up, qint64, const QDateTime &)
{
    if (up)
        return;  // its stations are born again as they answer
    QMutexLocker locker(&lock);
    if (place.link < 0 || size_t(place.link) >= devices.size())
        return;
    // A lost link says nothing about the values themselves, so good ones become stale while bad
    // ones stay bad.
    for (Device &d : devices[size_t(place.link)]) {
        d.answering = false;
        for (MetricState &m : d.metrics)
            if (m.quality == quality_good)
                m.quality = quality_stale;
        if (d.born)
            death_device(d);
    }
}

void SparkplugSink::stopping()
{
    // finish() says the NDEATH (the connection's will) before it leaves the broker.
    if (mqtt)
        mqtt->finish(2000);
}

// Called for each connection attempt. The number it takes from the session is the one birth_all()
// puts in the NBIRTH if that attempt connects, which lets a host pair the death with its birth.
// The payload has no seq, as NDEATH carries none.
OutgoingMessage SparkplugSink::next_will()
{
    QMutexLocker locker(&lock);
    pb::Payload death;
    death.set_timestamp(now_ms());
    add_long_metric(death, bd_seq_metric, qint64(session.next_connection()));
    return OutgoingMessage{topics.node("NDEATH").toUtf8(), QByteArray::fromStdString(serialized(death)), false, 1};
}

void SparkplugSink::on_connection(bool up)
{
    QMutexLocker locker(&lock);
    session.set_connected(up);
    // Cleared without a DDEATH: a lost connection cannot carry one, and on a new connection every
    // device is due a birth again.
    for (std::vector<Device> &link : devices)
        for (Device &d : link)
            d.born = false;
    // The session has just been set connected and unborn, so a birth that is not due can only be
    // waiting for the primary host.
    if (up && session.birth_due())
        birth_all();
    else if (up)
        say(QStringLiteral("connected; the births wait for the primary host %1 to say online on %2")
                .arg(settings.sparkplug.primary_host_id, topics.state()));
}

// Starts the sequence afresh, with the NBIRTH first as its seq must be 0. With two stations
// answering, their DBIRTHs take 1 and 2 and the next message 3. Stations that do not answer are
// left for cycle_ended(). It is also used for a rebirth while the node is born. The caller holds
// the lock.
void SparkplugSink::birth_all()
{
    pb::Payload birth;
    birth.set_timestamp(now_ms());
    birth.set_seq(session.node_birth());
    add_long_metric(birth, bd_seq_metric, qint64(session.bd_seq()));
    Metric *rebirth = birth.add_metrics();
    rebirth->set_name(rebirth_metric);
    rebirth->set_timestamp(birth.timestamp());
    rebirth->set_datatype(pb::Boolean);
    rebirth->set_boolean_value(false);
    add_long_metric(birth, refused_metric, refused);
    publish(topics.node("NBIRTH"), serialized(birth));
    for (std::vector<Device> &link : devices) {
        for (Device &d : link) {
            d.born = false;
            if (d.answering)
                birth_device(d);
        }
    }
}

// Sends every metric with its name and alias, which is what lets later DDATA use the alias alone.
// The node must be born already, and the caller holds the lock.
void SparkplugSink::birth_device(Device &d)
{
    pb::Payload birth;
    birth.set_timestamp(now_ms());
    birth.set_seq(session.next_seq());
    for (size_t t = 0; t < d.metrics.size(); ++t) {
        const tags::Tag &tag = d.station->tags[t];
        MetricState &m = d.metrics[t];
        Metric *metric = birth.add_metrics();
        metric->set_name(tag.name.toStdString());
        metric->set_alias(m.alias);
        // A tag that was never read has no time of its own and takes that of the birth.
        metric->set_timestamp(m.time.isValid() ? epoch_ms(m.time) : birth.timestamp());
        set_value(*metric, tag, m.value);
        if (!tag.unit.isEmpty())
            add_property(*metric, unit_property, tag.unit);
        add_property(*metric, quality_property, m.quality);
        // From here on, changed() measures new readings against these values.
        m.sent = true;
        m.sent_value = m.value;
        m.sent_quality = m.quality;
        m.changed = false;
    }
    publish(topics.device("DBIRTH", d.name), serialized(birth));
    published += birth.metrics_size();
    d.born = true;
}

void SparkplugSink::death_device(Device &d)
{
    pb::Payload death;
    death.set_timestamp(now_ms());
    death.set_seq(session.next_seq());
    publish(topics.device("DDEATH", d.name), serialized(death));
    d.born = false;
    // What was sent before the death no longer counts, so changed() is true for every reading
    // until the next DBIRTH.
    for (MetricState &m : d.metrics)
        m.sent = false;
}

// Sends the marked metrics in one DDATA, by alias only, so the device must be born; the caller
// checks that and holds the lock.
void SparkplugSink::publish_changes(Device &d)
{
    pb::Payload data;
    for (size_t t = 0; t < d.metrics.size(); ++t) {
        MetricState &m = d.metrics[t];
        if (!m.changed)
            continue;
        const tags::Tag &tag = d.station->tags[t];
        Metric *metric = data.add_metrics();
        metric->set_alias(m.alias);
        metric->set_timestamp(epoch_ms(m.time));
        set_value(*metric, tag, m.value);
        // Left out when it is the same as the last one sent.
        if (m.quality != m.sent_quality)
            add_property(*metric, quality_property, m.quality);
        m.sent = true;
        m.sent_value = m.value;
        m.sent_quality = m.quality;
        m.changed = false;
    }
    // Returns before next_seq(): a number taken but not sent would look to the host like a lost
    // message.
    if (data.metrics_size() == 0)
        return;
    data.set_timestamp(now_ms());
    data.set_seq(session.next_seq());
    publish(topics.device("DDATA", d.name), serialized(data));
    // Counts metrics, not messages: a DBIRTH of 5 tags and a DDATA of 2 add 7.
    published += data.metrics_size();
}

void SparkplugSink::publish_refused_count()
{
    // Nothing is lost by returning here, as the next NBIRTH carries the count.
    if (!session.node_born())
        return;
    pb::Payload data;
    data.set_timestamp(now_ms());
    data.set_seq(session.next_seq());
    add_long_metric(data, refused_metric, refused);
    publish(topics.node("NDATA"), serialized(data));
}

void SparkplugSink::publish(const QString &topic, const std::string &payload)
{
    if (mqtt)
        mqtt->publish(topic, QByteArray::fromStdString(payload), false);
}

void SparkplugSink::on_message(const QString &topic, const QByteArray &payload, bool retained, bool before_subscribed)
{
    // The retained flag is not looked at, as a STATE is normally a retained message. With no
    // primary host the topic is empty and matches nothing, since an MQTT topic has at least one
    // character.
    if (topic == topics.state()) {
        on_state(payload);
        return;
    }
    if (topic == topics.node("NCMD")) {
        pb::Payload command;
        if (!command.ParseFromArray(payload.constData(), int(payload.size()))) {
            say(QStringLiteral("an NCMD that is no Sparkplug B payload: ignored"));
            return;
        }
        if (retained) {
            say(QStringLiteral("a retained NCMD is not carried out (commands are never retained)"));
            return;
        }
        if (asks_rebirth(command)) {
            QMutexLocker locker(&lock);
            // Unlike birth_due(), this does not ask that the node be unborn, since a rebirth
            // repeats births already sent. While the host is offline the request is dropped, and
            // its next online STATE brings the births.
            if (session.connected() && session.host_online())
                birth_all();
        }
        return;
    }
    if (const std::optional<QString> station = topics.command_device(topic))
        on_device_command(*station, payload, retained, before_subscribed);
}

void SparkplugSink::on_state(const QByteArray &payload)
{
    QString why;
    bool leave = false;
    {
        QMutexLocker locker(&lock);
        const bool was_born = session.node_born();
        switch (session.host_state(payload, &why)) {
        case SparkplugSession::HostSaid::Online:
            // A repeated online STATE finds the node already born and changes nothing.
            if (session.birth_due()) {
                say(QStringLiteral("the primary host %1 is online").arg(settings.sparkplug.primary_host_id));
                birth_all();
            }
            break;
        // Before the births there is nothing to take back, so the connection is kept.
        case SparkplugSession::HostSaid::Offline: leave = was_born; break;
        case SparkplugSession::HostSaid::Nothing:
            if (!why.isEmpty())
                say(QStringLiteral("%1 on %2: ignored").arg(why, topics.state()));
            break;
        }
    }
    if (leave) {
        say(QStringLiteral("the primary host %1 is offline: NDEATH, and the births wait for it on a new connection")
                .arg(settings.sparkplug.primary_host_id));
        // Done after the lock is released, as a new connection calls next_will() and
        // on_connection(), which take it.
        mqtt->reconnect();
    }
}

void SparkplugSink::on_device_command(const QString &station, const QByteArray &payload, bool retained,
                                      bool before_subscribed)
{
    std::vector<CommandWrite> writes;
    QString whole_refusal;
    {
        // Held while the command is turned into writes, as these are worked out from the station
        // and its aliases, which adopt() replaces. After this block `d` must not be used; only the
        // station's name is.
        QMutexLocker locker(&lock);
        pb::Payload command;
        Device *d = device_named(station);
        if (!d)
            return;  // another edge node's namesake, or a station that left the map
        if (!command.ParseFromArray(payload.constData(), int(payload.size())))
            whole_refusal = QStringLiteral("a DCMD that is no Sparkplug B payload");
        else if (retained)
            whole_refusal = QStringLiteral("a retained DCMD is not carried out, as it would be written again at every "
                                           "subscribe");
        else if (before_subscribed)
            whole_refusal = QStringLiteral("a DCMD kept by the broker from before the gateway subscribed");
        else
            writes = device_writes(command, *d->station, d->aliases);
        // A command refused as a whole becomes a single entry with no metric name, so it is logged
        // and counted once.
        if (!whole_refusal.isEmpty())
            writes = {CommandWrite{QString(), -1, QByteArray(), whole_refusal}};
    }
    int refusals = 0;
    for (CommandWrite &w : writes) {
        // Called without the lock, since the value read back after a write comes in through
        // reading(), which takes it. Each metric stands alone: of three with one refused, the
        // other two are still written.
        if (w.refusal.isEmpty())
            w.refusal = write(station, w.metric, w.json);
        if (w.refusal.isEmpty())
            continue;
        ++refusals;
        QMutexLocker locker(&lock);
        ++refused;
        say(QStringLiteral("DCMD %1%2 refused: %3; nothing was sent (%4 refused so far)")
                .arg(station, w.metric.isEmpty() ? QString() : QLatin1Char('/') + w.metric, w.refusal)
                .arg(refused));
    }
    // One NDATA for the whole command: three refusals raise the count by 3 and send it once.
    if (refusals > 0) {
        QMutexLocker locker(&lock);
        publish_refused_count();
    }
}

}  // namespace krelt::gateway
